// The translation client: recognised blocks become items that keep their ids, and one request to
// the configured service (an OpenAI-compatible chat endpoint or DeepL) translates all of them.
// The chat reply is free-form text mapped back by id or position; DeepL's is a list in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json.h"
#include "corvane/ocr_text.h"
#include "corvane/result.h"
#include "settings/app_settings.h"

namespace corvane::app {

inline constexpr std::size_t kMaxTranslationItems = 80;
// A reply past this size is refused as a failed send.
inline constexpr std::size_t kMaxTranslationReplyBytes = 4u << 20;
inline constexpr long kTranslationTimeoutSeconds = 35;

inline constexpr std::string_view kTranslationNotConfigured =
    "尚未配置屏幕翻译服务，请先在「设置 → 屏幕原位翻译」中选择本地 Ollama 或兼容接口";
inline constexpr std::string_view kTranslationEndpointRefused =
    "翻译服务地址必须使用 https://，或本地回环地址 http://127.0.0.1 / http://localhost";
inline constexpr std::string_view kTranslationRemoteNeedsKey = "远程兼容接口需要填写 API Key（本地 Ollama 无需密钥）";
inline constexpr std::string_view kTranslationDeeplNeedsKey = "DeepL 翻译需要填写 API Auth Key";
inline constexpr std::string_view kTranslationNoBlocks = "当前画面没有可翻译的识别文本块";
inline constexpr std::string_view kTranslationReplyTooLarge = "响应体积超过 4 MB 上限";
inline constexpr std::string_view kTranslationConfigReadFailed = "读取翻译配置异常: ";
inline constexpr std::string_view kTranslationKeyReadFailed = "读取翻译密钥线程异常: ";
inline constexpr std::string_view kTranslationProbeText = "Capture screen and translate in place.";

struct TranslationSourceItem {
    std::string id;
    std::string text;
};

struct TranslateResultItem {
    std::string id;
    std::string sourceText;
    std::string translatedText;

    bool operator==(const TranslateResultItem&) const = default;
};

struct TranslateResult {
    std::string targetLang;
    std::string providerLabel;
    std::vector<TranslateResultItem> items;
    std::uint64_t elapsedMs = 0;
};

const RecordFields<TranslateResultItem>& json_fields(TranslateResultItem*);
const RecordFields<TranslateResult>& json_fields(TranslateResult*);

struct TranslatedItems {
    std::vector<TranslateResultItem> items;
    std::string providerLabel;
};

std::string chat_completions_url(std::string_view endpoint);
std::string target_language_display_name(std::string_view target);
std::string deepl_target_lang_code(std::string_view target);
// The system prompt of the chat request for a target.
std::string chat_system_prompt(std::string_view target);

// Non-blank blocks in order, trimmed, at most 80.
std::vector<TranslationSourceItem> translation_items_from_blocks(const std::vector<OcrTextBlock>& blocks);

// One entry per item, in item order; an item the reply left out keeps its source text.
std::vector<TranslateResultItem> parse_chat_translations(std::string_view content,
                                                         const std::vector<TranslationSourceItem>& items);

// Exactly one HTTP request, no retry, no redirect followed. Blocking: the blocking pool.
Result<TranslatedItems> translate_with_config(const TranslationConfig& config, std::string_view key,
                                              const std::vector<TranslationSourceItem>& items,
                                              std::string_view target);

}  // namespace corvane::app
