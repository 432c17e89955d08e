// The operation-guide export on a real AppState in a temporary folder: request checks, step
// resolution, the four writers read back with standard tools, default names and atomic writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "commands/sop_guide.h"
#include "corvane/clipboard_store.h"
#include "corvane/platform/image_codec.h"
#include "state/app_state.h"
#include "state/storage_paths.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;

// Exports operation guides through the real command handler and reads the results back from disk.
// The fixture puts PNG files and matching history items into a temporary home and keeps the source
// pixels, so a test can send a JSON request, then compare the written HTML, Markdown, PDF or long
// image with what went in. PDF output is inspected with qpdf, pdfinfo and pdfimages, which must be
// installed. The last tests cover racing default names and a write that fails.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns what the command wrote to standard output, or an empty string if it could not be
// started. The exit status is dropped, so callers judge by the text and add 2>&1 when they need
// the error stream.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Gathers six bits per character and emits a byte once eight are there. For TWE= the values 19, 22
// and 4 give 77 and 97, which is Ma; the padding sign is outside the alphabet and ends the loop.
std::string base64_decode(std::string_view text) {
    std::string out;
    int bits = 0, value = 0;
    for (char c : text) {
        const auto at = std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(c);
        if (at == std::string_view::npos) break;
        value = (value << 6) | int(at), bits += 6;
        // Spent bits stay in value above the unread ones, so the mask is needed to cut out just
        // the current byte.
        if (bits >= 8) out += char((value >> (bits -= 8)) & 0xFF);
    }
    return out;
}

// An undecodable picture becomes an empty frame, so the caller's pixel comparison fails with a
// message instead of reading a missing result.
RgbaFrame decode(std::string_view bytes) {
    auto frame = platform::decode_own_image_frame(
        platform::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return frame ? std::move(*frame) : RgbaFrame{};
}

// A picture whose every pixel differs from its neighbours, so a wrong crop or step order shows.
RgbaFrame pattern(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
    RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = f.at(x, y);
            // The products wrap at 256, but steps of 7 and 5 still keep neighbours different: with
            // seed 10, x = 40 gives 290, stored as 34. The seed alone fills the third channel,
            // which tells pictures apart.
            p[0] = std::uint8_t(x * 7 + seed), p[1] = std::uint8_t(y * 5 + seed), p[2] = seed, p[3] = 255;
        }
    return f;
}

// The member order matters: state is built from the folders of home, and is destroyed before home.
struct SopGuide : ::testing::Test {
    TempHome home;
    std::unique_ptr<AppState> state = init_app_state(home.config, home.config, false);
    fs::path out = home.root / "out";
    // The source frames by history id, kept for comparison with the exported pictures.
    std::map<std::string, RgbaFrame> pictures;

    void SetUp() override { fs::create_directories(out); }

    // Looks the command up by name in the table and wraps the request under the request key. The
    // move inside the loop happens at most once, because the matching row returns at once.
    CommandResult call(Json request) {
        for (auto& row : sop_guide_commands())
            if (row.name == "export_operation_guide")
                return row.handler(*state, CommandArgs("export_operation_guide", Json{{"request", std::move(request)}}));
        return fail("no such command");
    }
    // Sets up one history item with its PNG on disk. The frame is not put into the state's frame
    // store, although the item carries a frameId, so an export has to get the picture from the
    // file.
    void add(const std::string& id, std::string title, RgbaFrame picture,
             CaptureHistoryKind kind = CaptureHistoryKind::Screenshot) {
        CaptureHistoryItem i;
        i.id = id;
        i.frameId = id;
        i.filePath = (captures_dir(*state) / (id + ".png")).string();
        i.title = std::move(title);
        i.kind = kind;
        i.width = picture.width;
        i.height = picture.height;
        auto png = platform::encode_png_fast(picture);
        home.write(i.filePath, std::string(png->begin(), png->end()));
        // Moves the frame away, so its size and its PNG must have been taken before this point.
        pictures[id] = std::move(picture);
        state->history->lock_ignoring_poison()->push_back(i);
    }
    Json steps(std::initializer_list<const char*> ids) {
        Json s = Json::array();
        for (const char* id : ids) s.push_back({{"historyId", id}});
        return s;
    }
    // The three sizes and seeds all differ, so a swapped step shows in the dimensions as well as
    // in the pixels.
    void add_three() {
        add("hist_1", "第一步", pattern(320, 200, 10));
        add("hist_2", "第二步", pattern(300, 180, 90));
        add("hist_3", "第三步", pattern(200, 260, 170));
    }
};

