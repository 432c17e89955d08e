// Pictures the page rendered, through the real commands: kept as a frame, put on the X clipboard
// (read back with xclip) or saved by the name template or a chosen path.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "commands/translation.h"
#include "gtk_test_loop.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/ids.h"
#include "state/app_state.h"
#include "state/storage_paths.h"

using namespace corvane;
using namespace corvane::app;
namespace fs = std::filesystem;

namespace {

// A picture of 6 × 4 with changing colours, so swapped channels or rows would show. Index times 7
// passes 255 and wraps in the cast. Alpha is 255 throughout, so nothing is lost in a format
// without transparency.
RgbaFrame picture() {
    std::vector<std::uint8_t> px(6 * 4 * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i % 4 == 3 ? 255 : i * 7);
    return platform::make_rgba_frame(6, 4, std::move(px)).value();
}

std::string encoded(platform::ExportFormat format) {
    auto bytes = platform::encode_rgba_image(picture(), format, 90).value();
    return std::string(bytes.begin(), bytes.end());
}

// Builds the body the save command reads: the length of the metadata in four bytes, lowest first,
// then the metadata, then the image. For "{}" the length bytes are 2, 0, 0, 0.
std::string envelope(const std::string& meta, const std::string& pixels) {
    std::string body(4, '\0');
    const auto n = static_cast<std::uint32_t>(meta.size());
    for (int i = 0; i < 4; ++i) body[i] = char((n >> (8 * i)) & 0xFF);
    return body + meta + pixels;
}

// Collects the command's standard output with any zero bytes kept, since append is given the
// count. The exit status is dropped: a command that fails shows up as empty or short output.
std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Each test has its own root folder and state, and reaches the commands by name through their
// table, as raw bytes, so the parsing of the body is tested too.
class RenderedImages : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("corvane-rendered-" + platform::new_uuid_hex());
        // Set before the state is built, so folders derived from the environment fall under the
        // test's root and not in the user's home.
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);
        state = init_app_state(root / "config", root / "data", false);
    }
    void TearDown() override {
        // The state goes first, so nothing of it still uses the folder when that is deleted.
        state.reset();
        fs::remove_all(root);
    }
    // The body is moved only into the handler whose name matches, and the loop ends there. An
    // unknown name gives an ordinary failure, which the callers' assertions report.
    CommandResult call(std::string_view name, std::string body) {
        for (auto& row : translation_commands())
            if (row.name == name) return row.handler(*state, CommandArgs::from_bytes(std::string(name), std::move(body)));
        return fail("no such command");
    }
    std::size_t frames() { return state->frames->lock_ignoring_poison()->size(); }

    fs::path root;
    std::unique_ptr<AppState> state;
};

TEST_F(RenderedImages, AnyDecodableImageBecomesAFrameAndNoImageStoresNone) {
    // The command's name speaks of PNG, but the content decides: each format must decode to a
    // frame of the same size.
    for (auto format : {platform::ExportFormat::Png, platform::ExportFormat::Jpeg, platform::ExportFormat::Webp}) {
        auto id = call("store_rendered_png_frame", encoded(format));
        ASSERT_TRUE(id) << id.error();
        EXPECT_TRUE(std::regex_match(id->get<std::string>(), std::regex("tr_pin_[0-9a-f]{32}"))) << id->dump();
        auto frame = state->frames->lock_ignoring_poison()->get_frame(id->get<std::string>());
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, 6u);
        EXPECT_EQ(frame->height, 4u);
    }
    // Counted just before the bad call, so a frame stored in spite of the error would show.
    const std::size_t before = frames();
    auto bad = call("store_rendered_png_frame", "not an image");
    ASSERT_FALSE(bad);
    // rfind with position 0 can match only at the start, so this tests for a prefix; the decoder's
    // own message may follow.
    EXPECT_EQ(bad.error().rfind("解码渲染图像失败: ", 0), 0u) << bad.error();
    EXPECT_EQ(frames(), before);
}

