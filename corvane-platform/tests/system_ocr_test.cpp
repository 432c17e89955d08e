// The Tesseract engine on committed renderings: every drawn line comes back in order with a box
// over the drawn one, interface shots are read without their check boxes and with light text on
// gradients, tall images are read whole across tile seams, and a released engine's memory goes back.
#include <gtest/gtest.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <thread>

#include "corvane/json.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/ocr_preprocess.h"
#include "corvane/platform/system_ocr.h"
#include "corvane/platform/text_note_image.h"
#include "corvane/text_utils.h"
#include "ocr_fixtures.h"
#include "ocr_line_render.h"
#include "resident_memory.h"

namespace corvane::platform {
namespace {

using test::drawn_lines;
using test::iou;

RgbaFrame load(const char* name) { return test::load_ocr_fixture(name); }

TEST(SystemOcr, ScreenFixtureLinesInOrderWithOverlappingBoxes) {
    const RgbaFrame frame = load("screen_1280x720.png");
    const auto expected = drawn_lines("screen_1280x720.json");
    ASSERT_EQ(expected.size(), 6u);
    for (bool enhance : {false, true}) {
        auto result = run_system_ocr(frame, "fixture", {"zh-Hans", enhance});
        ASSERT_TRUE(result) << result.error().text();
        ASSERT_EQ(result->blocks.size(), expected.size()) << result->fullText;
        std::string joined;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(result->blocks[i].text, expected[i].text);
            EXPECT_GE(iou(result->blocks[i].bounds, expected[i].box), 0.5) << expected[i].text;
            // Tesseract's own score of the line: high for clean rendered text, never a fixed value.
            EXPECT_GT(result->blocks[i].confidence, 0.7f) << expected[i].text;
            EXPECT_LE(result->blocks[i].confidence, 1.0f) << expected[i].text;
            joined += (i ? "\n" : "") + expected[i].text;
        }
        EXPECT_EQ(result->fullText, joined);
        EXPECT_FALSE(std::ranges::all_of(result->blocks, [&](const OcrTextBlock& b) {
            return b.confidence == result->blocks.front().confidence;
        })) << "every line has the same score";
        EXPECT_EQ(result->sourceFrameId, "fixture");
        EXPECT_EQ(result->sourceWidth, 1280u);
        EXPECT_EQ(result->lineCount, 6u);
        EXPECT_EQ(result->charCount, count_non_white_space(joined));
        EXPECT_EQ(result->enhancedApplied, enhance);
        EXPECT_EQ(result->engineName,
                  enhance ? "系统原生离线 OCR · 图像增强 (" + result->languageUsed + ")"
                          : "系统原生离线 OCR (" + result->languageUsed + ")");
        EXPECT_TRUE(result->resultId.starts_with("ocr_")) << result->resultId;
    }
}

// Interface shots (tests/fixtures/ocr/ui): the labels beside check boxes and radio buttons come
// back as they are, with no 口, ©, O or (_) in front; white text on a pale warm gradient is read
// line by line; a line Tesseract's layout leaves out is read on its own. The buttons' labels are
// not asked for: the engine does not read them reliably.
TEST(SystemOcr, InterfaceShotsReadWithoutControlMarksAndOnGradients) {
    struct Case {
        const char* name;
        std::size_t lines;  // the first drawn lines that must be read
    };
    for (const Case& c : std::initializer_list<Case>{{"ui/dialog-13", 8}, {"ui/dark-dialog-20", 8}, {"ui/poster-16", 5}}) {
        const RgbaFrame frame = load((std::string(c.name) + ".png").c_str());
        const auto drawn = drawn_lines((std::string(c.name) + ".json").c_str());
        ASSERT_GE(drawn.size(), c.lines) << c.name;
        auto result = run_system_ocr(frame, c.name, {"zh-Hans", true});
        ASSERT_TRUE(result) << result.error().text();
        std::size_t next = 0;
        for (std::size_t i = 0; i < c.lines; ++i) {
            const std::string want = test::without_spaces(drawn[i].text);
            std::size_t at = next;
            while (at < result->blocks.size() && test::without_spaces(result->blocks[at].text) != want) ++at;
            if (at == result->blocks.size()) {
                ADD_FAILURE() << c.name << ": \"" << drawn[i].text << "\" not read in order from\n" << result->fullText;
                break;
            }
            // Tesseract's boxes of CJK lines reach well above the glyphs at some scales: the drawn
            // line's centre inside its block is what maps back, for lines read on their own too.
            const RectArea& got = result->blocks[at].bounds;
            const std::int64_t cx = drawn[i].box.x + drawn[i].box.width / 2, cy = drawn[i].box.y + drawn[i].box.height / 2;
            EXPECT_TRUE(cx >= got.x && cx < got.x + std::int64_t(got.width) && cy >= got.y &&
                        cy < got.y + std::int64_t(got.height))
                << c.name << ": " << drawn[i].text << " at " << got.x << "," << got.y << " " << got.width << "x"
                << got.height;
            next = at + 1;
        }
    }
}

// An outlined button beside a filled one: the outline's sides have the filled button beside them
// on their rows, yet a box holding its label is no letter, so the label comes back without the box
// read as | or as letters around it.
TEST(SystemOcr, OutlinedButtonsReadAsTheirLabelWithoutTheirBox) {
    for (const char* name : {"ui/dialog-12", "ui/dialog-13", "ui/dialog-16"}) {
        const RgbaFrame frame = load((std::string(name) + ".png").c_str());
        auto result = run_system_ocr(frame, name, {"zh-Hans", true});
        ASSERT_TRUE(result) << result.error().text();
        ASSERT_FALSE(result->blocks.empty()) << name;
        const std::string last = test::without_spaces(result->blocks.back().text);
        EXPECT_TRUE(last.ends_with("取消") && last.find('|') == std::string::npos) << name << ": " << result->fullText;
    }
}

// Kinds of interface the engine was not tuned on: a card's coloured stripe and the narrow gap
// between two cards make no line of their own; a short CJK label in a row of columns, a line that
// Tesseract's mixed model turns into capitals (截图次数 as HARM), and chat bubbles come back as
// drawn.
TEST(SystemOcr, CardsTilesAndBubblesReadWithoutPhantomLinesOrCapitals) {
    struct Case {
        const char* name;
        std::size_t lines;  // lines read (a row of columns reads as one), 0: not counted
        std::vector<std::string> read;
    };
    const Case cases[] = {
        {"ui/cards-14", 6, {"截图已上传刚刚", "Recordingsaved10:42", "录屏2026-04-12共3分12秒", "存储空间不足09:15", "Freespaceisbelow2GB"}},
        {"ui/cards-18", 6, {"截图已上传刚刚", "Recordingsaved10:42", "录屏2026-04-12共3分12秒", "存储空间不足09:15", "Freespaceisbelow2GB"}},
        {"ui/dashboard-13", 5, {"截图次数录屏时长", "上传流量OCR识别"}},
        {"ui/dashboard-16", 5, {"截图次数录屏时长", "上传流量OCR识别"}},
        {"ui/chat-14", 0, {"截图发我一下", "好的，稍等", "录好了，已上传"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_system_ocr(load((std::string(c.name) + ".png").c_str()), c.name, {"zh-Hans", true});
        ASSERT_TRUE(result) << result.error().text();
        if (c.lines) {
            EXPECT_EQ(result->blocks.size(), c.lines) << result->fullText;
        }
        std::vector<std::string> lines;
        for (const auto& b : result->blocks) lines.push_back(test::without_spaces(b.text));
        for (const std::string& want : c.read)
            EXPECT_TRUE(std::ranges::find(lines, test::without_spaces(want)) != lines.end()) << want << " not read from\n" << result->fullText;
    }
}

// A clipboard text note drawn as a card (a dark header over its ~16 px text, a thin frame at the
// image's edge) reads its digits exactly, with enhancement on as the settings default: a blend of
// the header's light-text reading into the text below cut the tops off 6 (read as b), and the
// frame's pieces beside the header came back as | around its title.
TEST(SystemOcr, NoteCardsReadTheirDigitsExactlyWithoutTheirFrame) {
    for (const char* text : {"手机 138 1234 5678", "订单号 2026 0415 9637", "验证码 604 218"}) {
        auto result = run_system_ocr(render_text_note_image(text), "note", {"zh-Hans", true});
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_NE(test::without_spaces(result->fullText).find(test::without_spaces(text)), std::string::npos)
            << text << " read as\n" << result->fullText;
        EXPECT_EQ(result->fullText.find('|'), std::string::npos) << result->fullText;
    }
}

// Thin glyphs are text: l, I, 1 and | among other glyphs, at any size, dark on light and light on
// dark, come back with the clean-up on. A clean-up that took the "a" of "all" for a filled check
// box, or the strokes of "ll" for a card's stripe, read "all files" as "ll files" and "Hello" as
// "He 0". Spaces are left out of the comparison: Tesseract sets none between | and CJK glyphs.
// The engine itself reads 天天气 as 天天和气 at 16 and 24 pt, clean-up or not: that line is asked
// for where it reads it.
TEST(SystemOcr, ThinGlyphsAreReadAsTextWithTheCleanUpOn) {
    struct Case {
        const char* text;
        std::vector<double> points;
    };
    const Case cases[] = {
        {"Please note, all files will fill the list", {12, 16, 24, 48}},
        {"Install lib 1.1 | Level 11", {12, 16, 24, 48}},
        {"图层 1 已保存 | 共 11 项", {12, 16, 24, 48}},
        {"今天天气很好 Hello 2026", {12, 48}},
    };
    struct Colours {
        std::uint32_t ink, ground;
    };
    for (const Case& c : cases)
        for (double points : c.points)
            for (const Colours& colours : {Colours{0x202124, 0xFFFFFF}, Colours{0xF1F3F4, 0x1E1E1E}}) {
                const RgbaFrame frame = test::render_ocr_line({c.text, points, colours.ink, colours.ground});
                auto result = run_system_ocr(frame, "line", {"zh-Hans", true});
                ASSERT_TRUE(result) << result.error().text();
                EXPECT_EQ(test::without_spaces(result->fullText), test::without_spaces(c.text))
                    << points << " pt, ink " << std::hex << colours.ink << ": " << result->fullText;
            }
}

// A thread that let its engines go gives their models' memory back, and its next recognition
// loads them again and reads the same text.
TEST(SystemOcr, ReleasedEnginesGiveTheirMemoryBackAndLoadAgainWhenNeeded) {
    const RgbaFrame frame = load("screen_1280x720.png");
    auto first = run_system_ocr(frame, "fixture", {"zh-Hans", false});
    ASSERT_TRUE(first) << first.error().text();
    ::malloc_trim(0);
    const std::size_t loaded = test::resident_bytes();

    release_thread_ocr_engines();
    ::malloc_trim(0);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer keeps freed memory in quarantine
    EXPECT_LE(test::resident_bytes() + 10 * 1024 * 1024, loaded) << "resident with the engine loaded: " << loaded;
#endif

    auto again = run_system_ocr(frame, "fixture", {"zh-Hans", false});
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->fullText, first->fullText);
    EXPECT_FALSE(again->fullText.empty());
    release_thread_ocr_engines();
    release_thread_ocr_engines();  // none left: nothing to end twice

    // An enhanced reading also loads the engine of the thread that reads beside this one: it goes too.
    ::malloc_trim(0);
    const std::size_t idle = test::resident_bytes();
    ASSERT_TRUE(run_system_ocr(frame, "fixture", {"zh-Hans", true}));
    ::malloc_trim(0);
    const std::size_t both = test::resident_bytes();
    release_thread_ocr_engines();
    ::malloc_trim(0);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer keeps freed memory in quarantine
    EXPECT_LE(test::resident_bytes() + (both - std::min(both, idle)) * 3 / 4, both)
        << "idle " << idle << ", with both engines " << both << ", released " << test::resident_bytes();
#endif
}

// The engines are the program's, not a thread's: a background thread's reading after a user's on
// another thread takes the models that one loaded instead of loading its own (chi_sim+eng and
// chi_sim are over 100 MiB together), and reads the same text.
TEST(SystemOcr, ReadingsOnDifferentThreadsTakeTurnsOnOneSetOfEngines) {
    const RgbaFrame shot = load("screen_1280x720.png");
    release_thread_ocr_engines();
    std::string users, background;
    std::thread([&] {
        auto r = run_system_ocr(shot, "fixture", {"zh-Hans", true});
        if (r) users = r->fullText;
    }).join();
    ::malloc_trim(0);
    const std::size_t after_users = test::resident_bytes();
    const std::size_t engines_after_users = loaded_system_ocr_engines();
    std::size_t during_background = 0;
    std::thread([&] {
        keep_thread_ocr_on_one_thread();
        auto r = run_system_ocr(shot, "fixture", {"zh-Hans", true});
        if (r) background = r->fullText;
        ::malloc_trim(0);
        // Measured before this thread ends: engines of its own would end with it.
        during_background = test::resident_bytes();
    }).join();
    ASSERT_FALSE(users.empty());
    EXPECT_EQ(background, users);
    EXPECT_LE(during_background, after_users + 40 * 1024 * 1024)
        << "resident after the user's reading " << after_users << ", during the background one " << during_background;
    EXPECT_EQ(loaded_system_ocr_engines(), engines_after_users);
    release_thread_ocr_engines();
    EXPECT_EQ(loaded_system_ocr_engines(), 0u);
}

// Idle engines end by themselves once no reading has wanted one for the quiet time, and a reading
// after that loads them again.
TEST(SystemOcr, IdleEnginesEndAfterTheQuietTime) {
    const RgbaFrame line = test::render_ocr_line({"Quiet engines end", 16});
    ASSERT_TRUE(run_system_ocr(line, "line", {"en-US", false}));
    ASSERT_GT(loaded_system_ocr_engines(), 0u);
    const auto deadline = std::chrono::steady_clock::now() + kSystemOcrEnginesQuiet + std::chrono::seconds(60);
    while (loaded_system_ocr_engines() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(loaded_system_ocr_engines(), 0u);
    auto again = run_system_ocr(line, "line", {"en-US", false});
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(test::without_spaces(again->fullText), "Quietenginesend");
    release_thread_ocr_engines();
}

// A background thread kept to one thread reads the same text without starting a thread: no
// partner for the second reading, no parallel region's team.
TEST(SystemOcr, AThreadKeptToOneThreadReadsAloneAndTheSame) {
    const RgbaFrame shot = load("screen_1280x720.png");
    std::string shared, alone;
    long threads_before = 0, threads_during = 0;
    // The runtime's own workers come and go with its timers (an earlier test's engines ending after
    // their quiet time): they are not the reading's.
    const auto threads_now = [] {
        long count = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name != "corvane-worker" && name != "corvane-timers") ++count;
        }
        return count;
    };
    std::thread([&] {
        auto r = run_system_ocr(shot, "fixture", {});
        if (r) shared = r->fullText;
        release_thread_ocr_engines();
    }).join();
    std::thread([&] {
        keep_thread_ocr_on_one_thread();
        threads_before = threads_now();
        auto r = run_system_ocr(shot, "fixture", {});
        // The partner and the team would still be there, waiting for the next reading.
        threads_during = threads_now();
        if (r) alone = r->fullText;
        release_thread_ocr_engines();
    }).join();
    ASSERT_FALSE(shared.empty());
    EXPECT_EQ(alone, shared);
    EXPECT_EQ(threads_during, threads_before);
}

TEST(SystemOcr, TallImageEveryNumberOnceInOrderAcrossTileSeams) {
    const RgbaFrame frame = load("numbers_1800x6000.png");
    ASSERT_EQ(plan_ocr_tiles(frame.width, frame.height, kSystemOcrSizeLimit).size(), 3u);
    auto result = run_system_ocr(frame, "numbers", {"en-US", false});
    ASSERT_TRUE(result) << result.error().text();
    std::vector<std::string> seen;
    for (const auto& b : result->blocks) seen.push_back(b.text);
    std::vector<std::string> want;
    for (const auto& l : drawn_lines("numbers_1800x6000.json")) want.push_back(l.text);
    ASSERT_EQ(want.size(), 120u);
    EXPECT_EQ(seen, want);
}

// A reading given less processor time than it needs ends once it is spent, keeping the lines of
// the tiles it finished, in order; one given enough reads every line.
TEST(SystemOcr, AReadingEndsWhenItsProcessorTimeIsSpent) {
    const RgbaFrame frame = load("numbers_1800x6000.png");
    std::vector<std::string> want;
    for (const auto& l : drawn_lines("numbers_1800x6000.json")) want.push_back(l.text);
    const auto read = [&](std::chrono::milliseconds budget) {
        SystemOcrOptions options{"en-US", false};
        options.cpu_budget = budget;
        return test::read_on_one_thread([&] { (void)run_system_ocr(test::render_ocr_line({"warm", 16}), "warm", options); },
                                        [&] { return run_system_ocr(frame, "numbers", options); });
    };
    const auto whole = read(std::chrono::minutes(10));
    ASSERT_EQ(whole.lines, want);
    const auto half = std::chrono::duration_cast<std::chrono::milliseconds>(whole.cpu / 2);
    const auto cut = read(half);
    EXPECT_LT(cut.cpu, whole.cpu * 3 / 4) << "the reading went on past its time";
    ASSERT_FALSE(cut.lines.empty()) << "the tile read in time was lost";
    ASSERT_LT(cut.lines.size(), want.size());
    EXPECT_TRUE(std::equal(cut.lines.begin(), cut.lines.end(), want.begin())) << "not the first lines, in order";
}

TEST(SystemOcr, LanguageChoiceAndErrors) {
    struct Case {
        const char* requested;
        const char* label;
    };
    for (const Case& c : std::initializer_list<Case>{{"zh-Hans", "zh-Hans"}, {" en-US ", "en-US"}, {"AUTO", "zh-Hans"},
                                                      {"", "zh-Hans"}, {"xx-unknown", "zh-Hans"}}) {
        auto engine = create_system_ocr_engine(c.requested);
        ASSERT_TRUE(engine) << c.requested;
        EXPECT_EQ(engine->label, c.label) << c.requested;
    }
    EXPECT_EQ(tesseract_languages_for_tag("zh-Hans"), "chi_sim+eng");
    EXPECT_EQ(tesseract_languages_for_tag("zh-Hant"), "chi_tra");
    EXPECT_EQ(tesseract_languages_for_tag("en-US"), "eng");
    EXPECT_TRUE(probe_system_ocr());

    auto empty = run_system_ocr(RgbaFrame{0, 4, {}}, "t", {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "ocr error: empty RGBA frame for system OCR");

    // Without language data the engine says so in the user's words.
    const char* old = std::getenv("TESSDATA_PREFIX");
    const std::string saved = old ? old : "";
    setenv("TESSDATA_PREFIX", "/nonexistent-tessdata", 1);
    auto none = create_system_ocr_engine("auto");
    if (old) setenv("TESSDATA_PREFIX", saved.c_str(), 1);
    else unsetenv("TESSDATA_PREFIX");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "ocr error: " + std::string(kSystemOcrNoLanguage));
}

// The interface is Chinese only: "auto" reads Chinese with English whenever chi_sim is installed,
// whatever locale the session runs in, and English only where chi_sim is missing.
TEST(SystemOcr, AutoReadsChineseWhateverTheLocale) {
    const std::filesystem::path installed = "/usr/share/tesseract-ocr/5/tessdata";
    if (!std::filesystem::exists(installed / "chi_sim.traineddata") || !std::filesystem::exists(installed / "eng.traineddata"))
        GTEST_SKIP() << "needs chi_sim and eng in " << installed;
    const std::filesystem::path english_only = std::filesystem::path(::testing::TempDir()) / "tessdata-eng-only";
    std::filesystem::create_directories(english_only);
    std::error_code ec;
    std::filesystem::create_symlink(installed / "eng.traineddata", english_only / "eng.traineddata", ec);

    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "TESSDATA_PREFIX"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    struct Case {
        const char* lang;
        const char* lc_all;
        bool chinese_installed;
        const char* label;
        const char* languages;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"C.UTF-8", "", true, "zh-Hans", "chi_sim+eng"},
             {"en_US.UTF-8", "", true, "zh-Hans", "chi_sim+eng"},
             {"de_DE.UTF-8", "", true, "zh-Hans", "chi_sim+eng"},
             {"zh_CN.UTF-8", "", true, "zh-Hans", "chi_sim+eng"},
             {"zh_CN.UTF-8", "en_US.UTF-8", true, "zh-Hans", "chi_sim+eng"},
             {"C.UTF-8", "", false, "en-US", "eng"},
             {"zh_CN.UTF-8", "", false, "en-US", "eng"},
         }) {
        setenv("LANG", c.lang, 1);
        if (*c.lc_all) setenv("LC_ALL", c.lc_all, 1);
        else unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("TESSDATA_PREFIX", (c.chinese_installed ? installed : english_only).c_str(), 1);
        auto engine = create_system_ocr_engine("auto");
        ASSERT_TRUE(engine) << c.lang;
        EXPECT_EQ(engine->label, c.label) << c.lang << " " << c.lc_all << " chi_sim " << c.chinese_installed;
        EXPECT_EQ(engine->languages, c.languages) << c.lang;
    }
    for (const auto& s : saved) {
        if (s.value) setenv(s.name, s.value->c_str(), 1);
        else unsetenv(s.name);
    }
}

