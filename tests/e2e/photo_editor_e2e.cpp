// The photo editor in the real program: a later launch and the command line open an image, the
// window shows it with its folder's strip, and the page's pixels are saved, copied and closed
// away the way a user meets them.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <regex>

#include "corvane/platform/image_codec.h"
#include "e2e_support.h"
#include "webdav_peer.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The page's own bridge, called with a binary body made of the metadata and `pixels` filled with
// one RGBA value (or the given bytes).
std::string invoke_binary_script(const std::string& name, const Json& meta, const std::string& pixels_js) {
    // The body is a four-byte little-endian length, the metadata as UTF-8, then the pixels. The
    // length counts encoded bytes, not characters, so Chinese titles stay correct. With metadata
    // {} and 16 pixel bytes the body has 22 bytes and starts 2, 0, 0, 0. The metadata is dumped
    // twice: once to JSON text, then to a quoted script literal of that text.
    return "const json = new TextEncoder().encode(" + Json(meta.dump()).dump() + ");"
           "const px = " + pixels_js + ";"
           "const body = new Uint8Array(4 + json.length + px.length);"
           "new DataView(body.buffer).setUint32(0, json.length, true); body.set(json, 4); body.set(px, 4 + json.length);"
           "try { return { ok: await window.__CORVANE__.invoke(" + Json(name).dump() + ", body) }; }"
           "catch (e) { return { err: e }; }";
}

// Each test gets its own program and picture folder. The tests open a picture through a second
// launch or a command, wait until editor_shows agrees, and then drive the page by script.
class PhotoEditorE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        // The program comes first because the picture folder lies under its directory. That
        // folder's name has a space, which is why the shell commands here put every path in
        // quotes.
        program = std::make_unique<Program>(ProgramOptions{.consent = true});
        folder = fs::path(program->dir()) / "photos elsewhere";
        fs::create_directories(folder);
        // Mixed case and a leading dot are there for the strip: the first test expects a.png
        // before B.png and no .hidden.png.
        for (const char* name : {"B.png", "a.png", ".hidden.png"})
            run_command("convert -size 8x6 xc:green '" + (folder / name).string() + "'");
        run_command("convert -size 40x30 xc:red '" + (folder / "orient6.jpg").string() + "'");
        // The # makes exiftool take 6 as the raw tag value. Orientation 6 means a quarter turn, so
        // the 40 x 30 pixels stored in the file are shown as 30 x 40.
        run_command("exiftool -q -overwrite_original -Orientation#=6 '" + (folder / "orient6.jpg").string() + "'");
        ASSERT_TRUE(program->wait_for_page("main"));
    }

    // Asks through the main window, so it still answers when the editor is closed. An error reply
    // and no session both come out as null.
    Json session() {
        const Json r = program->eval("main", invoke_script("get_active_photo_editor_session", "{}"));
        return r.contains("ok") ? r["ok"] : Json(nullptr);
    }
    // The session and the window are checked together, since either may be ready before the other.
    // The object test keeps a null session from being indexed by name.
    bool editor_shows(const std::string& name) {
        const Json s = session();
        return program->window_visible("photo-editor") && s.is_object() && s["fileName"] == name;
    }

    ::testing::AssertionResult first_history_title_becomes(const std::string& title) {
        // Polls the file on disk, not the program's memory, so success also means the entry was
        // written. Only the first entry counts, and the failure message shows the last list that
        // was read.
        const auto file = program->data_root() / "images" / "history.json";
        Json history;
        if (Program::wait_until([&] {
                history = Json::parse(read_text_file(file), nullptr, false);
                return history.is_array() && !history.empty() && history[0]["title"] == title;
            }, 10000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << history.dump();
    }

    // The toast a quick save brings, once it says the photo was saved; empty when none came.
    std::string saved_toast() {
        // Waiting for the window first avoids asking a page that may not exist yet.
        if (!Program::wait_until([&] { return program->window_visible("toast"); }, 15000)) return {};
        std::string toast;
        Program::wait_until([&] {
            toast = program->eval("toast", "return document.body.innerText").get<std::string>();
            return toast.find("照片已保存") != std::string::npos;
        }, 10000);
        // Returned even when the wait for the saved message ran out, so a caller's failed match
        // prints what the toast really said.
        return toast;
    }

    std::unique_ptr<Program> program;
    fs::path folder;
};

TEST_F(PhotoEditorE2e, ALaterLaunchOpensTheImageWithItsFolderAndTheLeftKeyStepsBack) {
    // The name is relative and the folder is passed along with it; sourcePath below must come out
    // as the full path. The second process must end with code 0 within five seconds, handing the
    // picture to the running program.
    ASSERT_EQ(program->launch_again({"orient6.jpg"}, folder, 5s), std::optional<int>(0));
    ASSERT_TRUE(Program::wait_until([&] { return editor_shows("orient6.jpg"); }, 20000)) << session().dump();
    const Json s = session();
    // The session reports the tag as found, but the size after the turn: 40 x 30 becomes 30 x 40.
    EXPECT_EQ(s["exifOrientation"], 6);
    EXPECT_EQ(s["width"], 30);
    EXPECT_EQ(s["height"], 40);
    EXPECT_EQ(s["sourcePath"], (folder / "orient6.jpg").string());
    std::vector<std::string> strip;
    for (const auto& sib : s["siblings"]) strip.push_back(sib["fileName"]);
    // Names sort without regard to case; a plain byte order would put B.png before a.png. The
    // hidden file is left out.
    EXPECT_EQ(strip, (std::vector<std::string>{"a.png", "B.png", "orient6.jpg"}));
    ASSERT_TRUE(program->wait_for_page("photo-editor"));
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval("photo-editor", "return document.title") == Json("orient6.jpg — 照片编辑 · 珂梵 Corvane");
    }));
    // The page's title and the X window's title are separate, so the second is read from the X
    // server by window id. A prefix is compared, which lets a line end after the title pass.
    const auto xid = program->window("photo-editor")["xid"].get<std::uint64_t>();
    EXPECT_TRUE(Program::wait_until([&] {
        return run_command("xdotool getwindowname " + std::to_string(xid)).starts_with("orient6.jpg — 照片编辑 · 珂梵 Corvane");
    }));
    // The script yields false until the image has loaded and its natural width afterwards, so only
    // a loaded picture of the upright width, 30, ends the wait.
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval("photo-editor", "const i = document.querySelector('img.pe-image'); return !!i && i.complete && i.naturalWidth") == Json(30);
    })) << "the window does not show the picture";
    screenshot("photo_editor_opened");

    // One step left from orient6.jpg, the third in the strip, leads to B.png, the second.
    program->eval("photo-editor", "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft' })); return null");
    EXPECT_TRUE(Program::wait_until([&] { return editor_shows("B.png"); }, 15000)) << session().dump();
}