TEST_F(RenderedImages, SavedByTemplateWordOrByTheChosenPathsFormat) {
    const std::string png = encoded(platform::ExportFormat::Png);
    const fs::path images = images_storage_dir(*state);
    struct Case {
        const char* meta;
        const char* word;
    };
    // The tag is trimmed and becomes the word in the file name; a blank or null one gives
    // "Compare". A blank targetPath counts as none, so the file goes to the images folder.
    for (const Case& c : {Case{R"({"tag":"  Translated  "})", "Translated"}, Case{R"({"tag":"   "})", "Compare"},
                          Case{R"({"tag":null,"targetPath":"  "})", "Compare"}}) {
        auto saved = call("save_rendered_png", envelope(c.meta, png));
        ASSERT_TRUE(saved) << c.meta << " " << saved.error();
        const fs::path path = saved->get<std::string>();
        EXPECT_EQ(path.parent_path(), images) << c.meta;
        EXPECT_NE(path.filename().string().find(c.word), std::string::npos) << path;
        EXPECT_EQ(path.extension(), ".png");
        EXPECT_TRUE(platform::load_own_image_file(path)) << path;
    }

    // The extension is matched whatever its case, and the PNG input is encoded anew as JPEG.
    const fs::path jpeg = root / "out.JPG";
    auto as_jpeg = call("save_rendered_png", envelope(Json{{"targetPath", jpeg.string()}}.dump(), png));
    ASSERT_TRUE(as_jpeg) << as_jpeg.error();
    EXPECT_EQ(as_jpeg->get<std::string>(), jpeg.string());
    // A JPEG file starts with the bytes FF D8, so this looks at the content and not just the name.
    EXPECT_EQ(platform::read_file(jpeg).value().substr(0, 2), "\xFF\xD8");

    // A name whose extension is no format written here gets the written format's own.
    auto as_bmp = call("save_rendered_png", envelope(Json{{"targetPath", (root / "out.bmp").string()}}.dump(), png));
    ASSERT_TRUE(as_bmp) << as_bmp.error();
    // The extension is appended, not exchanged, so the name the user typed stays recognisable and
    // the suffix tells the true content.
    EXPECT_EQ(as_bmp->get<std::string>(), (root / "out.bmp.png").string());
    EXPECT_FALSE(fs::exists(root / "out.bmp"));
    EXPECT_EQ(platform::read_file(root / "out.bmp.png").value().substr(1, 3), "PNG");

    // Empty metadata is not valid JSON and is refused, while "{}" further down is accepted and
    // lets the check reach the image.
    auto no_meta = call("save_rendered_png", envelope("", png));
    ASSERT_FALSE(no_meta);
    EXPECT_EQ(no_meta.error().rfind("解析保存参数失败: ", 0), 0u) << no_meta.error();
    // The chosen path's folder is not created for the user: the write fails and leaves nothing
    // behind.
    auto missing = call("save_rendered_png", envelope(Json{{"targetPath", (root / "no/such/a.png").string()}}.dump(), png));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("写入文件失败: ", 0), 0u) << missing.error();
    EXPECT_FALSE(fs::exists(root / "no"));
    auto not_image = call("save_rendered_png", envelope("{}", "xx"));
    EXPECT_EQ(not_image.error().rfind("解码导出图像失败: ", 0), 0u) << not_image.error();
}

TEST_F(RenderedImages, CopyPutsThePictureOnTheClipboard) {
    // Needs a display to own a clipboard on, so it is skipped rather than failed elsewhere.
    if (!std::getenv("CORVANE_TEST_WORLD") || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test world";
    // On X the owner of the clipboard hands out the data when asked, so the loop has to run until
    // xclip has read it; it lives to the end of the test.
    app::testing::GtkTestLoop loop;
    auto copied = call("copy_rendered_png", encoded(platform::ExportFormat::Webp));
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(*copied, Json(nullptr));
    // The time limit ends xclip if the owner never answers; the output is then short and the
    // decoding below fails.
    const std::string clip = run("timeout 10 xclip -selection clipboard -t image/png -o");
    auto back = platform::decode_own_image_frame(std::span(reinterpret_cast<const std::uint8_t*>(clip.data()), clip.size()));
    ASSERT_TRUE(back) << "clipboard held " << clip.size() << " bytes";
    // The picture went in as WebP and came out as PNG, so equal pixels mean that neither step
    // changed a value.
    EXPECT_EQ(back->pixels, picture().pixels);
    EXPECT_EQ(call("copy_rendered_png", "junk").error().rfind("解码译文图像失败: ", 0), 0u);
}

}  // namespace
