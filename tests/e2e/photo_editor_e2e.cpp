// The photo editor in the real program: a later launch and the command line open an image, the
// window shows it with its folder's strip, and the page's pixels are saved, copied and closed
// away the way a user meets them.
#include <gtest/gtest.h>

#include <fstream>

#include "corvane/platform/image_codec.h"
#include "e2e_support.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The page's own bridge, called with a binary body made of the metadata and `pixels` filled with
// one RGBA value (or the given bytes).
std::string invoke_binary_script(const std::string& name, const Json& meta, const std::string& pixels_js) {
    return "const json = new TextEncoder().encode(" + Json(meta.dump()).dump() + ");"
           "const px = " + pixels_js + ";"
           "const body = new Uint8Array(4 + json.length + px.length);"
           "new DataView(body.buffer).setUint32(0, json.length, true); body.set(json, 4); body.set(px, 4 + json.length);"
           "try { return { ok: await window.__CORVANE__.invoke(" + Json(name).dump() + ", body) }; }"
           "catch (e) { return { err: e }; }";
}

class PhotoEditorE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        program = std::make_unique<Program>(ProgramOptions{.consent = true, .env = screenshot_friendly_env()});
        folder = fs::path(program->dir()) / "photos elsewhere";
        fs::create_directories(folder);
        for (const char* name : {"B.png", "a.png", ".hidden.png"})
            run_command("convert -size 8x6 xc:green '" + (folder / name).string() + "'");
        run_command("convert -size 40x30 xc:red '" + (folder / "orient6.jpg").string() + "'");
        run_command("exiftool -q -overwrite_original -Orientation#=6 '" + (folder / "orient6.jpg").string() + "'");
        ASSERT_TRUE(program->wait_for_page("main"));
    }

    Json session() {
        const Json r = program->eval("main", invoke_script("get_active_photo_editor_session", "{}"));
        return r.contains("ok") ? r["ok"] : Json(nullptr);
    }
    bool editor_shows(const std::string& name) {
        const Json s = session();
        return program->window_visible("photo-editor") && s.is_object() && s["fileName"] == name;
    }

    std::unique_ptr<Program> program;
    fs::path folder;
};

TEST_F(PhotoEditorE2e, ALaterLaunchOpensTheImageWithItsFolderAndTheLeftKeyStepsBack) {
    ASSERT_EQ(program->launch_again({"orient6.jpg"}, folder, 5s), std::optional<int>(0));
    ASSERT_TRUE(Program::wait_until([&] { return editor_shows("orient6.jpg"); }, 20000)) << session().dump();
    const Json s = session();
    EXPECT_EQ(s["exifOrientation"], 6);
    EXPECT_EQ(s["width"], 30);
    EXPECT_EQ(s["height"], 40);
    EXPECT_EQ(s["sourcePath"], (folder / "orient6.jpg").string());
    std::vector<std::string> strip;
    for (const auto& sib : s["siblings"]) strip.push_back(sib["fileName"]);
    EXPECT_EQ(strip, (std::vector<std::string>{"a.png", "B.png", "orient6.jpg"}));
    ASSERT_TRUE(program->wait_for_page("photo-editor"));
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval("photo-editor", "return document.title") == Json("orient6.jpg — 照片编辑 · 珂梵 Corvane");
    }));
    const auto xid = program->window("photo-editor")["xid"].get<std::uint64_t>();
    EXPECT_TRUE(Program::wait_until([&] {
        return run_command("xdotool getwindowname " + std::to_string(xid)).starts_with("orient6.jpg — 照片编辑 · 珂梵 Corvane");
    }));
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval("photo-editor", "const i = document.querySelector('img.pe-image'); return !!i && i.complete && i.naturalWidth") == Json(30);
    })) << "the window does not show the picture";
    screenshot("photo_editor_opened");

    program->eval("photo-editor", "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft' })); return null");
    EXPECT_TRUE(Program::wait_until([&] { return editor_shows("B.png"); }, 15000)) << session().dump();
}

