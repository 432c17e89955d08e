// Stores left by a build whose index kept what the engine made of a photo's texture: at the start
// the background worker reads those pictures again, and their cards and search keep only the lines
// that read as text. Texts read under the current rule, and a recognition the user ran, stay.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e_support.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// What an older build stored for a picture: the table's words among the texture's.
constexpr const char* kGarbage = "SRR DELS haath a tie eae 5 BS\nItem Amount";
// Every stored picture is a copy of this one table, so a fresh reading of any of them gives the
// table's words, whatever text the store held before.
const fs::path kTable = fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/ocr/table_900x360.png";

// Builds a history entry that says it is indexed but carries no ocrIndexVersion, which the wait
// below reads as 0. A caller that wants a current entry adds the version itself.
Json history_item(const std::string& id, const std::string& kind, const fs::path& file, const std::string& text,
                  std::uint64_t at) {
    return {{"id", id},          {"frameId", id},      {"filePath", file.string()}, {"title", "区域截图"},
            {"kind", kind},      {"width", 900},       {"height", 360},             {"createdAt", at},
            {"fileSizeBytes", 4096}, {"ocrPreview", text}, {"ocrFullText", text},   {"ocrIndexed", true},
            {"starred", false}};
}

// Gives null both for an unknown id and for a list that is not an array, such as the value
// read_list returns for text that does not parse.
Json find_by_id(const Json& list, const std::string& id) {
    if (list.is_array())
        for (const auto& e : list)
            if (e.value("id", "") == id) return e;
    return nullptr;
}

// Parsing without exceptions matters because the program may be rewriting the file while the test
// polls it; a half-written text becomes a discarded value.
Json read_list(const fs::path& file) { return Json::parse(read_text_file(file), nullptr, false); }

TEST(OutdatedOcrText, PicturesIndexedUnderAnOlderRuleAreReadAgainAtTheStart) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    ProgramOptions options;
    options.consent = true;
    options.prepare = [](const fs::path& root) {
        const fs::path captures = root / "images" / "captures", clips = root / "clipboard" / "images";
        fs::create_directories(captures);
        fs::create_directories(clips);
        for (const char* name : {"hist_old_photo.png", "hist_current.png", "hist_user_ocr.png"})
            fs::copy_file(kTable, captures / name);
        fs::copy_file(kTable, clips / "cb_old_photo.png");
        // A fixed time instead of the clock's: the entries get now, now - 1000 and now - 2000, so
        // the list is stored newest first.
        const std::uint64_t now = 1'790'000'000'000;
        Json current = history_item("hist_current", "screenshot", captures / "hist_current.png", "本周周报 摘要", now - 1000);
        current["ocrIndexVersion"] = 1;
        // The unnamed stream closes at the end of the statement, so the file is complete before
        // the clipboard's is written.
        std::ofstream(root / "images" / "history.json")
            << Json::array({history_item("hist_old_photo", "screenshot", captures / "hist_old_photo.png", kGarbage, now),
                            current,
                            history_item("hist_user_ocr", "ocr", captures / "hist_user_ocr.png", "识别文字 第二段", now - 2000)})
                   .dump();
        // A clipboard record keeps its text in ocrText and has no ocrFullText; like the old photo
        // it carries no index version.
        const Json clip = {{"id", "cb_old_photo"}, {"kind", "image"}, {"contentHash", "old-photo"},
                           {"imagePath", (clips / "cb_old_photo.png").string()}, {"frameId", "cb_old_photo"},
                           {"imageWidth", 900}, {"imageHeight", 360}, {"ocrText", kGarbage},
                           {"createdAt", now}, {"updatedAt", now}, {"copyCount", 1}};
        std::ofstream(root / "clipboard" / "clipboard.json") << Json::array({clip}).dump();
    };
    Program program(std::move(options));
    ASSERT_TRUE(program.wait_for_page("main"));
    const fs::path history_file = program.data_root() / "images" / "history.json";
    const fs::path clipboard_file = program.data_root() / "clipboard" / "clipboard.json";

    Json photo, clip;
    double worker_seconds = 0;
    // Both records must reach version 1 in the same poll. The lambda writes into photo and clip,
    // so the checks below judge the last values polled.
    const IndexWait read_again = wait_for_indexing(program.pid(), [&] {
        photo = find_by_id(read_list(history_file), "hist_old_photo");
        clip = find_by_id(read_list(clipboard_file), "cb_old_photo");
        return photo.value("ocrIndexVersion", 0) >= 1 && clip.value("ocrIndexVersion", 0) >= 1;
    }, 90, std::chrono::seconds(120), &worker_seconds);
    if (read_again == IndexWait::Starved)
        GTEST_SKIP() << "the machine gave the idle-class indexing " << worker_seconds
                     << " s of processor time in 120 s: nothing to judge";
    ASSERT_EQ(read_again, IndexWait::Done) << "not read again in " << worker_seconds << " s of the worker's time:\n"
                                          << photo.dump() << "\n" << clip.dump() << "\n" << program.log();
    // The inner default lets one loop serve both stores: the photo has ocrFullText, the clip falls
    // back to ocrText. Of kGarbage's two lines the first must be gone and the table's word must
    // remain.
    for (const Json* stored : {&photo, &clip}) {
        const std::string text = stored->value("ocrFullText", stored->value("ocrText", ""));
        EXPECT_EQ(text.find("SRR DELS"), std::string::npos) << stored->dump();
        EXPECT_NE(text.find("Amount"), std::string::npos) << stored->dump();
    }
    EXPECT_EQ(photo.value("ocrPreview", "").find("SRR DELS"), std::string::npos) << photo.dump();

    // The listing the history tab shows, and its search, have the new text.
    const Json listed = program.eval("main", invoke_script("search_history", "{query: 'haath'}"));
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    // "haath" occurs only in the texture line of kGarbage, so a hit would mean that search still
    // uses the old text.
    EXPECT_TRUE(find_by_id(listed["ok"], "hist_old_photo").is_null()) << listed.dump();

    const Json history = read_list(history_file);
    // Neither text is in the table picture, so reading either file again would have replaced it;
    // equality shows that both entries were left alone.
    EXPECT_EQ(find_by_id(history, "hist_current")["ocrFullText"], "本周周报 摘要");
    EXPECT_EQ(find_by_id(history, "hist_user_ocr")["ocrFullText"], "识别文字 第二段");
}

}  // namespace
}  // namespace corvane::e2e
