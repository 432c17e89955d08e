// The translation client's pure parts: the address rules, the target table, the chat address and
// prompt, the reading of free-form chat replies and the item cap.
#include <gtest/gtest.h>

#include "ocr/translation_client.h"
#include "ocr/translation_config.h"

using namespace corvane;
using namespace corvane::app;

namespace {

TEST(TranslationAddress, AcceptsHttpsAnywhereAndPlainHttpOnlyToThisMachine) {
    struct Case {
        const char* address;
        bool valid;
        bool loopback;
    };
    const Case cases[] = {
        {"https://api.deepseek.com/v1", true, false},
        {"HTTPS://API.EXAMPLE.COM/V1", true, false},
        {"  https://api.openai.com/v1  ", true, false},
        {"https://", false, false},
        {"https:///v1", false, false},
        {"http://localhost:11434/v1", true, true},
        {"HTTP://LOCALHOST:11434/api", true, true},
        {"http://127.0.0.1/v1", true, true},
        {"http://127.0.0.1", true, true},
        {"http://[::1]:8080", true, true},
        {"http://[::1]/v1", true, true},
        {"http://192.168.1.10:11434/v1", false, false},
        {"http://localhost.example/v1", false, false},
        {"http://localhost@evil.example/", false, false},
        {"http://127.0.0.1.nip.io/v1", false, false},
        {"https://api.example.com/\tv1", false, false},
        {"https://api.example.com/\x7fv1", false, false},
        {"https://api.example.com/\xc2\x85v1", false, false},
        {"ftp://127.0.0.1/", false, false},
        {"", false, false},
        {"   ", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_translation_endpoint(c.address), c.valid) << c.address;
        EXPECT_EQ(is_loopback_http_endpoint(c.address), c.loopback) << c.address;
    }
}

TEST(TranslationTarget, NamesThePromptLanguageAndTheDeeplCode) {
    struct Case {
        const char* target;
        const char* name;
        const char* deepl;
    };
    const Case cases[] = {
        {"zh-CN", "Simplified Chinese (简体中文)", "ZH-HANS"},
        {" zh ", "Simplified Chinese (简体中文)", "ZH-HANS"},
        {"zh-TW", "Traditional Chinese (繁體中文)", "ZH-HANT"},
        {"zh-hk", "Traditional Chinese (繁體中文)", "ZH-HANT"},
        {"en", "English", "EN-US"},
        {"en-GB", "English", "EN-GB"},
        {"EN-gb", "English", "EN-GB"},
        {"jp", "Japanese (日本語)", "JA"},
        {"KR", "Korean (한국어)", "KO"},
        {"de", "German", "DE"},
        {"fr", "French", "FR"},
        {"es", "Spanish", "ES"},
        {"pt", "Simplified Chinese (简体中文)", "ZH-HANS"},
        {"", "Simplified Chinese (简体中文)", "ZH-HANS"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(target_language_display_name(c.target), c.name) << c.target;
        EXPECT_EQ(deepl_target_lang_code(c.target), c.deepl) << c.target;
    }
}

TEST(TranslationChat, AddressAndPrompt) {
    EXPECT_EQ(chat_completions_url("http://127.0.0.1:11434/v1"), "http://127.0.0.1:11434/v1/chat/completions");
    EXPECT_EQ(chat_completions_url(" https://x.example/v1/// "), "https://x.example/v1/chat/completions");
    EXPECT_EQ(chat_completions_url("https://x.example/v1/chat/completions/"), "https://x.example/v1/chat/completions");
    EXPECT_EQ(chat_completions_url("https://x.example/v1/Chat/Completions"),
              "https://x.example/v1/Chat/Completions/chat/completions");
    EXPECT_EQ(chat_system_prompt("en-GB"),
              "You are a concise, accurate UI and technical document translator. Translate each item's `text` into "
              "English. Keep technical identifiers, shortcuts, numbers, and code tokens intact. Keep translations "
              "compact so they fit cleanly over the original UI layout. Return ONLY valid JSON with the exact schema "
              "{\"items\":[{\"id\":\"...\",\"translation\":\"...\"}]} and no extra commentary.");
}

std::vector<TranslationSourceItem> items(std::initializer_list<const char*> texts) {
    std::vector<TranslationSourceItem> out;
    int n = 0;
    for (const char* t : texts) out.push_back({"b" + std::to_string(n++), t});
    return out;
}

std::vector<std::string> translations(const std::vector<TranslateResultItem>& result) {
    std::vector<std::string> out;
    for (const auto& item : result) out.push_back(item.translatedText);
    return out;
}

TEST(TranslationChat, RepliesAreReadByIdPositionOrLine) {
    struct Case {
        const char* name;
        std::string reply;
        std::vector<TranslationSourceItem> sent;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"fence with a language tag",
         "```json\n{\"items\":[{\"id\":\"b1\",\"translation\":\"保存\"},{\"id\":\"b0\",\"translation\":\"文件\"}]}\n```",
         items({"File", "Save"}), {"文件", "保存"}},
        {"prose around the object",
         "Sure! Here you go: {\"items\":[{\"id\":\"b0\",\"translation\":\" 打开 \"}]} Hope it helps.",
         items({"Open", "Close"}), {"打开", "Close"}},
        {"bare list of strings, surplus ignored", "[\"一\", \"二\", \"三\"]", items({"one", "two"}), {"一", "二"}},
        {"translatedText and text members",
         "{\"translations\":[{\"id\":\"b0\",\"translatedText\":\"甲\"},{\"text\":\"乙\"}]}", items({"a", "b"}),
         {"甲", "乙"}},
        {"first member present wins even when not a string",
         "{\"items\":[{\"id\":\"b0\",\"translation\":5,\"text\":\"x\"},{\"id\":\"b1\",\"text\":\"乙\"}]}",
         items({"a", "b"}), {"a", "乙"}},
        {"later entry for an id replaces the earlier",
         "{\"items\":[{\"id\":\"b0\",\"translation\":\"旧\"},{\"id\":\"b0\",\"translation\":\"新\"}]}", items({"a"}),
         {"新"}},
        {"a repeated member: the later one",
         "{\"items\":[{\"id\":\"b0\",\"translation\":\"旧\"}],\"z\":1,\"items\":[{\"id\":\"b0\",\"translation\":\"新\"}]}",
         items({"a"}), {"新"}},
        {"line fallback by position", "第一行\n\n  第二行  \n", items({"one", "two"}), {"第一行", "第二行"}},
        {"line count differs: nothing", "只有一行", items({"one", "two"}), {"one", "two"}},
        {"one item takes the whole reply", "行一\n行二", items({"only"}), {"行一\n行二"}},
        {"entries all empty keep the sources", "{\"items\":[{\"id\":\"b0\",\"translation\":\"  \"}]}", items({"a"}),
         {"a"}},
        {"empty list falls back to lines", "{\"items\":[]}", items({"a"}), {"{\"items\":[]}"}},
        {"missing ids keep their source", "{\"items\":[{\"id\":\"zz\",\"translation\":\"无\"}]}", items({"a", "b"}),
         {"a", "b"}},
        {"empty reply", "   ", items({"a"}), {"a"}},
    };
    for (const auto& c : cases) {
        const auto result = parse_chat_translations(c.reply, c.sent);
        ASSERT_EQ(result.size(), c.sent.size()) << c.name;
        EXPECT_EQ(translations(result), c.expected) << c.name;
        for (std::size_t i = 0; i < result.size(); ++i) {
            EXPECT_EQ(result[i].id, c.sent[i].id) << c.name;
            EXPECT_EQ(result[i].sourceText, c.sent[i].text) << c.name;
        }
    }
}

TEST(TranslationItems, BlankBlocksAreSkippedAndOnlyEightyAreSent) {
    std::vector<OcrTextBlock> blocks;
    for (int i = 0; i < 100; ++i) {
        blocks.push_back({"blank" + std::to_string(i), " \n", {}, 0.9f});
        blocks.push_back({"b" + std::to_string(i), "  text " + std::to_string(i) + " ", {}, 0.9f});
    }
    const auto sent = translation_items_from_blocks(blocks);
    ASSERT_EQ(sent.size(), kMaxTranslationItems);
    EXPECT_EQ(sent.front().id, "b0");
    EXPECT_EQ(sent.front().text, "text 0");
    EXPECT_EQ(sent.back().id, "b79");
    EXPECT_TRUE(translation_items_from_blocks({{"x", "\t ", {}, 1.0f}}).empty());
}

TEST(TranslationClient, RefusesBeforeAnyRequest) {
    TranslationConfig config;
    const auto probe = items({"hello"});
    EXPECT_EQ(translate_with_config(config, "", probe, "zh-CN").error(), kTranslationNotConfigured);
    config.provider = TranslationProvider::OpenaiCompatible;
    config.endpoint = "http://10.0.0.2:11434/v1";
    EXPECT_EQ(translate_with_config(config, "k", probe, "zh-CN").error(), kTranslationEndpointRefused);
    config.endpoint = "https://api.example.invalid/v1";
    EXPECT_EQ(translate_with_config(config, "   ", probe, "zh-CN").error(), kTranslationRemoteNeedsKey);
    config.provider = TranslationProvider::Deepl;
    EXPECT_EQ(translate_with_config(config, "", probe, "zh-CN").error(), kTranslationDeeplNeedsKey);
    // The address rule reads "localhost" as the host here, but the request would go to the host
    // after "@": plain http to it is refused before any connection, so the key never leaves.
    config.provider = TranslationProvider::OpenaiCompatible;
    config.endpoint = "http://localhost:80@example.invalid/v1";
    ASSERT_TRUE(is_valid_translation_endpoint(config.endpoint));
    const auto refused = translate_with_config(config, "sk", probe, "zh-CN");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("连接翻译接口失败，请确认服务已启动且网络畅通 (refused address", 0), 0u) << refused.error();
}

}  // namespace
