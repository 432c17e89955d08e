// The PDF and folder exports of history items on a real AppState in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/history_export.h"
#include "corvane/platform/image_codec.h"
#include "state/app_state.h"
#include "state/storage_paths.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;

// Reads in binary mode, so PDF and PNG bytes arrive unchanged. A file that cannot be opened gives
// an empty string, which then fails the check on its contents.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// home comes first because the state and the output folder are both built from its paths.
struct HistoryExport : ::testing::Test {
    TempHome home;
    std::unique_ptr<AppState> state = init_app_state(home.config, home.config, false);
    fs::path out = home.root / "out";

    void SetUp() override { fs::create_directories(out); }

    CommandResult call(std::string_view name, Json args) {
        for (auto& row : history_export_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    // An item with a real PNG of w x h (no file when `with_file` is false).
    CaptureHistoryItem add(const std::string& id, std::string title, std::uint32_t w = 8, std::uint32_t h = 6,
                           CaptureHistoryKind kind = CaptureHistoryKind::Screenshot, bool with_file = true) {
        // Here the list entry and the file are made separately, so a test can have an item whose
        // picture is missing. Width and height are recorded on the item either way.
        CaptureHistoryItem i;
        i.id = id;
        i.frameId = id;
        i.filePath = (captures_dir(*state) / (id + ".png")).string();
        i.title = std::move(title);
        i.kind = kind;
        i.width = w;
        i.height = h;
        if (with_file) {
            // The first factor is widened before the multiplication, so the byte count is not
            // computed in 32 bits. The default 8 by 6 picture takes 192 bytes, all 255, which is
            // opaque white.
            RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 255)};
            auto png = platform::encode_png_fast(f);
            home.write(i.filePath, std::string(png->begin(), png->end()));
        }
        state->history->lock_ignoring_poison()->push_back(i);
        return i;
    }
    std::vector<std::string> files_in(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(HistoryExport, PdfArgumentsAndSources) {
    add("hist_a", "a");
    add("hist_rec", "rec", 8, 6, CaptureHistoryKind::Recording);
    Json many = Json::array();
    // One id repeated 51 times still breaks the limit, because the limit counts pages asked for
    // and not distinct items.
    for (int i = 0; i < 51; ++i) many.push_back("hist_a");
    struct Case { const char* what; Json ids; std::string error; };
    // In the last case a recording and an unknown id are passed over without an error of their
    // own. The export fails because no picture is left.
    const Case cases[] = {
        {"no ids", Json::array(), "请至少选择 1 张历史图片导出 PDF"},
        {"51 ids", many, "单次最多支持导出 50 页 PDF"},
        {"only a recording", {"hist_rec", "hist_nobody"}, "所选历史记录中不包含可导出的图片素材"},
    };
    for (const auto& c : cases) {
        auto r = call("export_history_to_pdf", {{"historyIds", c.ids}, {"pageSizeMode", "a4"}});
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // A picture whose file is missing is not passed over like that: it fails the whole export,
    // although hist_a alone could be exported. The loop at the end checks that no PDF was left in
    // the images folder.
    add("hist_gone", "gone", 8, 6, CaptureHistoryKind::Screenshot, false);
    auto r = call("export_history_to_pdf", {{"historyIds", {"hist_a", "hist_gone"}}, {"pageSizeMode", "a4"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("读取历史图片失败: ")) << r.error();
    for (const auto& name : files_in(images_storage_dir(*state))) EXPECT_FALSE(name.ends_with(".pdf")) << name;
}

TEST_F(HistoryExport, PdfPagesAndPageSizeWords) {
    add("hist_a", "a", 80, 60);
    struct Case { std::string mode; std::string media_box; };
    // The first word is accepted despite spaces and capitals. "letter" is not rejected but gives a
    // page that depends on the 80 by 60 picture: 80 * 0.75 + 48 = 108 and 60 * 0.75 + 48 = 93.
    const Case cases[] = {{" A4_Portrait ", "[0 0 595.28 841.89]"}, {"letter", "[0 0 108.00 93.00]"}};
    for (const auto& c : cases) {
        // The distance from the start of the array is the case's index, which gives each case a
        // file of its own.
        const fs::path target = out / ("t" + std::to_string(&c - cases) + ".pdf");
        auto r = call("export_history_to_pdf",
                      {{"historyIds", {"hist_a", "hist_a"}}, {"pageSizeMode", c.mode}, {"targetPath", " " + target.string() + " "}});
        ASSERT_TRUE(r) << r.error();
        // The target was passed with a space at each end. The reply has to name the trimmed path
        // that was written.
        EXPECT_EQ(*r, target.string());
        const std::string pdf = read_file(target);
        EXPECT_NE(pdf.find("/Count 2"), std::string::npos) << c.mode;  // the same id twice: two pages
        EXPECT_NE(pdf.find("/MediaBox " + c.media_box), std::string::npos) << c.mode;
    }
}

// Pages are made several at a time: they still come out in the order asked, and of two broken
// sources the earlier one is the one named.
TEST_F(HistoryExport, PdfPagesKeepTheirOrderAndTheFirstFailureIsNamed) {
    const std::vector<int> order = {7, 2, 9, 0, 5, 3, 8, 1, 6, 4};
    Json ids = Json::array();
    std::string want;
    // Every picture has its own size, so a page can be told by its numbers: hist_7 is 17 by 27.
    // The order asked for starts with it, so the wanted text starts with "17x27".
    for (int i = 0; i < 10; ++i) add("hist_" + std::to_string(i), "p", 10 + i, 20 + i);
    for (int i : order) {
        ids.push_back("hist_" + std::to_string(i));
        want += std::to_string(10 + i) + "x" + std::to_string(20 + i) + " ";
    }
    const fs::path target = out / "ordered.pdf";
    auto r = call("export_history_to_pdf", {{"historyIds", ids}, {"pageSizeMode", "fit_image"}, {"targetPath", target.string()}});
    ASSERT_TRUE(r) << r.error();
    std::string got;
    const std::string pdf = read_file(target);
    // Walks through the image entries in the order they stand in the file. The step by one moves
    // off the current match, as the next search would find the same one again.
    for (std::size_t at = 0; (at = pdf.find("/Subtype /Image /Width ", at)) != std::string::npos; ++at) {
        unsigned w = 0, h = 0;
        std::sscanf(pdf.c_str() + at, "/Subtype /Image /Width %u /Height %u", &w, &h);
        got += std::to_string(w) + "x" + std::to_string(h) + " ";
    }
    EXPECT_EQ(got, want);

    // hist_9 (third asked) is not a picture, hist_1 (eighth) has no file.
    home.write(captures_dir(*state) / "hist_9.png", "not a png");
    fs::remove(captures_dir(*state) / "hist_1.png");
    // Exports one id alone, to learn the exact message each broken source gives.
    auto alone = [&](const char* id) { return call("export_history_to_pdf", {{"historyIds", {id}}, {"pageSizeMode", "a4"}}); };
    const auto broken = alone("hist_9"), missing = alone("hist_1");
    ASSERT_FALSE(broken);
    ASSERT_FALSE(missing);
    // The final comparison means something only if the two messages differ, so that is made
    // certain first.
    ASSERT_NE(broken.error(), missing.error());
    auto both = call("export_history_to_pdf", {{"historyIds", ids}, {"pageSizeMode", "a4"}});
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error(), broken.error());
}

TEST_F(HistoryExport, PdfWithoutTargetGoesToTheImagesFolderUnderNewNames) {
    add("hist_a", "a");
    // A target of nothing but spaces counts as none given.
    const Json args = {{"historyIds", {"hist_a"}}, {"pageSizeMode", "fit_image"}, {"targetPath", "   "}};
    auto first = call("export_history_to_pdf", args);
    auto second = call("export_history_to_pdf", args);
    ASSERT_TRUE(first && second);
    // Two exports straight after each other must not share a name, or the second would replace the
    // first.
    EXPECT_NE(*first, *second);
    for (const auto& p : {first->get<std::string>(), second->get<std::string>()}) {
        EXPECT_EQ(fs::path(p).parent_path(), images_storage_dir(*state));
        EXPECT_TRUE(fs::path(p).filename().string().starts_with("Corvane_Export_")) << p;
        EXPECT_TRUE(p.ends_with(".pdf")) << p;
        EXPECT_TRUE(read_file(p).starts_with("%PDF-1.4\n"));
    }
}

TEST_F(HistoryExport, PdfReplacesTheTargetWholeNotInPlace) {
    add("hist_a", "a");
    // A second name for the old file: writing in place would change what it shows too.
    const fs::path target = out / "report.pdf", other_name = out / "kept.pdf";
    home.write(target, "old document");
    // A hard link gives one file two names. Replacing the target moves its name to a new file, and
    // the old content stays readable under the other name.
    ASSERT_EQ(::link(target.c_str(), other_name.c_str()), 0);
    auto r = call("export_history_to_pdf", {{"historyIds", {"hist_a"}}, {"pageSizeMode", "a4"}, {"targetPath", target.string()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(read_file(target).starts_with("%PDF-1.4\n"));
    EXPECT_EQ(read_file(other_name), "old document");
}

TEST_F(HistoryExport, FolderArgumentErrors) {
    add("hist_a", "a");
    home.write(out / "plain.txt", "x");
    struct Case { std::string dir; Json ids; std::string error; };
    // The first three are folders that cannot be used: a path that is a file, a blank one and one
    // that does not exist. All get the same message. The last has a good folder but no ids.
    const Case cases[] = {
        {(out / "plain.txt").string(), {"hist_a"}, "请选择一个已存在的文件夹"},
        {"  ", {"hist_a"}, "请选择一个已存在的文件夹"},
        {(out / "missing").string(), {"hist_a"}, "请选择一个已存在的文件夹"},
        {out.string(), Json::array(), "请先选择要导出的记录"},
    };
    for (const auto& c : cases) {
        auto r = call("export_history_items_to_folder", {{"historyIds", c.ids}, {"targetDir", c.dir}});
        ASSERT_FALSE(r) << c.dir;
        EXPECT_EQ(r.error(), c.error) << c.dir;
    }
}

TEST_F(HistoryExport, FolderCopiesNamesAndCounts) {
    add("hist_a", "季度 报告");
    add("hist_b", "季度 报告");
    add("hist_c", "");
    add("hist_gone", "丢失", 8, 6, CaptureHistoryKind::Screenshot, false);
    // The space in the title becomes an underscore, and hist_b, with the same title, gets "_1".
    // The second hist_a is dropped, and hist_c has no title and falls back to its id. hist_gone
    // has no file and counts as failed, while the unknown id is not counted at all. That gives 3
    // exported and 1 failed.
    auto r = call("export_history_items_to_folder",
                  {{"historyIds", {"hist_a", "hist_b", "hist_a", "hist_c", "hist_gone", "hist_nobody"}},
                   {"targetDir", " " + out.string() + " "}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Json{{"exported", 3}, {"failed", 1}, {"targetDir", out.string()}}));
    EXPECT_EQ(files_in(out), (std::vector<std::string>{"hist_c.png", "季度_报告.png", "季度_报告_1.png"}));
    // The export has to be the stored file byte for byte, not a newly encoded picture.
    EXPECT_EQ(read_file(out / "季度_报告.png"), read_file(captures_dir(*state) / "hist_a.png"));
}

TEST_F(HistoryExport, FolderNeverWritesThroughOrRemovesWhatItDidNotCreate) {
    add("hist_a", "shot");
    // A link left at the chosen name by someone else: it is neither followed nor removed.
    const fs::path elsewhere = home.root / "elsewhere.png";
    // The link's target does not exist. A check that follows links would call the name free, and
    // an ordinary open for writing would then create the file elsewhere.
    fs::create_symlink(elsewhere, out / "shot.png");
    auto r = call("export_history_items_to_folder", {{"historyIds", {"hist_a"}}, {"targetDir", out.string()}});
    ASSERT_TRUE(r) << r.error();
    // The taken name does not count as a failure: the copy goes to the next free name, shot_1.png.
    EXPECT_EQ((*r)["exported"], 1);
    EXPECT_TRUE(fs::is_symlink(out / "shot.png"));
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(fs::is_regular_file(out / "shot_1.png"));
}

TEST_F(HistoryExport, FolderTakesTheFirst200DistinctIds) {
    Json ids = Json::array();
    for (int i = 0; i < 205; ++i) {
        // Starting at 1000 gives every id four digits and makes all 205 distinct, so the limit is
        // what stops the export and not the removal of repeats. The pictures are 1 by 1 to keep
        // the test quick.
        const std::string id = "hist_" + std::to_string(1000 + i);
        add(id, id, 1, 1);
        ids.push_back(id);
    }
    auto r = call("export_history_items_to_folder", {{"historyIds", ids}, {"targetDir", out.string()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["exported"], 200);
    // Counting the files as well shows that the five ids past the limit left nothing in the
    // folder.
    EXPECT_EQ(files_in(out).size(), 200u);
}

}  // namespace
}  // namespace corvane::app
