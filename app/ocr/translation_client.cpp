/*
 * Turns recognised text items into translations through either an OpenAI-style chat service or
 * DeepL. translate_with_config checks the endpoint, trims the key and hands over to one provider
 * function, which builds the JSON body, posts it through https_send and reads the reply. DeepL
 * replies are matched to the items by position; a chat model's free-form reply goes through
 * parse_chat_translations, which tries JSON first and lines of text second. Both ways return one
 * result per item in the items' order, and an item without a usable translation keeps its source
 * text.
 */
#include "ocr/translation_client.h"

#include <map>

#include "corvane/qerb_account.h"
#include "corvane/text_utils.h"
#include "lib/app_identity.h"
#include "ocr/translation_config.h"
#include "settings/https_fetch.h"
#include "settings/updater_config.h"

namespace corvane::app {
namespace {

// One accepted language code, with the name put into the chat prompt and the target_lang value
// sent to DeepL. Codes must be in lower case because target_row lowers its input before comparing.
struct TargetRow {
    std::string_view code;
    std::string_view prompt_name;
    std::string_view deepl;
};

constexpr std::string_view kSimplifiedChinese = "Simplified Chinese (简体中文)";

// Aliases get a row each: "en" and "en-us" give EN-US, while "en-gb" gives EN-GB under the same
// prompt name. The first row doubles as the fallback for unknown codes, so putting another row
// there changes the default language.
constexpr TargetRow kTargets[] = {
    {"zh-cn", kSimplifiedChinese, "ZH-HANS"},
    {"zh-hans", kSimplifiedChinese, "ZH-HANS"},
    {"zh", kSimplifiedChinese, "ZH-HANS"},
    {"zh-tw", "Traditional Chinese (繁體中文)", "ZH-HANT"},
    {"zh-hk", "Traditional Chinese (繁體中文)", "ZH-HANT"},
    {"zh-hant", "Traditional Chinese (繁體中文)", "ZH-HANT"},
    {"en", "English", "EN-US"},
    {"en-us", "English", "EN-US"},
    {"en-gb", "English", "EN-GB"},
    {"ja", "Japanese (日本語)", "JA"},
    {"jp", "Japanese (日本語)", "JA"},
    {"ko", "Korean (한국어)", "KO"},
    {"kr", "Korean (한국어)", "KO"},
    {"de", "German", "DE"},
    {"fr", "French", "FR"},
    {"es", "Spanish", "ES"},
};

// The lookup ignores case and outer white space: " ZH-HK " becomes "zh-hk" and finds ZH-HANT. A
// code without a row, such as "it" or an empty one, gets the first row rather than an error.
const TargetRow& target_row(std::string_view target) {
    const std::string code = ascii_lower(trim_white_space(target));
    for (const auto& row : kTargets)
        if (row.code == code) return row;
    return kTargets[0];
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// Invalid sequences become U+FFFD, so the text can be cut by characters and put into messages.
std::string valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) append_utf8(out, next_utf8_char(bytes, pos));
    return out;
}

// The body must already be valid UTF-8, since it is cut to 180 characters here; both callers pass
// it through valid_utf8 first.
std::string status_failure(std::string_view prefix, long status, std::string_view body) {
    return std::string(prefix) + http_status_text(status) + ": " + std::string(utf8_prefix(body, 180));
}

// Replies are read into plain nlohmann::json: its keyed objects keep parsing a reply of many keys
// linear, where the ordered kind's lookups make it quadratic.
using ReplyJson = nlohmann::json;

std::optional<ReplyJson> parse_reply(std::string_view text, std::string& error) {
    try {
        return ReplyJson::parse(text);
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

// The JSON slice of a chat reply: the first "{" to the last "}", else the first "[" to the last
// "]", else all of it.
std::string_view candidate_json(std::string_view reply) {
    const auto open = reply.find('{');
    const auto close = reply.rfind('}');
    if (open != std::string_view::npos && close != std::string_view::npos) {
        if (close > open) return reply.substr(open, close - open + 1);
        return reply;
    }
    const auto lo = reply.find('[');
    const auto hi = reply.rfind(']');
    if (lo != std::string_view::npos && hi != std::string_view::npos && hi > lo) return reply.substr(lo, hi - lo + 1);
    return reply;
}

// A fence opened with a language tag loses its whole first line, then its closing ticks. A fenced
// reply on a single line has no newline to cut at, so just the three ticks go and the words after
// them stay.
std::string_view strip_fence(std::string_view content) {
    std::string_view text = trim_white_space(content);
    if (!text.starts_with("```")) return text;
    const auto newline = text.find('\n');
    text = newline == std::string_view::npos ? text.substr(3) : text.substr(newline + 1);
    while (text.ends_with("```")) text.remove_suffix(3);
    return trim_white_space(text);
}

// Accepts a bare array, or an object holding one under "items" (the key the prompt asks for) or
// "translations". The pointer leads into `value`, so it is good only while that lives.
const ReplyJson* entry_list(const ReplyJson& value) {
    if (value.is_array()) return &value;
    if (!value.is_object()) return nullptr;
    if (auto it = value.find("items"); it != value.end() && it->is_array()) return &*it;
    if (auto it = value.find("translations"); it != value.end() && it->is_array()) return &*it;
    return nullptr;
}

// Maps item ids to translations. An entry with a string id is filed under that id, so a reordered
// reply still lands right; a plain string, or an object without a string id, is matched by
// position. Blank translations are left out, which makes the caller keep the source, and a later
// entry for the same id replaces an earlier one.
std::map<std::string, std::string> read_entries(const ReplyJson& list, const std::vector<TranslationSourceItem>& items) {
    std::map<std::string, std::string> found;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const ReplyJson& entry = list[k];
        if (entry.is_string()) {
            const std::string text = trimmed(entry.get_ref<const std::string&>());
            if (!text.empty() && k < items.size()) found[items[k].id] = text;
            continue;
        }
        if (!entry.is_object()) continue;
        std::string id;
        if (auto it = entry.find("id"); it != entry.end() && it->is_string()) {
            id = it->get<std::string>();
        } else if (k < items.size()) {
            id = items[k].id;
        } else {
            continue;
        }
        const ReplyJson* value = nullptr;
        // The order matters: the request carries the source under "text", so in an entry that
        // echoes it beside "translation" the latter must be found first.
        for (const char* key : {"translation", "translatedText", "text"}) {
            if (auto it = entry.find(key); it != entry.end()) {
                value = &*it;
                break;
            }
        }
        if (!value || !value->is_string()) continue;
        const std::string text = trimmed(value->get_ref<const std::string&>());
        if (!text.empty()) found[id] = text;
    }
    return found;
}

// Lines are paired with items only when the counts agree, blank lines not counted: three lines for
// three items pair up, while four lines for three give an empty map, since nothing shows which
// line is extra. A single item takes a reply of several lines whole.
std::map<std::string, std::string> read_lines(std::string_view reply, const std::vector<TranslationSourceItem>& items) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= reply.size()) {
        const auto end = reply.find('\n', start);
        const std::string line = trimmed(reply.substr(start, end == std::string_view::npos ? end : end - start));
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::map<std::string, std::string> found;
    if (lines.size() == items.size()) {
        for (std::size_t k = 0; k < items.size(); ++k) found[items[k].id] = lines[k];
    } else if (items.size() == 1 && !reply.empty()) {
        found[items[0].id] = std::string(reply);
    }
    return found;
}

Json chat_body(const TranslationConfig& config, const std::vector<TranslationSourceItem>& items,
               std::string_view target) {
    Json list = Json::array();
    for (const auto& item : items) list.push_back(Json{{"id", item.id}, {"text", item.text}});
    std::string user;
    try {
        // The items travel as JSON text inside the user message, so this string is escaped once
        // more when the whole body is dumped.
        user = Json{{"items", std::move(list)}}.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception&) {
        user = "{}";
    }
    const std::string model = trimmed(config.model).empty() ? std::string("qwen2.5:7b") : trimmed(config.model);
    Json body;
    body["model"] = model;
    body["temperature"] = 0.1;
    body["messages"] = Json::array({Json{{"role", "system"}, {"content", chat_system_prompt(target)}},
                                    Json{{"role", "user"}, {"content", user}}});
    return body;
}

HttpsRequest service_request(std::string url, std::string body) {
    HttpsRequest request;
    request.url = std::move(url);
    request.method = "POST";
    request.json_body = std::move(body);
    request.timeout_seconds = kTranslationTimeoutSeconds;
    request.max_body_bytes = kMaxTranslationReplyBytes;
    request.allow_local_http = true;
    // A redirect would carry the key to whatever host it names.
    request.follow_redirects = false;
    request.too_large_text = std::string(kTranslationReplyTooLarge);
    return request;
}

Result<TranslatedItems> translate_by_chat(const TranslationConfig& config, std::string_view endpoint,
                                          std::string_view key, const std::vector<TranslationSourceItem>& items,
                                          std::string_view target, const UpdaterConfig& transport) {
    // A loopback endpoint may run without a key, and the Authorization header is then left out;
    // any other endpoint without a key is refused before a request is built.
    const bool local = is_loopback_http_endpoint(endpoint);
    if (!local && key.empty()) return fail(std::string(kTranslationRemoteNeedsKey));
    const Json body = chat_body(config, items, target);
    HttpsRequest request = service_request(chat_completions_url(endpoint), body.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!key.empty()) request.headers.emplace_back("Authorization", "Bearer " + std::string(key));
    auto reply = https_send(request, transport);
    if (!reply) return fail("连接翻译接口失败，请确认服务已启动且网络畅通 (" + reply.error() + ")");
    // Repaired before parsing because nlohmann rejects ill-formed UTF-8, and one bad byte would
    // lose the whole reply.
    const std::string text = valid_utf8(reply->body);
    if (reply->status < 200 || reply->status > 299) return fail(status_failure("翻译接口返回 HTTP ", reply->status, text));
    std::string error;
    auto json = parse_reply(text, error);
    if (!json) return fail("解析翻译接口响应失败: " + error);
    const ReplyJson::json_pointer pointer("/choices/0/message/content");
    // Checked before the lookup: operator[] on a mutable value can add a missing key or throw
    // instead of telling that it is absent.
    if (!json->contains(pointer) || !(*json)[pointer].is_string())
        return fail(std::string("翻译接口响应缺少 choices[0].message.content 字段"));
    const std::string model = body["model"].get<std::string>();
    return TranslatedItems{parse_chat_translations((*json)[pointer].get<std::string>(), items),
                           (local ? "本地接口 · " : "OpenAI 兼容 · ") + model};
}

// DeepL gets plain texts without ids, so the index in "translations" is the only link back to an
// item; the texts must be sent and read in the same order.
Result<TranslatedItems> translate_by_deepl(std::string_view endpoint, std::string_view key,
                                           const std::vector<TranslationSourceItem>& items, std::string_view target,
                                           const UpdaterConfig& transport) {
    if (key.empty()) return fail(std::string(kTranslationDeeplNeedsKey));
    Json texts = Json::array();
    for (const auto& item : items) texts.push_back(item.text);
    Json body;
    body["text"] = std::move(texts);
    body["target_lang"] = deepl_target_lang_code(target);
    HttpsRequest request =
        service_request(std::string(endpoint), body.dump(-1, ' ', false, Json::error_handler_t::replace));
    request.headers.emplace_back("Authorization", "DeepL-Auth-Key " + std::string(key));
    auto reply = https_send(request, transport);
    if (!reply) return fail("连接 DeepL 服务失败: " + reply.error());
    const std::string text = valid_utf8(reply->body);
    if (reply->status < 200 || reply->status > 299) return fail(status_failure("DeepL 返回 HTTP ", reply->status, text));
    std::string error;
    auto json = parse_reply(text, error);
    if (!json) return fail("解析 DeepL 响应失败: " + error);
    if (!json->is_object() || !json->contains("translations") || !(*json)["translations"].is_array())
        return fail(std::string("DeepL 响应缺少 translations 字段"));
    const ReplyJson& list = (*json)["translations"];
    TranslatedItems out{{}, "DeepL"};
    // The loop runs over the items, not the reply: with three items and two entries the third
    // keeps its source, and surplus entries are ignored. A blank or non-string text counts as
    // missing too.
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string translated = items[i].text;
        if (i < list.size() && list[i].is_object() && list[i].contains("text") && list[i]["text"].is_string()) {
            const std::string t = trimmed(list[i]["text"].get_ref<const std::string&>());
            if (!t.empty()) translated = t;
        }
        out.items.push_back({items[i].id, items[i].text, std::move(translated)});
    }
    return out;
}

}  // namespace