TEST_F(PhotoEditorE2e, SavedCopiedAndClosedPixelsGoWhereTheUserMeetsThem) {
    ASSERT_EQ(program->launch_again({(folder / "orient6.jpg").string()}, folder, 5s), std::optional<int>(0));
    ASSERT_TRUE(Program::wait_until([&] { return editor_shows("orient6.jpg"); }, 20000));
    ASSERT_TRUE(program->wait_for_page("photo-editor"));
    // Kept now because the session is null once the editor closes, and the last check needs the id
    // to ask for the frame.
    const std::string frame_id = session()["frameId"];

    // Saving: WebP into a chosen target without an extension, filed in history under the name.
    const Json meta{{"title", "orient6.jpg"}, {"format", "webp"}, {"targetPath", (folder / "out").string()},
                    {"width", 30}, {"height", 40}, {"pixelFormat", "rgba8"}};
    // 30 * 40 * 4 is 4800 bytes, the size the metadata announces. The target has no extension, so
    // the reply must name out.webp, taken from the format.
    const Json saved = program->eval("photo-editor", invoke_binary_script("save_edited_photo_binary", meta, "new Uint8Array(30 * 40 * 4).fill(200)"));
    ASSERT_EQ(saved["ok"], (folder / "out.webp").string()) << saved.dump();
    auto back = platform::read_own_image_file(folder / "out.webp");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frame.width, 30u);
    EXPECT_EQ(back->frame.height, 40u);
    EXPECT_TRUE(first_history_title_becomes("照片精修 · orient6.jpg"));

    // Copying: the clipboard's PNG holds exactly the pixels sent.
    const std::string px = "new Uint8Array([255,0,0,255, 0,255,0,255, 0,0,255,255, 10,20,30,128])";
    // Four pixels in a 2 x 2 square, each different, so a swapped channel or row would show. The
    // last is half transparent, which shows that alpha is kept and not flattened.
    const Json copied = program->eval("photo-editor", invoke_binary_script("copy_edited_photo_binary",
                                                                          {{"width", 2}, {"height", 2}, {"pixelFormat", "rgba8"}}, px));
    ASSERT_EQ(copied["ok"], "2x2") << copied.dump();
    const auto clip = folder / "clip.png";
    // xclip waits for the clipboard's owner to answer; the time limit turns a silent owner into a
    // failed read instead of a hanging test.
    run_command("timeout 10 xclip -selection clipboard -o -t image/png > '" + clip.string() + "'");
    auto pasted = platform::read_own_image_file(clip);
    ASSERT_TRUE(pasted) << pasted.error().text();
    EXPECT_EQ(pasted->frame.pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 128}));

    // Pinning opens a pin of the canvas's size.
    const Json pinned = program->eval("photo-editor", invoke_binary_script("pin_edited_photo_binary",
                                                                          {{"width", 2}, {"height", 2}, {"pixelFormat", "rgba8"}}, px));
    ASSERT_TRUE(pinned.contains("ok")) << pinned.dump();
    const std::string pin_id = pinned["ok"].value("pinId", "");
    // The empty default makes a reply without pinId fail here with the whole reply printed.
    ASSERT_TRUE(pin_id.starts_with("pin_")) << pinned.dump();
    EXPECT_EQ(pinned["ok"].value("originalWidth", 0), 2) << pinned.dump();
    const std::string pin_window = pinned["ok"].value("windowLabel", "");
    EXPECT_TRUE(Program::wait_until([&] { return program->window_visible(pin_window); }, 10000)) << pinned.dump();

    // Closing: no session, and its frame is gone from the resource server.
    program->eval("main", invoke_script("close_photo_editor", "{}"));
    // The window goes some time after the command's reply, so its end is awaited before the
    // session and the frame are checked.
    EXPECT_TRUE(Program::wait_until([&] { return program->window("photo-editor").is_null(); }, 10000));
    EXPECT_EQ(session(), Json(nullptr));
    // Fetched from the main window because the editor's page no longer exists.
    EXPECT_EQ(program->eval("main", "return (await fetch('corvane://localhost/frame/" + frame_id + "')).status"), Json(404));
}