TEST(SystemOcr, EnhancementOnSmallAndDarkImages) {
    // A small white-on-dark crop (17-px text): padded, tripled, read twice (inverted the second
    // time), and its box maps back into the crop's pixels.
    const RgbaFrame frame = load("screen_1280x720.png");
    auto band = crop_frame(frame, {60, 440, 700, 90});
    ASSERT_TRUE(band);
    const RgbaFrame small = resize_frame(*band, 350, 45);
    ASSERT_LT(estimate_border_colour(small).luma, 115u);
    auto result = run_system_ocr(small, "band", {"zh-Hans", true});
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->fullText, "深色背景上的浅色文字 Dark Mode");
    ASSERT_EQ(result->blocks.size(), 1u);
    const RectArea drawn{10, 16, 259, 17};  // the band line's box at half size within the crop
    EXPECT_GE(iou(result->blocks[0].bounds, drawn), 0.5);
    EXPECT_TRUE(result->enhancedApplied);

    // The stretch: range 19 keeps the grey values, range 20 spreads them over 0 … 255.
    for (int range : {19, 20}) {
        RgbaFrame g{100, 1, std::vector<std::uint8_t>(400, 255)};
        for (int i = 0; i < 100; ++i) {
            const std::uint8_t v = std::uint8_t(100 + (i < 50 ? 0 : range));
            g.pixels[i * 4] = g.pixels[i * 4 + 1] = g.pixels[i * 4 + 2] = v;
        }
        // A 1-px high image is not sharpened, so the stretch shows directly.
        const RgbaFrame s = stretched_grey_frame(g, false);
        EXPECT_EQ(s.pixels[0], range == 19 ? 100 : 0) << range;
        EXPECT_EQ(s.pixels[99 * 4], range == 19 ? 119 : 255) << range;
    }
}