// The pointer parameter picks the overload by its type and its value is not read. The record is
// static, so the returned reference stays valid.
const RecordFields<TranslateResultItem>& json_fields(TranslateResultItem*) {
    using R = TranslateResultItem;
    static constexpr JsonField<R> fields[] = {
        field<&R::id>("id"),
        field<&R::sourceText>("sourceText"),
        field<&R::translatedText>("translatedText"),
    };
    static constexpr RecordFields<R> record{"TranslateResultItem", fields};
    return record;
}

const RecordFields<TranslateResult>& json_fields(TranslateResult*) {
    using R = TranslateResult;
    static constexpr JsonField<R> fields[] = {
        field<&R::targetLang>("targetLang"),
        field<&R::providerLabel>("providerLabel"),
        field<&R::items>("items"),
        field<&R::elapsedMs>("elapsedMs"),
    };
    static constexpr RecordFields<R> record{"TranslateResult", fields};
    return record;
}

// A base ending in "/v1/" gives "/v1/chat/completions", while an endpoint that already ends in
// "/chat/completions" is kept, so either form can be configured. Trailing slashes go first;
// otherwise a full path with a slash after it would get the suffix twice.
std::string chat_completions_url(std::string_view endpoint) {
    std::string_view base = trim_white_space(endpoint);
    while (base.ends_with('/')) base.remove_suffix(1);
    if (base.ends_with("/chat/completions")) return std::string(base);
    return std::string(base) + "/chat/completions";
}