TEST_F(PhotoEditorE2e, SavedCopiedAndClosedPixelsGoWhereTheUserMeetsThem) {
    ASSERT_EQ(program->launch_again({(folder / "orient6.jpg").string()}, folder, 5s), std::optional<int>(0));
    ASSERT_TRUE(Program::wait_until([&] { return editor_shows("orient6.jpg"); }, 20000));
    ASSERT_TRUE(program->wait_for_page("photo-editor"));
    const std::string frame_id = session()["frameId"];

    // Saving: WebP into a chosen target without an extension, filed in history under the name.
    const Json meta{{"title", "orient6.jpg"}, {"format", "webp"}, {"targetPath", (folder / "out").string()},
                    {"width", 30}, {"height", 40}, {"pixelFormat", "rgba8"}};
    const Json saved = program->eval("photo-editor", invoke_binary_script("save_edited_photo_binary", meta, "new Uint8Array(30 * 40 * 4).fill(200)"));
    ASSERT_EQ(saved["ok"], (folder / "out.webp").string()) << saved.dump();
    auto back = platform::read_and_decode_image_file(folder / "out.webp");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frame.width, 30u);
    EXPECT_EQ(back->frame.height, 40u);
    const auto history_file = program->data_root() / "images" / "history.json";
    Json history;
    EXPECT_TRUE(Program::wait_until([&] {
        history = Json::parse(read_text_file(history_file), nullptr, false);
        return history.is_array() && !history.empty() && history[0]["title"] == "照片精修 · orient6.jpg";
    }, 10000)) << history.dump();

    // Copying: the clipboard's PNG holds exactly the pixels sent.
    const std::string px = "new Uint8Array([255,0,0,255, 0,255,0,255, 0,0,255,255, 10,20,30,128])";
    const Json copied = program->eval("photo-editor", invoke_binary_script("copy_edited_photo_binary",
                                                                          {{"width", 2}, {"height", 2}, {"pixelFormat", "rgba8"}}, px));
    ASSERT_EQ(copied["ok"], "2x2") << copied.dump();
    const auto clip = folder / "clip.png";
    run_command("xclip -selection clipboard -o -t image/png > '" + clip.string() + "'");
    auto pasted = platform::read_and_decode_image_file(clip);
    ASSERT_TRUE(pasted) << pasted.error().text();
    EXPECT_EQ(pasted->frame.pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 128}));

    // Pinning opens a pin of the canvas's size.
    const Json pinned = program->eval("photo-editor", invoke_binary_script("pin_edited_photo_binary",
                                                                          {{"width", 2}, {"height", 2}, {"pixelFormat", "rgba8"}}, px));
    ASSERT_TRUE(pinned.contains("ok")) << pinned.dump();
    const std::string pin_id = pinned["ok"].value("pinId", "");
    ASSERT_TRUE(pin_id.starts_with("pin_")) << pinned.dump();
    EXPECT_EQ(pinned["ok"].value("originalWidth", 0), 2) << pinned.dump();
    const std::string pin_window = pinned["ok"].value("windowLabel", "");
    EXPECT_TRUE(Program::wait_until([&] { return program->window_visible(pin_window); }, 10000)) << pinned.dump();

    // Closing: no session, and its frame is gone from the resource server.
    program->eval("main", invoke_script("close_photo_editor", "{}"));
    EXPECT_TRUE(Program::wait_until([&] { return program->window("photo-editor").is_null(); }, 10000));
    EXPECT_EQ(session(), Json(nullptr));
    EXPECT_EQ(program->eval("main", "return (await fetch('corvane://localhost/frame/" + frame_id + "')).status"), Json(404));
}

TEST_F(PhotoEditorE2e, AnSvgShowsWithoutRunningItsScriptsAndOneTooLargeIsRefused) {
    const auto svg = folder / "marker.svg";
    std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20' onload='top.__svgRan = 1'>"
                          "<SCRIPT>top.__svgRan = 2</SCRIPT><rect width='20' height='20' fill='blue'/></svg>";
    const Json opened = program->eval("main", invoke_script("open_photo_in_editor", "{ filePath: " + Json(svg.string()).dump() + " }"));
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    EXPECT_EQ(opened["ok"]["formatLabel"], "SVG");
    ASSERT_TRUE(program->wait_for_page("photo-editor"));
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval("photo-editor", "const i = document.querySelector('img.pe-image'); return !!i && i.complete && i.naturalWidth > 0") == Json(true);
    }));
    EXPECT_EQ(program->eval("photo-editor", "return window.__svgRan ?? null"), Json(nullptr));
    EXPECT_EQ(program->eval("main", "return window.__svgRan ?? null"), Json(nullptr));

    std::ofstream(folder / "big.svg") << std::string(4'194'305, ' ');
    const Json big = program->eval("main", invoke_script("open_photo_in_editor", "{ filePath: " + Json((folder / "big.svg").string()).dump() + " }"));
    EXPECT_EQ(big["err"], "SVG 文件体积超过 4 MB 限制，无法在内置编辑器打开") << big.dump();
}

TEST(PhotoEditorStartup, TheImageNamedOnTheCommandLineOpensAfterStart) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    const fs::path image = fs::temp_directory_path() / ("corvane-startup-" + std::to_string(::getpid()) + ".png");
    run_command("convert -size 12x9 xc:blue '" + image.string() + "'");
    Program program(ProgramOptions{.arguments = {image.string()}, .consent = true});
    EXPECT_TRUE(Program::wait_until([&] {
        const Json r = program.eval("main", invoke_script("get_active_photo_editor_session", "{}"));
        return program.window_visible("photo-editor") && r.contains("ok") && r["ok"].is_object() &&
               r["ok"]["sourcePath"] == image.string();
    }, 30000)) << program.log();
    fs::remove(image);
}

}  // namespace
}  // namespace corvane::e2e