// A 48 pt line above a 16 pt one, as a window shows a heading over its text: at the scale that
// suits neither, Tesseract added a glyph to the large CJK run (今天天和气很好), and the clean-up took
// the heavy a of "archive" for a filled check box. With the clean-up on, both lines come back exactly.
TEST(SystemOcr, LinesOfVeryDifferentSizesComeBackExactly) {
    const RgbaFrame large = test::render_ocr_line({.text = "今天天气很好 Hello 2026", .points = 48, .margin = 0});
    const RgbaFrame small = test::render_ocr_line(
        {.text = "When the disk is nearly full, all files will fill the archive first.", .points = 16, .margin = 0});
    const std::uint32_t w = std::max(large.width, small.width) + 104, h = large.height + small.height + 118;
    RgbaFrame frame{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 255)};
    const auto paste = [&](const RgbaFrame& line, std::uint32_t y) {
        for (std::uint32_t r = 0; r < line.height; ++r)
            std::copy_n(line.at(0, r), std::size_t(line.width) * 4, frame.at(32, y + r));
    };
    paste(large, 32);
    paste(small, 56 + large.height);
    auto result = run_system_ocr(frame, "two sizes", {"zh-Hans", true});
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->fullText, "今天天气很好 Hello 2026\nWhen the disk is nearly full, all files will fill the archive first.");
}

}  // namespace
}  // namespace corvane::platform