std::string target_language_display_name(std::string_view target) { return std::string(target_row(target).prompt_name); }

std::string deepl_target_lang_code(std::string_view target) { return std::string(target_row(target).deepl); }

// The schema asked for here is the one entry_list and read_entries look for first ("items", "id",
// "translation"). Change them together, or replies are left to the looser fallbacks.
std::string chat_system_prompt(std::string_view target) {
    return "You are a concise, accurate UI and technical document translator. Translate each item's `text` into " +
           target_language_display_name(target) +
           ". Keep technical identifiers, shortcuts, numbers, and code tokens intact. Keep translations compact so "
           "they fit cleanly over the original UI layout. Return ONLY valid JSON with the exact schema "
           "{\"items\":[{\"id\":\"...\",\"translation\":\"...\"}]} and no extra commentary.";
}

// Blank blocks are dropped before they count towards kMaxTranslationItems, and text past that
// limit is not translated. Each item keeps its block's id, which ties the translation back to the
// block.
std::vector<TranslationSourceItem> translation_items_from_blocks(const std::vector<OcrTextBlock>& blocks) {
    std::vector<TranslationSourceItem> items;
    for (const auto& block : blocks) {
        if (items.size() == kMaxTranslationItems) break;
        std::string text = trimmed(block.text);
        if (!text.empty()) items.push_back({block.id, std::move(text)});
    }
    return items;
}