TEST_F(SopGuide, RequestChecks) {
    add("hist_a", "a", pattern(20, 20, 1));
    add("hist_gif", "g", pattern(20, 20, 2), CaptureHistoryKind::Gif);
    Json many = Json::array();
    // All 51 ids are unknown, yet the expected error is the one about the limit of 50. The count
    // must therefore be checked before the ids are looked up.
    for (int i = 0; i < 51; ++i) many.push_back({{"historyId", "hist_nobody"}});
    struct Case {
        const char* what;
        Json request;
        std::string error_part;
    };
    // The format error must quote the bad value and the title error the field. Gif items and
    // unknown ids are an error here because no usable step is left beside them.
    const Case cases[] = {
        {"no steps key", Json::object(), "请至少选择 1 张截图生成操作手册"},
        {"empty steps", {{"steps", Json::array()}}, "请至少选择 1 张截图生成操作手册"},
        {"51 steps", {{"steps", many}}, "单次最多支持导出 50 个步骤"},
        {"unknown format", {{"format", "docx"}, {"steps", steps({"hist_a"})}}, "docx"},
        {"null title", {{"title", nullptr}, {"steps", steps({"hist_a"})}}, "title"},
        {"only gone and gif steps", {{"steps", steps({"hist_gif", "hist_nobody"})}}, "所选步骤中不包含可用的图片素材"},
    };
    for (const auto& c : cases) {
        auto r = call(c.request);
        ASSERT_FALSE(r) << c.what;
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.what << ": " << r.error();
    }
    // An item that is still in the history but has lost its file is not dropped like an unknown
    // id: the whole export fails.
    fs::remove(captures_dir(*state) / "hist_a.png");
    auto gone = call({{"steps", steps({"hist_a"})}});
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().starts_with("读取步骤图片失败: ")) << gone.error();
}

TEST_F(SopGuide, HtmlEmbedsTheStepPicturesInOrder) {
    add_three();
    add("hist_rec", "rec", pattern(20, 20, 3), CaptureHistoryKind::Recording);
    // The array form of the request and of a step; dropped steps close up.
    const Json request = Json::array({" 安装 & 说明 ", "", "html",
                                      Json::array({Json::array({"hist_1", " 打开 ", " 备注 "}), {{"historyId", "hist_rec"}},
                                                   {{"historyId", "hist_2"}}, {{"historyId", "hist_3"}, {"title", "  "}}}),
                                      false, (out / "guide.html").string()});
    auto r = call(request);
    ASSERT_TRUE(r) << r.error();
    // Four steps went in and the recording was dropped, so the count covers the steps that were
    // written.
    EXPECT_EQ((*r)["stepCount"], 3);
    EXPECT_EQ((*r)["format"], "html");
    const std::string page = read_all(out / "guide.html");
    EXPECT_EQ((*r)["fileSizeBytes"], page.size());
    // The outer spaces of the title are trimmed and its ampersand is escaped for HTML.
    EXPECT_NE(page.find("<h1>安装 &amp; 说明</h1>"), std::string::npos);
    EXPECT_NE(page.find("<h2 class=\"step-title\">打开</h2>"), std::string::npos);
    EXPECT_NE(page.find("<h2 class=\"step-title\">第三步</h2>"), std::string::npos);  // blank title: the item's
    // std::regex recurses per character: the long data URLs are cut out by hand.
    const std::string head = "<img src=\"data:image/png;base64,";
    std::vector<std::string> order = {"hist_1", "hist_2", "hist_3"};
    std::size_t k = 0;
    for (std::size_t at = page.find(head); at != std::string::npos; at = page.find(head, at + 1), ++k) {
        // Has to come before order[k] is read, since a fourth picture would index past the end.
        ASSERT_LT(k, 3u);
        const std::size_t start = at + head.size(), end = page.find('"', start);
        // The length is in bytes: 7 for the quote and alt=", 6 for the two Chinese characters in
        // UTF-8, 1 for the space and 1 for the digit make 15. This proves that the numbering
        // closes up after the dropped step.
        EXPECT_EQ(page.substr(end, 15), "\" alt=\"步骤 " + std::to_string(k + 1));
        const RgbaFrame back = decode(base64_decode(page.substr(start, end - start)));
        // PNG is lossless, so the pixels must match exactly.
        EXPECT_EQ(back.pixels, pictures[order[k]].pixels) << k;
    }
    EXPECT_EQ(k, 3u);
}