// Clicks the page's button whose text is `text` (within `scope`); false when there is none.
std::string click_script(const std::string& text, const std::string& scope = "document") {
    // A disabled button also gives false, so callers can poll this until the button becomes
    // usable, and it is clicked just once. The scope is pasted in as a script expression and must
    // name an element that exists. The text must match the button's whole trimmed text, not a part
    // of it.
    return "const b = [..." + scope + ".querySelectorAll('button')].find((b) => b.textContent.trim() === " + Json(text).dump() +
           "); if (!b || b.disabled) return false; b.click(); return true;";
}

// A drag on the editor's canvas between two points in output pixels of an unframed picture.
std::string canvas_drag_script(int output_width, int output_height, int x0, int y0, int x1, int y1) {
    // Two frames first, so that the preview of the panel just opened has been laid out.
    return "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
           "const c = document.querySelector('canvas.pe-canvas'); const r = c.getBoundingClientRect();"
           "const at = (x, y) => ({ clientX: r.left + (x + 0.5) / " + std::to_string(output_width) + " * r.width,"
           " clientY: r.top + (y + 0.5) / " + std::to_string(output_height) + " * r.height, button: 0, buttons: 1, bubbles: true, pointerId: 1 });"
           "c.dispatchEvent(new PointerEvent('pointerdown', at(" + std::to_string(x0) + ", " + std::to_string(y0) + ")));"
           "for (let k = 1; k <= 8; k++) c.dispatchEvent(new PointerEvent('pointermove', at(" + std::to_string(x0) + " + (" +
           std::to_string(x1 - x0) + ") * k / 8, " + std::to_string(y0) + " + (" + std::to_string(y1 - y0) + ") * k / 8)));"
           "c.dispatchEvent(new PointerEvent('pointerup', at(" + std::to_string(x1) + ", " + std::to_string(y1) + ")));"
           "await new Promise((r) => requestAnimationFrame(() => r(null))); return true;";
}