// Returns exactly one entry per item, in the items' order, whatever the reply holds; ids that
// match no item may sit in `found` but are never looked up.
std::vector<TranslateResultItem> parse_chat_translations(std::string_view content,
                                                         const std::vector<TranslationSourceItem>& items) {
    const std::string_view reply = strip_fence(content);
    std::map<std::string, std::string> found;
    bool listed = false;
    std::string error;
    if (auto value = parse_reply(candidate_json(reply), error)) {
        if (const ReplyJson* list = entry_list(*value); list && !list->empty()) {
            found = read_entries(*list, items);
            listed = true;
        }
    }
    // A reply in the asked-for shape whose entries are all empty keeps the sources: read as lines,
    // its JSON text would become translations.
    if (found.empty() && !listed) found = read_lines(reply, items);
    std::vector<TranslateResultItem> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        auto it = found.find(item.id);
        out.push_back({item.id, item.text, it == found.end() ? item.text : it->second});
    }
    return out;
}

Result<TranslatedItems> translate_with_config(const TranslationConfig& config, std::string_view key,
                                              const std::vector<TranslationSourceItem>& items,
                                              std::string_view target) {
    if (config.provider == TranslationProvider::None) return fail(std::string(kTranslationNotConfigured));
    const std::string endpoint = trimmed(config.endpoint);
    if (!is_valid_translation_endpoint(endpoint)) return fail(std::string(kTranslationEndpointRefused));
    // Only the test CA of the updater's test-only override reaches this client.
    const UpdaterConfig transport = updater_config();
    // A key pasted with spaces or a line break would otherwise carry them into the Authorization
    // header, and a key of blanks has to count as empty for the providers' key checks.
    const std::string trimmed_key = trimmed(key);
    if (config.provider == TranslationProvider::Deepl)
        return translate_by_deepl(endpoint, trimmed_key, items, target, transport);
    // Every provider value other than None and Deepl goes to the chat service, so a new enumerator
    // lands here unless it gets its own branch.
    return translate_by_chat(config, endpoint, trimmed_key, items, target, transport);
}

}  // namespace corvane::app