TEST_F(SopGuide, MarkdownWritesItsAssetsBeside) {
    add_three();
    auto r = call({{"format", "markdown"}, {"title", "T"}, {"steps", steps({"hist_1", "hist_2", "hist_3"})},
                   {"uploadImages", true}, {"targetPath", (out / "out.md").string()}});  // uploads not configured
    ASSERT_TRUE(r) << r.error();
    const std::string md = read_all(out / "out.md");
    EXPECT_EQ((*r)["fileSizeBytes"], md.size());
    const char* ids[] = {"hist_1", "hist_2", "hist_3"};
    for (int n = 1; n <= 3; ++n) {
        const std::string file = "step_0" + std::to_string(n) + ".png";
        // The link is relative and its folder takes the stem of the target file, so out.md goes
        // with out_assets and the two can be moved together.
        EXPECT_NE(md.find("](./out_assets/" + file + ")"), std::string::npos) << n;
        EXPECT_EQ(decode(read_all(out / "out_assets" / file)).pixels, pictures[ids[n - 1]].pixels) << n;
    }
}

TEST_F(SopGuide, PdfAndLongImage) {
    add_three();
    auto pdf = call({{"format", "pdf"}, {"steps", steps({"hist_1", "hist_2", "hist_3"})},
                     {"targetPath", "  " + (out / "guide.txt").string() + "  "}});  // trimmed, extension kept
    ASSERT_TRUE(pdf) << pdf.error();
    const fs::path file = out / "guide.txt";
    EXPECT_EQ((*pdf)["fileSizeBytes"], fs::file_size(file));
    EXPECT_NE(run("qpdf --check '" + file.string() + "' 2>&1").find("No syntax or stream encoding errors"), std::string::npos);
    const std::string info = run("pdfinfo '" + file.string() + "'");
    // Three steps must give three pages, one for each.
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages:\\s+3\\n"))) << info;
    // A4 in points: 210 mm / 25.4 * 72 is 595.28, and 297 mm gives 841.89.
    EXPECT_NE(info.find("595.28 x 841.89 pts (A4)"), std::string::npos) << info;
    // JPEG is lossy, so the listing is checked for each picture's original size, three components
    // and eight bits instead of comparing pixels.
    const std::string images = run("pdfimages -list '" + file.string() + "'");
    for (const char* size : {"320\\s+200", "300\\s+180", "200\\s+260"})
        EXPECT_TRUE(std::regex_search(images, std::regex(std::string("image\\s+") + size + "\\s+rgb\\s+3\\s+8\\s+jpeg")))
            << size << "\n" << images;

    add("hist_small", "s", pattern(300, 200, 33));
    auto tall = call({{"format", "long_image"}, {"steps", steps({"hist_small"})}, {"targetPath", (out / "l.png").string()}});
    ASSERT_TRUE(tall) << tall.error();
    const RgbaFrame canvas = decode(read_all(out / "l.png"));
    // Width and height are exact, so a change to the long image's layout has to change these two
    // numbers as well.
    EXPECT_EQ(canvas.width, 592u);
    EXPECT_EQ(canvas.height, 478u);
}

// Default names are claimed exclusively: exports racing in one second end in different files.
TEST_F(SopGuide, DefaultNamesAreClaimedOnce) {
    add_three();
    // Without a format and a target path the export falls back to HTML and a generated name in the
    // images folder.
    const Json request = {{"steps", steps({"hist_1"})}};
    std::vector<std::future<CommandResult>> runs;
    // The lambda borrows request, which is declared before runs. Futures from std::async wait in
    // their destructor, so an early return by ASSERT_TRUE cannot leave a task with a dangling
    // reference.
    for (int i = 0; i < 4; ++i) runs.push_back(std::async(std::launch::async, [&] { return call(request); }));
    std::set<std::string> paths;
    for (auto& f : runs) {
        auto r = f.get();
        ASSERT_TRUE(r) << r.error();
        const std::string path = (*r)["outputPath"];
        paths.insert(path);
        EXPECT_EQ(fs::path(path).parent_path(), images_storage_dir(*state));
        // The optional digit is for exports that find the name of their second already taken. It
        // may be missing from several paths if the clock ticks over between runs.
        EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                                     std::regex("Corvane_Guide_\\d{8}_\\d{6}(_\\d)?\\.html")))
            << path;
        EXPECT_GT(fs::file_size(path), 1000u);
    }
    EXPECT_EQ(paths.size(), 4u);
}

// A failed write leaves the earlier guide of that name as it was.
TEST_F(SopGuide, FailedWriteKeepsTheEarlierGuide) {
    add_three();
    // The name leaves no room for the temporary name beside it, so only the write can fail.
    const fs::path target = out / (std::string(240, 'g') + ".pdf");
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read back.
    std::ofstream(target) << "earlier guide";
    ASSERT_EQ(read_all(target), "earlier guide");
    auto r = call({{"format", "pdf"}, {"steps", steps({"hist_1"})}, {"targetPath", target.string()}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("写入 PDF 操作手册失败: ")) << r.error();
    EXPECT_EQ(read_all(target), "earlier guide");
}

}  // namespace
}  // namespace corvane::app