// The columns (or rows) where a line of pixels changes colour.
std::vector<int> colour_changes(const RgbaFrame& f, int fixed, int from, int to, bool along_x) {
    // Each position is the first pixel of a new colour: colours A A B B with from 0 and to 3 give
    // {2}. The pixel at `to` is read as well, so `to` must still lie inside the frame.
    std::vector<int> at;
    // Pixels are RGBA in rows without padding, so the offset is (y * width + x) * 4. All four
    // channels count, alpha included.
    auto px = [&](int v) {
        const std::size_t x = std::size_t(along_x ? v : fixed), y = std::size_t(along_x ? fixed : v);
        const auto* p = f.pixels.data() + (y * f.width + x) * 4;
        return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    for (int v = from; v < to; ++v)
        if (px(v) != px(v + 1)) at.push_back(v + 1);
    return at;
}

TEST_F(PhotoEditorE2e, ATurnedPictureCroppedTo16By9WithAMosaicIsSavedAsWebPWithUniformBlocks) {
    // A folder of its own, because the fixture's folder already has an orient6.jpg with other
    // content.
    const fs::path road = folder / "road";
    fs::create_directories(road);
    // A gradient, so that a mosaic block shows as one colour where the picture had many.
    run_command("convert -size 300x200 -define gradient:angle=30 gradient:'#ff2000'-'#0040ff' -quality 95 '" + (road / "orient6.jpg").string() + "'");
    // The stored 300 x 200 picture is shown as 200 x 300, so the right turn below brings it back
    // to landscape.
    run_command("exiftool -q -overwrite_original -Orientation#=6 '" + (road / "orient6.jpg").string() + "'");
    ASSERT_EQ(program->launch_again({"orient6.jpg"}, road, 5s), std::optional<int>(0));
    ASSERT_TRUE(Program::wait_until([&] { return editor_shows("orient6.jpg"); }, 20000)) << session().dump();
    ASSERT_TRUE(program->wait_for_page("photo-editor"));
    auto eval = [&](const std::string& js) { return program->eval("photo-editor", js); };
    // The session is ready before the page has drawn; the panels and the drag need the canvas.
    ASSERT_TRUE(Program::wait_until([&] { return eval("return !!document.querySelector('canvas.pe-canvas')") == Json(true); }, 15000))
        << "the picture never reached the canvas";
    screenshot("photo_editor_panel_adjust");

    ASSERT_EQ(eval(click_script("裁剪变换", "document.querySelector('.pe-rail')")), Json(true));
    ASSERT_EQ(eval(click_script("↻ 右旋 90°")), Json(true));
    ASSERT_EQ(eval(click_script("16:9 宽屏")), Json(true));
    // 200 × 300 as shown, turned to 300 × 200; 16:9 of that is the full width and 169 rows.
    EXPECT_TRUE(Program::wait_until([&] {
        // 300 * 9 / 16 is 168.75, rounded to 169 rows.
        return eval("return document.querySelector('.pe-crop-size')?.textContent ?? null") == Json("300 × 169 px");
    })) << eval("return document.querySelector('.pe-panel').innerText").dump();
    screenshot("photo_editor_panel_crop");

    ASSERT_EQ(eval(click_script("标注打码", "document.querySelector('.pe-rail')")), Json(true));
    ASSERT_EQ(eval(click_script("马赛克")), Json(true));
    // Coordinates are pixels of the 300 x 169 crop, not of the screen. The mosaic spans x 20 to
    // 160 and y 20 to 120, and the pixel checks at the end sample inside those bounds.
    ASSERT_EQ(eval(canvas_drag_script(300, 169, 20, 20, 160, 120)), Json(true));
    EXPECT_TRUE(Program::wait_until([&] {
        // The number on the clear button counts the annotations, so it proves that the drag made
        // exactly one.
        return eval("return [...document.querySelectorAll('button')].some((b) => b.textContent === '清空 (1)')") == Json(true);
    })) << "the drag added no mosaic";
    screenshot("photo_editor_panel_annotate");

    // The frame and the watermark shown, then both taken back with the undo button.
    ASSERT_EQ(eval(click_script("画框水印", "document.querySelector('.pe-rail')")), Json(true));
    // The boxes are looked up anew on each run, after the first tick has taken effect. The script
    // returns how many it found, and the caller expects two.
    const std::string tick_last = "const boxes = document.querySelectorAll('.pe-panel input[type=checkbox]');"
                                  "boxes[boxes.length - 1].click(); return boxes.length;";
    ASSERT_EQ(eval("document.querySelector('.pe-panel input[type=checkbox]').click(); return true;"), Json(true));
    EXPECT_EQ(eval(tick_last), Json(2));
    screenshot("photo_editor_panel_frame");
    // Two ticks were two steps, so two undos clear both boxes. A third would reach the mosaic,
    // which has to survive for the block check below.
    ASSERT_EQ(eval(click_script("撤销")), Json(true));
    ASSERT_EQ(eval(click_script("撤销")), Json(true));
    EXPECT_EQ(eval("return document.querySelectorAll('.pe-panel input[type=checkbox]:checked').length"), Json(0));
    ASSERT_EQ(eval(click_script("保存导出", "document.querySelector('.pe-rail')")), Json(true));
    // Found by its strong element, since click_script compares a button's whole text.
    ASSERT_EQ(eval("const b = [...document.querySelectorAll('.pe-format')].find((b) => b.querySelector('strong')?.textContent === 'WebP');"
                   "if (!b) return false; b.click(); return true;"), Json(true));
    screenshot("photo_editor_panel_export");
    ASSERT_EQ(eval(click_script("快捷保存到默认图片目录")), Json(true));

    // The match results below point into this string, so it must stay alive as long as they are
    // used.
    const std::string toast = saved_toast();
    screenshot("photo_editor_saved_toast");
    std::smatch m;
    // The first group is the size in KB with one decimal, the second the absolute path, which
    // leads to the saved file.
    ASSERT_TRUE(std::regex_search(toast, m, std::regex(R"(300×169 \((\d+\.\d) KB\) · (/\S.*\.webp))"))) << toast;
    const fs::path saved = m[2].str();
    EXPECT_EQ(saved.parent_path(), program->data_root() / "images");
    char kb[32];
    // Formatted the way the toast does it, with 1024 bytes to the KB: a file of 2560 bytes reads
    // 2.5. Comparing texts avoids a tolerance for rounding.
    std::snprintf(kb, sizeof kb, "%.1f", double(fs::file_size(saved)) / 1024.0);
    EXPECT_EQ(m[1].str(), kb);

    auto back = platform::read_own_image_file(saved);
    ASSERT_TRUE(back) << back.error().text();
    ASSERT_EQ(back->frame.width, 300u);
    ASSERT_EQ(back->frame.height, 169u);
    // Inside the mosaic the colour changes every 14 pixels along both axes, and never between.
    for (int y : {30, 60, 100}) {
        // The range stays inside the mosaic's 20 to 160, so its outer edges are not counted. The
        // 134 columns hold at least nine block borders; five are demanded. Colours are compared
        // exactly, so a single pixel changed by compression would add a border and break the
        // spacing of 14.
        auto changes = colour_changes(back->frame, y, 22, 156, true);
        ASSERT_GE(changes.size(), 5u) << "row " << y;
        for (std::size_t i = 1; i < changes.size(); ++i) EXPECT_EQ(changes[i] - changes[i - 1], 14) << "row " << y;
    }
    for (int x : {40, 100, 150}) {
        // The same along a column: 22 to 116 lies within the mosaic's rows 20 to 120 and holds at
        // least six borders, of which three are demanded.
        auto changes = colour_changes(back->frame, x, 22, 116, false);
        ASSERT_GE(changes.size(), 3u) << "column " << x;
        for (std::size_t i = 1; i < changes.size(); ++i) EXPECT_EQ(changes[i] - changes[i - 1], 14) << "column " << x;
    }
    // Outside it the gradient goes on changing pixel by pixel.
    EXPECT_GT(colour_changes(back->frame, 150, 170, 298, true).size(), 30u);

    EXPECT_TRUE(first_history_title_becomes("照片精修 · orient6.jpg"));
}

// "上传云盘 / NAS 图床并复制链接" sends the edited picture to a NAS (lighttpd's WebDAV on 127.0.0.1),
// copies its Markdown link and files the picture in history under the opened file's name.
TEST_F(PhotoEditorE2e, TheUploadButtonSendsThePictureToTheNasAndFilesIt) {
    // Lives to the end of the test, since the upload goes to it and its folder is read afterwards.
    const testpeer::ScratchWebdav nas;
    ASSERT_GT(nas.pid, 0) << "lighttpd did not start";
    // The target is configured before the editor opens. The dumped JSON also serves as the
    // script's argument object.
    const Json target = program->eval("main", invoke_script("save_image_upload_config",
        Json{{"config", {{"enabled", true}, {"provider", "webdav"}, {"endpoint", nas.endpoint()}}}}.dump()));
    ASSERT_TRUE(target.contains("ok")) << target.dump();
    ASSERT_EQ(program->launch_again({(folder / "B.png").string()}, folder, 5s), std::optional<int>(0));
    ASSERT_TRUE(Program::wait_until([&] { return editor_shows("B.png"); }, 20000));
    ASSERT_TRUE(program->wait_for_page("photo-editor"));
    auto eval = [&](const std::string& js) { return program->eval("photo-editor", js); };
    ASSERT_TRUE(Program::wait_until([&] { return eval("return !!document.querySelector('canvas.pe-canvas')") == Json(true); }, 15000));
    ASSERT_EQ(eval(click_script("保存导出", "document.querySelector('.pe-rail')")), Json(true));
    // Polled because the button may be missing or disabled at first. The wait ends with the first
    // successful click, so the picture is sent once, and the folder is checked for exactly one
    // file.
    ASSERT_TRUE(Program::wait_until([&] { return eval(click_script("上传云盘 / NAS 图床并复制链接")) == Json(true); }, 10000));
    Json status;
    ASSERT_TRUE(Program::wait_until([&] {
        status = eval("return document.querySelector('.pe-status')?.textContent ?? ''");
        return status.get<std::string>().starts_with("已上传并复制外链：");
    }, 15000)) << status.dump();
    std::vector<fs::path> stored;
    for (const auto& e : fs::directory_iterator(nas.served() / "corvane")) stored.push_back(e.path());
    ASSERT_EQ(stored.size(), 1u);
    // The program picks the file name, so the expected link is built from the name found on the
    // server.
    const std::string url = nas.endpoint() + "/corvane/" + stored[0].filename().string();
    EXPECT_EQ(status, "已上传并复制外链：" + url);
    EXPECT_TRUE(stored[0].filename().string().starts_with("Corvane_Photo_")) << stored[0];
    auto back = platform::read_own_image_file(stored[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frame.width, 8u);
    EXPECT_EQ(back->frame.height, 6u);
    // The clipboard gets the link in Markdown form, while the status line shows it bare.
    EXPECT_EQ(run_command("timeout 10 xclip -o -selection clipboard"), "![Photo](" + url + ")");
    EXPECT_TRUE(first_history_title_becomes("照片上传 · B.png"));
    screenshot("photo_editor_uploaded");
}

TEST_F(PhotoEditorE2e, SmartRedactionCoversThePhoneNumberAsOneUndoStep) {
    const fs::path photo = folder / "phone.png";
    run_command("convert -size 720x120 xc:white -font Noto-Sans-CJK-SC -pointsize 40 -fill black "
                "-annotate +24+78 '手机 138 1234 5678' '" + photo.string() + "'");
    ASSERT_EQ(program->launch_again({photo.string()}, folder, 5s), std::optional<int>(0));
    ASSERT_TRUE(Program::wait_until([&] { return editor_shows("phone.png"); }, 20000)) << session().dump();
    ASSERT_TRUE(program->wait_for_page("photo-editor"));
    auto eval = [&](const std::string& js) { return program->eval("photo-editor", js); };
    ASSERT_TRUE(Program::wait_until([&] { return eval("return !!document.querySelector('canvas.pe-canvas')") == Json(true); }, 15000));
    // The clear button shows the number of annotations, so the same check serves after the
    // redaction, with 1, and after the undo, with 0.
    auto shows_clear = [&](int n) {
        return eval("return [...document.querySelectorAll('button')].some((b) => b.textContent === '清空 (" +
                    std::to_string(n) + ")')") == Json(true);
    };

    ASSERT_EQ(eval(click_script("标注打码", "document.querySelector('.pe-rail')")), Json(true));
    ASSERT_EQ(eval(click_script("敏感隐私一键智能打码")), Json(true));
    std::string status;
    EXPECT_TRUE(Program::wait_until([&] {
        // The reply is taken as text only if it is a string, so a poll that gets anything else
        // counts as not ready instead of throwing.
        const Json t = eval("return document.querySelector('.pe-status')?.textContent ?? ''");
        status = t.is_string() ? t.get<std::string>() : "";
        // The number in the message must be 1: the phone number's three groups count as one
        // sensitive place, not three. Recognition takes time, hence the long wait.
        return status == "已自动打码 1 处敏感信息（可随时撤销或微调）";
    }, 30000)) << status;
    EXPECT_TRUE(shows_clear(1));
    screenshot("photo_editor_smart_redaction");
    // Closing over the unsaved mosaic asks first and leaves the window open.
    ASSERT_EQ(eval("document.querySelector('button[aria-label=\"关闭\"]').click(); return true"), Json(true));
    EXPECT_TRUE(Program::wait_until([&] { return eval(
        "return [...document.querySelectorAll('button')].some((b) => b.textContent === '放弃未保存的修改？')") == Json(true); }));
    EXPECT_TRUE(program->window_visible("photo-editor"));
    screenshot("photo_editor_discard_question");
    // The attribute is set directly on the page, only for the second picture, and is put back
    // before the test goes on; the stored settings stay as they are.
    eval("document.documentElement.setAttribute('data-theme', 'dark'); return true");
    screenshot("photo_editor_discard_question_dark");
    eval("document.documentElement.setAttribute('data-theme', 'light'); return true");
    // One undo must bring the count from 1 to 0, which is what makes the redaction a single step.
    ASSERT_EQ(eval(click_script("撤销")), Json(true));
    EXPECT_TRUE(Program::wait_until([&] { return shows_clear(0); }));
}

// A picture of a code, drawn by qrencode: the annotate panel's button reads it from the edited
// pixels and puts its text on the clipboard; a picture without one says so.
TEST_F(PhotoEditorE2e, TheQrButtonCopiesTheCodeOfThePictureAndSaysWhenThereIsNone) {
    const std::string link = "https://corvane.example/photo?id=42";
    run_command("qrencode -s 6 -m 4 -o '" + (folder / "code.png").string() + "' '" + link + "'");
    auto eval = [&](const std::string& js) { return program->eval("photo-editor", js); };
    const struct {
        const char* file;
        std::string status;
    } cases[] = {
        {"code.png", "已识别二维码并复制：" + link},
        {"a.png", "当前照片中未检测到二维码"},
    };
    for (const auto& c : cases) {
        // A known text goes in first, so an untouched clipboard can be told from an overwritten
        // one. xclip stays in the background to serve the selection; its output is redirected so
        // that it does not hold the command's pipe open.
        run_command("printf before | xclip -selection clipboard -i >/dev/null 2>&1");
        const Json opened = program->eval("main", invoke_script("open_photo_in_editor", "{ filePath: " + Json((folder / c.file).string()).dump() + " }"));
        ASSERT_TRUE(opened.contains("ok")) << opened.dump();
        ASSERT_TRUE(program->wait_for_page("photo-editor"));
        // From the second case on the editor is already open with the last picture, so the session
        // has to name the new file before anything is clicked.
        ASSERT_TRUE(Program::wait_until([&] { return editor_shows(c.file); }, 15000)) << session().dump();
        ASSERT_TRUE(Program::wait_until([&] {
            return eval("const i = document.querySelector('img.pe-image'); return !!i && i.complete && i.naturalWidth > 0 && "
                        "!!document.querySelector('canvas.pe-canvas')") == Json(true);
        }, 15000)) << c.file;
        ASSERT_TRUE(Program::wait_until([&] { return eval(click_script("标注打码", "document.querySelector('.pe-rail')")) == Json(true); }, 5000));
        ASSERT_TRUE(Program::wait_until([&] { return eval(click_script("离线识别图中二维码")) == Json(true); }, 5000)) << c.file;
        Json status;
        EXPECT_TRUE(Program::wait_until([&] {
            // The line may still show an earlier message, so the wait is for the exact text of
            // this case.
            status = eval("return document.querySelector('.pe-status')?.textContent ?? null");
            return status == Json(c.status);
        }, 15000)) << c.file << ": " << status.dump();
        const std::string clip = run_command("timeout 10 xclip -selection clipboard -o");
        // Only a found code may replace the clipboard: code.png leaves the link there, a.png
        // leaves "before".
        EXPECT_EQ(clip, c.status.starts_with("已识别") ? link : "before") << c.file;
    }
    screenshot("photo_editor_qr_none");
}

// The annotate panel's recognition reads the edited pixels and shows the text in its own window.
TEST_F(PhotoEditorE2e, TheOcrButtonOpensTheResultWindowWithThePicturesText) {
    const fs::path photo = folder / "words.png";
    run_command("convert -size 640x120 xc:white -font DejaVu-Sans -pointsize 48 -fill black "
                "-annotate +24+80 'Corvane 2026' '" + photo.string() + "'");
    const Json opened = program->eval("main", invoke_script("open_photo_in_editor", "{ filePath: " + Json(photo.string()).dump() + " }"));
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    ASSERT_TRUE(program->wait_for_page("photo-editor"));
    ASSERT_TRUE(Program::wait_until([&] { return editor_shows("words.png"); }, 15000)) << session().dump();
    auto eval = [&](const std::string& js) { return program->eval("photo-editor", js); };
    ASSERT_TRUE(Program::wait_until([&] {
        return eval("const i = document.querySelector('img.pe-image'); return !!i && i.complete && i.naturalWidth > 0 && "
                    "!!document.querySelector('canvas.pe-canvas')") == Json(true);
    }, 15000));
    // The panel's buttons appear after its rail button is clicked, so each click is polled in
    // turn.
    ASSERT_TRUE(Program::wait_until([&] { return eval(click_script("标注打码", "document.querySelector('.pe-rail')")) == Json(true); }, 5000));
    ASSERT_TRUE(Program::wait_until([&] { return eval(click_script("离线 OCR 提取文字 / 表格 / 翻译")) == Json(true); }, 5000));
    Json status;
    EXPECT_TRUE(Program::wait_until([&] {
        status = eval("return document.querySelector('.pe-status')?.textContent ?? null");
        return status == Json("离线 OCR 识字完成，已打开结果窗口");
    }, 30000)) << status.dump();
    EXPECT_TRUE(Program::wait_until([&] { return program->window_visible("ocr-result"); }, 10000));
    const Json result = program->eval("main", invoke_script("get_active_ocr_result", "{}"));
    ASSERT_TRUE(result.contains("ok")) << result.dump();
    // Only the digits are looked for, so a slip of the engine in the word beside them does not
    // fail the test.
    EXPECT_NE(result["ok"].value("fullText", "").find("2026"), std::string::npos) << result.dump();
    // 640 is the width of the whole picture, so the recognition got it uncropped and at full size.
    EXPECT_EQ(result["ok"].value("sourceWidth", 0), 640) << result.dump();
}

TEST_F(PhotoEditorE2e, AnSvgShowsWithoutRunningItsScriptsAndOneTooLargeIsRefused) {
    const auto svg = folder / "marker.svg";
    // Two ways for a script to start, each with its own value: 1 from the load handler, 2 from the
    // element. A failure therefore tells which one ran. The capital letters matter because an HTML
    // parser ignores the case of tag names.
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
    // The main window is asked too, as the command that opened the picture came from there.
    EXPECT_EQ(program->eval("main", "return window.__svgRan ?? null"), Json(nullptr));

    // 4 * 1024 * 1024 is 4194304, so this is one byte over the limit. The content is only spaces,
    // yet the message must be about the size, not about a bad SVG.
    std::ofstream(folder / "big.svg") << std::string(4'194'305, ' ');
    const Json big = program->eval("main", invoke_script("open_photo_in_editor", "{ filePath: " + Json((folder / "big.svg").string()).dump() + " }"));
    EXPECT_EQ(big["err"], "SVG 文件体积超过 4 MB 限制，无法在内置编辑器打开") << big.dump();
}

// An SVG opened by a later launch is drawn at its own size (its width and height, else its
// viewBox), shown as any picture and saved with the pixels it draws.
TEST_F(PhotoEditorE2e, AnSvgOpensAtItsOwnSizeAndIsSavedWithItsPixels) {
    const fs::path road = folder / "vector";
    fs::create_directories(road);
    // The size attributes are twice the viewBox, so the expected 600 x 400 can only come from
    // them, not from the viewBox's 300 x 200.
    std::ofstream(road / "drawing.svg") << "<svg xmlns='http://www.w3.org/2000/svg' width='600' height='400' viewBox='0 0 300 200'>"
                                           "<rect width='150' height='200' fill='#c81e1e'/><rect x='150' width='150' height='200' fill='#1e3cc8'/></svg>";
    // Has only a viewBox, so its 320 x 240 must become the size.
    std::ofstream(road / "boxed.svg") << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 320 240'>"
                                         "<rect width='320' height='240' fill='#1e8c3c'/></svg>";
    auto eval = [&](const std::string& js) { return program->eval("photo-editor", js); };
    struct Case {
        const char* name;
        int width, height;
    };
    // drawing.svg comes last on purpose: it stays open after the loop and is the one saved and
    // checked below.
    for (const Case& c : {Case{"boxed.svg", 320, 240}, Case{"drawing.svg", 600, 400}}) {
        ASSERT_EQ(program->launch_again({c.name}, road, 5s), std::optional<int>(0)) << c.name;
        ASSERT_TRUE(Program::wait_until([&] { return editor_shows(c.name); }, 20000)) << session().dump();
        EXPECT_EQ(session()["width"], c.width) << c.name;
        EXPECT_EQ(session()["height"], c.height) << c.name;
        ASSERT_TRUE(program->wait_for_page("photo-editor"));
        // The separator at the end closes the number, so a height of 4000 would not pass for 400.
        const std::string meta = std::string("SVG · ") + std::to_string(c.width) + "×" + std::to_string(c.height) + " · ";
        EXPECT_TRUE(Program::wait_until([&] {
            return eval("return (document.querySelector('.pe-meta')?.textContent ?? '').startsWith(" + Json(meta).dump() + ")") == Json(true);
        }, 15000)) << c.name << ": " << eval("return document.querySelector('.pe-meta')?.textContent ?? null").dump();
    }
    ASSERT_TRUE(Program::wait_until([&] { return eval("return !!document.querySelector('canvas.pe-canvas')") == Json(true); }, 15000));
    screenshot("photo_editor_svg");

    ASSERT_EQ(eval(click_script("保存导出", "document.querySelector('.pe-rail')")), Json(true));
    ASSERT_EQ(eval(click_script("快捷保存到默认图片目录")), Json(true));
    const std::string toast = saved_toast();
    std::smatch m;
    // No format is chosen here, and the picture must come out as a PNG of the SVG's own size.
    ASSERT_TRUE(std::regex_search(toast, m, std::regex(R"(600×400 \(\d+\.\d KB\) · (/\S.*\.png))"))) << toast;
    auto back = platform::read_own_image_file(m[1].str());
    ASSERT_TRUE(back) << back.error().text();
    ASSERT_EQ(back->frame.width, 600u);
    ASSERT_EQ(back->frame.height, 400u);
    // The drawing is scaled by two, so the colours meet at x = 300. Columns 150 and 450 lie in the
    // middle of each half, far from any blended edge pixels.
    EXPECT_EQ(std::vector<std::uint8_t>(back->frame.at(150, 200), back->frame.at(150, 200) + 4),
              (std::vector<std::uint8_t>{0xc8, 0x1e, 0x1e, 255}));
    EXPECT_EQ(std::vector<std::uint8_t>(back->frame.at(450, 200), back->frame.at(450, 200) + 4),
              (std::vector<std::uint8_t>{0x1e, 0x3c, 0xc8, 255}));
}

// An icon holding a 48 x 48 bitmap and a 256 x 256 PNG opens at 256 x 256, whatever the PNG's depth.
TEST_F(PhotoEditorE2e, AnIconOpensAtItsLargestEntry) {
    const fs::path icons = fs::path(CORVANE_SOURCE_DIR) / "corvane-platform/tests/fixtures/icons";
    // An ICO directory keeps each width in one byte and writes 256 as 0, so a plain comparison of
    // those bytes would rank the 48 pixel entry higher.
    for (const char* name : {"icon-bmp48-png256.ico", "icon-bmp48-png256-16bit.ico"}) {
        fs::copy_file(icons / name, folder / name, fs::copy_options::overwrite_existing);
        ASSERT_EQ(program->launch_again({name}, folder, 5s), std::optional<int>(0)) << name;
        ASSERT_TRUE(Program::wait_until([&] { return editor_shows(name); }, 20000)) << session().dump();
        EXPECT_EQ(session()["formatLabel"], "ICO") << name;
        EXPECT_EQ(session()["width"], 256) << name;
        EXPECT_EQ(session()["height"], 256) << name;
    }
}

// Stands outside the fixture because SetUp there starts the program without arguments, and this
// test is about the first launch.
TEST(PhotoEditorStartup, TheImageNamedOnTheCommandLineOpensAfterStart) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    // The image must exist before the program starts, so it cannot live in the program's own
    // directory. The process id keeps runs side by side from sharing a file.
    const fs::path image = fs::temp_directory_path() / ("corvane-startup-" + std::to_string(::getpid()) + ".png");
    run_command("convert -size 12x9 xc:blue '" + image.string() + "'");
    Program program(ProgramOptions{.arguments = {image.string()}, .consent = true});
    // Startup is still going on, so an error reply or a null session counts as not yet, and the
    // limit is longer than for a later launch.
    EXPECT_TRUE(Program::wait_until([&] {
        const Json r = program.eval("main", invoke_script("get_active_photo_editor_session", "{}"));
        return program.window_visible("photo-editor") && r.contains("ok") && r["ok"].is_object() &&
               r["ok"]["sourcePath"] == image.string();
    }, 30000)) << program.log();
    // Reached even when the wait failed, since EXPECT_TRUE, unlike ASSERT_TRUE, does not leave the
    // test.
    fs::remove(image);
}

}  // namespace
}  // namespace corvane::e2e
