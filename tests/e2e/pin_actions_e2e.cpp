// What a user does with pins beyond placing them: the native context menu opened by a right click
// and driven by keys, click-through and its way back, groups that hide their pins and are kept in
// pin_groups.json, and the pixels a pin hands on when copied or saved.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "corvane/platform/image_codec.h"
#include "e2e_x11.h"
#include "qr_fixture.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// One 0xRRGGBB colour per quarter, in the order top left, top right, bottom left, bottom right.
// All four differ, so a wrong turn, a mirrored image or swapped colour channels shows up in a
// pixel comparison.
constexpr std::uint32_t kQuadrant[4] = {0xE53935, 0x43A047, 0x1E88E5, 0xFDD835};

// Builds an opaque RGBA picture of four flat quarters. The halves come from integer division, so
// with an odd size the right or bottom part is one pixel larger.
RgbaFrame quadrants(std::uint32_t w, std::uint32_t h) {
    // The cast comes first so that the product is computed in size_t, not in 32 bits.
    RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // The row adds 2 and the column adds 1 to the index. In a 40 x 20 picture the pixel
            // (25, 4) gives 0 + 1, the top right colour 0x43A047.
            const std::uint32_t c = kQuadrant[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
            std::uint8_t* p = f.at(x, y);
            // The narrowing casts keep the low byte: 0xE53935 >> 8 is 0xE539, which becomes 0x39,
            // the green part.
            p[0] = std::uint8_t(c >> 16), p[1] = std::uint8_t(c >> 8), p[2] = std::uint8_t(c), p[3] = 255;
        }
    return f;
}

// The 90° clockwise turn, written out independently of the program's renderer.
RgbaFrame turned_clockwise(const RgbaFrame& src) {
    // Width and height trade places while the byte count stays the same, so the buffer can be
    // sized from the source.
    RgbaFrame out{src.height, src.width, std::vector<std::uint8_t>(src.pixels.size())};
    // A source pixel (x, y) lands at (height - 1 - y, x). For a 40 x 20 source, (0, 0) goes to
    // (19, 0), the new top right corner, and (0, 19) goes to (0, 0), so the bottom left colour
    // ends up top left.
    for (std::uint32_t y = 0; y < src.height; ++y)
        for (std::uint32_t x = 0; x < src.width; ++x) std::memcpy(out.at(src.height - 1 - y, x), src.at(x, y), 4);
    return out;
}

// Gives each test its own program and holds the X11 input lock for as long as that program object
// exists. Tests act in two ways: through commands sent from the main page, and through real
// pointer and key events made with xdotool.
class PinActions : public ::testing::Test {
protected:
    // A skip or a fatal failure here keeps the test body from running, so the helpers and tests
    // use program without checking it for null.
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        input = std::make_unique<X11InputLock>();
        // The pointer is parked before the program starts. At x = 2600 it lies on the RIGHT
        // monitor, which spans 1920 to 3840, and the pins are expected to open there.
        run_command("xdotool mousemove 2600 500");
        // The tests lean on these settings: the png export format decides the extension given to a
        // name of another format, and the images folder is searched for .png files.
        program = std::make_unique<Program>(ProgramOptions{.consent = true,
                                                           .settings = Json{{"defaultPinOpacity", 1.0}, {"exportFormat", "png"}, {"onboardingCompleted", true}}});
        ASSERT_TRUE(program->wait_for_page("main"));
    }

    // Runs one command from the main page and returns its reply, which carries either "ok" or
    // "err". The args text is pasted into a script as a JavaScript object literal, which is why
    // unquoted keys and single quotes work.
    Json invoke(const std::string& name, const std::string& args = "{}") {
        return program->eval("main", invoke_script(name, args));
    }

    // Pins the image and returns its metadata once the page shows it. Failures are EXPECTs because
    // ASSERT cannot be used in a function that returns a value; callers therefore assert that the
    // result is an object before they use its ids.
    Json pin_image(const RgbaFrame& image) {
        const Json meta = pin_picture(*program, image);
        EXPECT_TRUE(meta.is_object() && meta.contains("windowLabel")) << meta.dump();
        if (meta.is_object() && meta.contains("windowLabel")) {
            // Its keys and menu act once the page shows the pin, a moment after its script is there.
            EXPECT_TRUE(Program::wait_until([&] {
                return program->eval(meta["windowLabel"], "return !!document.querySelector('.cv-pin-content')") == Json(true);
            }, 15000));
        }
        return meta;
    }

    // Leads from the pin's window label to its X window id, so that position and mapping can be
    // checked at the X server instead of through the page.
    std::uint64_t xid_of(const Json& meta) { return program->window(meta["windowLabel"])["xid"].get<std::uint64_t>(); }

    // Reads the record afresh from the program; the metadata kept from pin_image is a snapshot and
    // does not follow later changes. Where the reply has no "ok" the result is null, which equals
    // no expected value, so polling simply goes on.
    Json meta_of(const Json& meta) { return invoke("get_pin_meta", "{pinId: '" + std::string(meta["pinId"]) + "'}")["ok"]; }

    // Members are destroyed in reverse order, so program goes first and the input lock is released
    // only after it. Keep this order.
    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<Program> program;
};

TEST_F(PinActions, RightClickOpensTheNativeMenuAndItsChoiceTurnsOnlyThatPin) {
    const Json first = pin_image(quadrants(400, 300));
    const Json second = pin_image(quadrants(400, 300));
    ASSERT_TRUE(first.is_object() && second.is_object());
    // The listener has to be in place before the menu opens, since it only records events sent
    // from then on. The list later shows how many actions were sent, and for which pin.
    ASSERT_EQ(program->eval("main", "window.__ctx = []; window.__CORVANE__.listen('pin-context-action', (e) => window.__ctx.push(e.payload)); return true;"),
              Json(true));

    const XGeometry g = x_geometry(xid_of(first));
    ASSERT_GE(g.x, 1920) << "the pins are expected on RIGHT, under the pointer";
    // The second pin cascades 28 px further, so a point near the first one's top-left is its own.
    const int px = g.x + 10, py = g.y + 10;
    run_command("xdotool mousemove " + std::to_string(px) + " " + std::to_string(py) + " sleep 0.3 click 3");
    std::optional<XGeometry> menu;
    ASSERT_TRUE(Program::wait_until([&] { return (menu = shown_menu_geometry()).has_value(); }, 10000))
        << "no popup window appeared";
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the menu painted
    // The geometry is read again after the pause, so the position check uses the settled menu and
    // not the first size seen while it was opening.
    menu = shown_menu_geometry();
    ASSERT_TRUE(menu);
    // At the pointer, on the pointer's monitor (RIGHT).
    EXPECT_TRUE(menu_at_pointer(*menu, 1920, 3840, px, py))
        << "menu at " << menu->x << "," << menu->y << " " << menu->width << "x" << menu->height << ", pointer " << px << "," << py;
    screenshot("pin-context-menu");
    // Down to "顺时针旋转 90° (R)", the ninth item (separators are skipped), and choose it.
    std::string keys = "xdotool";
    // The first Down selects the first item, so the ninth press lands on the ninth. Adding or
    // removing an item above the rotation entry changes this count.
    for (int i = 0; i < 9; ++i) keys += " key --delay 80 Down";
    run_command(keys + " key Return");

    // The choice is carried out asynchronously, so the record is polled until the turn appears.
    // Only after that is it meaningful to count the recorded actions and to check that the second
    // pin is still at 0.
    ASSERT_TRUE(Program::wait_until([&] { return meta_of(first)["rotationDeg"] == 90; }, 10000))
        << "the pin did not turn; actions: " << program->eval("main", "return window.__ctx").dump();
    const Json actions = program->eval("main", "return window.__ctx");
    ASSERT_EQ(actions.size(), 1u) << actions.dump();
    EXPECT_EQ(actions[0]["pinId"], first["pinId"]);
    EXPECT_EQ(actions[0]["action"], "rotate_cw");
    EXPECT_EQ(meta_of(second)["rotationDeg"], 0) << "the other pin turned too";

    EXPECT_EQ(invoke("show_pin_context_menu", "{pinId: 'pin_none'}")["err"], "未找到目标贴图");
}

TEST_F(PinActions, CopyAndSaveHandOnThePixelsAsThePinShowsThem) {
    const RgbaFrame source = quadrants(40, 20);
    const Json meta = pin_image(source);
    ASSERT_TRUE(meta.is_object());
    const std::string id = meta["pinId"];
    // The turn is set by command here, since the menu's part in it has its own test. The 40 x 20
    // source must come out as 20 x 40 from now on.
    ASSERT_TRUE(invoke("update_pin_transform", "{pinId: '" + id + "', rotationDeg: 90}").contains("ok"));

    ASSERT_EQ(invoke("copy_pin_image", "{pinId: '" + id + "'}")["ok"], Json());
    const fs::path copied = program->dir() / "copied.png";
    // Another process reads the clipboard, as a receiving application would. The timeout keeps a
    // clipboard owner that never answers from hanging the test, and the quotes let the path
    // contain spaces.
    run_command("timeout 10 xclip -selection clipboard -o -t image/png > '" + copied.string() + "' 2>/dev/null");
    auto got = platform::load_own_image_file(copied);
    ASSERT_TRUE(got) << "the clipboard holds no PNG";
    const RgbaFrame want = turned_clockwise(source);
    EXPECT_EQ(got->width, want.width);
    EXPECT_EQ(got->height, want.height);
    // PNG is lossless, so the bytes can be compared exactly; for the JPEG below only the size is
    // checked.
    EXPECT_EQ(got->pixels, want.pixels) << "the copy is not the turned image";

    const fs::path out = program->dir() / "out";
    fs::create_directories(out);
    // Dumping the path through Json turns it into a quoted and escaped string literal for the
    // script. The upper-case extension must select JPEG even though the export format is png.
    const Json jpg = invoke("save_pin_image", "{pinId: '" + id + "', targetPath: " + Json((out / "pin.JPG").string()).dump() + ", beautify: null}");
    ASSERT_EQ(jpg["ok"], (out / "pin.JPG").string()) << jpg.dump();
    // A JPEG begins with the bytes FF D8 FF, so this tests the content written, not just the file
    // name.
    const std::string bytes = read_text_file(out / "pin.JPG");
    EXPECT_TRUE(bytes.starts_with("\xFF\xD8\xFF")) << "not a JPEG";
    auto saved = platform::load_own_image_file(out / "pin.JPG");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width, 20u);
    EXPECT_EQ(saved->height, 40u);

    // A name of another format gets the export format's extension, and the path written comes back.
    const Json bmp = invoke("save_pin_image", "{pinId: '" + id + "', targetPath: " + Json((out / "pin.bmp").string()).dump() + "}");
    // The extension is appended, not exchanged: pin.bmp becomes pin.bmp.png. Callers must use the
    // returned path, because nothing exists under the name they asked for.
    ASSERT_EQ(bmp["ok"], (out / "pin.bmp.png").string()) << bmp.dump();
    EXPECT_TRUE(read_text_file(out / "pin.bmp.png").starts_with("\x89PNG"));
    EXPECT_FALSE(fs::exists(out / "pin.bmp"));

    // "一键美化保存": the turned 20 x 40 picture on the default canvas, title bar 20 rows high.
    const fs::path nice = out / "pin_beautify.png";
    const Json beautified = invoke("save_pin_image", "{pinId: '" + id + "', targetPath: " + Json(nice.string()).dump() + ", beautify: {enabled: true}}");
    ASSERT_EQ(beautified["ok"], nice.string()) << beautified.dump();
    auto rendered = platform::load_own_image_file(nice);
    ASSERT_TRUE(rendered);
    // The canvas adds 96 in both directions and the title bar adds to the height only: 20 + 96 =
    // 116 wide and 40 + 20 + 96 = 156 high.
    EXPECT_EQ(rendered->width, 20u + 96);
    EXPECT_EQ(rendered->height, 40u + 20 + 96);
    // A beautify object that is present but not enabled must act like none at all, leaving the
    // width at 20.
    const Json plain = invoke("save_pin_image", "{pinId: '" + id + "', targetPath: " + Json((out / "pin_plain.png").string()).dump() + ", beautify: {enabled: false}}");
    ASSERT_TRUE(plain.contains("ok")) << plain.dump();
    EXPECT_EQ(platform::load_own_image_file(out / "pin_plain.png")->width, 20u);
    // The pin's turned image is recognised and its result window opens; it is closed again so it
    // covers nothing the next tests click.
    const Json read = invoke("ocr_pin_image", "{pinId: '" + id + "'}");
    ASSERT_TRUE(read.contains("ok")) << read.dump();
    EXPECT_TRUE(read["ok"].contains("fullText")) << read.dump();
    // The two fallbacks differ on purpose, so a sourceFrameId absent from both replies compares ""
    // with "x" and fails.
    EXPECT_EQ(invoke("get_active_ocr_result", "{}")["ok"].value("sourceFrameId", ""), read["ok"].value("sourceFrameId", "x"));
    invoke("close_ocr_result_window", "{}");
    // A pin without a code still gives a result, which becomes the active one; a pin of a code reads it.
    const Json none = invoke("scan_qr_on_pin", "{pinId: '" + id + "'}");
    ASSERT_TRUE(none.contains("ok")) << none.dump();
    // Finding nothing is not an error: the reply is still "ok", with an empty list and a message
    // for the user.
    EXPECT_EQ(none["ok"]["items"], Json::array());
    EXPECT_EQ(none["ok"]["errorMessage"], "选区内未检测到有效二维码");
    EXPECT_EQ(unordered(invoke("get_active_qr_result", "{}")["ok"]), unordered(none["ok"]));
    const auto code = corvane::testing::qr_row({"https://corvane.example/pin"});
    const Json qr_pin = pin_image(RgbaFrame{code.width, code.height, code.rgba});
    const Json found = invoke("scan_qr_on_pin", "{pinId: '" + qr_pin["pinId"].get<std::string>() + "'}");
    ASSERT_TRUE(found.contains("ok")) << found.dump();
    ASSERT_EQ(found["ok"]["items"].size(), 1u) << found.dump();
    EXPECT_EQ(found["ok"]["items"][0]["safeHttpUrl"], "https://corvane.example/pin");
    EXPECT_EQ(unordered(invoke("get_active_qr_result", "{}")["ok"]), unordered(found["ok"]));
    // Q on the pin's own page scans it and lists the code over the image.
    const std::string label = qr_pin["windowLabel"];
    // The key event is dispatched inside the page, so this step does not depend on which window
    // has the X focus.
    program->eval(label, "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'q'})); return true");
    // With a list of selectors querySelectorAll returns the elements in document order, not in
    // selector order. The expected array therefore also fixes the layout: heading with the count,
    // then the text, then the two buttons.
    const std::string card = "return [...document.querySelectorAll('.cv-pin-qr-head span, .cv-pin-qr-text, .cv-pin-qr-actions button')]"
                             ".map(e => e.textContent)";
    ASSERT_TRUE(Program::wait_until(
        [&] { return program->eval(label, card) == Json::array({"二维码 (1)", "网页链接", "复制", "打开 ↗"}); }, 10000))
        << program->eval(label, card).dump();
    screenshot("pin-qr-card");
    EXPECT_EQ(invoke("copy_pin_image", "{pinId: 'pin_none'}")["err"], "未找到目标贴图");
}

// The pin's own Ctrl+S: the save dialog picks the file unless the settings save straight into the
// images folder, and what is written is the pin's turned image.
TEST_F(PinActions, SavingFromThePinAsksWhereUnlessItSavesIntoTheImagesFolder) {
    // Reads the whole settings object, changes one field and writes everything back, so the other
    // settings keep their values.
    const auto set_auto_save = [&](bool on) {
        const Json settings = invoke("get_app_settings");
        ASSERT_TRUE(settings.contains("ok")) << settings.dump();
        Json changed = settings["ok"];
        changed["autoSaveToDownloadDir"] = on;
        ASSERT_TRUE(invoke("save_app_settings", "{settings: " + changed.dump() + "}").contains("ok"));
    };
    // Prints the id of the first visible window titled exactly "保存文件", or nothing. The same string
    // thus answers whether a dialog is open and which window to activate.
    const auto dialog_shown = [] {
        return run_command("xdotool search --onlyvisible --name '^保存文件$' 2>/dev/null | head -1");
    };
    const RgbaFrame source = quadrants(80, 60);
    const RgbaFrame want = turned_clockwise(source);
    const Json meta = pin_image(source);
    ASSERT_TRUE(meta.is_object());
    const std::string id = meta["pinId"];
    ASSERT_TRUE(invoke("update_pin_transform", "{pinId: '" + id + "', rotationDeg: 90}").contains("ok"));
    const std::string xid = std::to_string(xid_of(meta));

    set_auto_save(false);
    const fs::path target = program->dir() / "chosen" / "贴图.png";
    // The folder is created beforehand, so the dialog is given a path whose parent exists.
    fs::create_directories(target.parent_path());
    // Activation waits until the window is active, because xdotool sends the keys to whichever
    // window has the focus.
    run_command("xdotool windowactivate --sync " + xid + " 2>/dev/null; sleep 0.3; xdotool key ctrl+s");
    std::string dialog;
    ASSERT_TRUE(Program::wait_until([&] { return !(dialog = dialog_shown()).empty(); }, 15000)) << "no save dialog";
    run_command("xdotool windowactivate --sync " + dialog + " 2>/dev/null; sleep 0.3");
    // Pasted rather than typed, so no character depends on the keymap.
    ASSERT_TRUE(put_clipboard_text(target.string()));
    // Selecting everything first makes the pasted path replace whatever name the dialog had filled
    // in.
    run_command("xdotool key ctrl+a && sleep 0.1 && xdotool key ctrl+v && sleep 0.3 && xdotool key Return");
    // A file can exist before its bytes are written, so an empty one does not count as saved yet.
    ASSERT_TRUE(Program::wait_until([&] { return fs::exists(target) && fs::file_size(target) > 0; }, 10000))
        << "nothing written at " << target;
    auto chosen = platform::load_own_image_file(target);
    ASSERT_TRUE(chosen) << chosen.error().text();
    EXPECT_EQ(chosen->width, want.width);
    EXPECT_EQ(chosen->height, want.height);
    EXPECT_EQ(chosen->pixels, want.pixels) << "the saved file is not the pin's turned image";

    // Saving straight into the images folder: no dialog, a new file named for a pin.
    ASSERT_TRUE(Program::wait_until([&] { return dialog_shown().empty(); }, 10000));
    set_auto_save(true);
    // Collects the .png files with "Pin" in their name anywhere below the data root. Comparing two
    // such sets finds the new file without knowing its name or folder.
    const auto pin_files = [&] {
        std::set<fs::path> found;
        for (const auto& e : fs::recursive_directory_iterator(program->data_root()))
            if (e.path().filename().string().find("Pin") != std::string::npos && e.path().extension() == ".png")
                found.insert(e.path());
        return found;
    };
    // Must be taken before the key press; otherwise the new file could already be in it and the
    // wait would never see the set grow.
    const auto before = pin_files();
    run_command("xdotool windowactivate --sync " + xid + " 2>/dev/null; sleep 0.3; xdotool key ctrl+s");
    std::set<fs::path> after;
    ASSERT_TRUE(Program::wait_until([&] { return (after = pin_files()).size() > before.size(); }, 10000))
        << "nothing saved into the images folder under " << program->data_root();
    // The first dialog was seen to close before the setting changed, so a dialog found here would
    // be a new one.
    EXPECT_EQ(dialog_shown(), "") << "a dialog asked although the settings save straight away";
    // Files already there are passed over; what was added has to hold the turned pixels.
    for (const auto& file : after) {
        if (before.contains(file)) continue;
        auto saved = platform::load_own_image_file(file);
        ASSERT_TRUE(saved) << file;
        EXPECT_EQ(saved->pixels, want.pixels) << file;
    }
}

TEST_F(PinActions, ClickThroughIsKeptInTheRecordAndEndedForAllAtOnce) {
    const Json a = pin_image(quadrants(300, 200));
    const Json b = pin_image(quadrants(300, 200));
    ASSERT_TRUE(a.is_object() && b.is_object());
    // The command answers with the updated record, so the change can be checked at once; the badge
    // on the page follows later and is polled.
    const Json on = invoke("set_pin_click_through", "{pinId: '" + std::string(a["pinId"]) + "', enabled: true}");
    ASSERT_TRUE(on.contains("ok")) << on.dump();
    EXPECT_EQ(on["ok"]["clickThrough"], true);
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval(a["windowLabel"], "return document.body.innerText.includes('穿透中')") == Json(true);
    }, 10000)) << "the pin shows no click-through badge";
    screenshot("pin-click-through-badge");

    // A click on the pin goes to what lies below: the pin's page never sees it.
    ASSERT_EQ(program->eval(a["windowLabel"], "window.__downs = 0; document.addEventListener('mousedown', () => window.__downs++, true); return true;"), Json(true));
    // Eight pixels in is clear of the second pin, which is offset by 28 px. This matters for the
    // later click, which has to reach this pin and not the one cascaded over it.
    const XGeometry g = x_geometry(xid_of(a));
    run_command("xdotool mousemove " + std::to_string(g.x + 8) + " " + std::to_string(g.y + 8) + " sleep 0.2 click 1 sleep 0.3");
    EXPECT_EQ(program->eval(a["windowLabel"], "return window.__downs"), Json(0)) << "the click reached the pin";

    // The global key ends it.
    ASSERT_TRUE(Program::wait_until([&] { return program->hotkey_registered("toggle_click_through"); }, 20000));
    // Sent only after the hotkey is reported as registered, since an earlier press would be lost.
    run_command("xdotool key ctrl+shift+t");
    ASSERT_TRUE(Program::wait_until([&] { return meta_of(a)["clickThrough"] == false; }, 10000)) << "Ctrl+Shift+T left click-through on";
    run_command("xdotool mousemove " + std::to_string(g.x + 8) + " " + std::to_string(g.y + 8) + " sleep 0.2 click 1 sleep 0.3");
    // The same counter that had to stay at 0 must now reach exactly 1. That also proves the
    // listener works, so the earlier 0 was not just a dead handler.
    EXPECT_TRUE(Program::wait_until([&] { return program->eval(a["windowLabel"], "return window.__downs") == Json(1); }, 5000))
        << "the pin takes no clicks after click-through ended";

    // And so does the pins tab's button, which says how many pins came back.
    ASSERT_TRUE(invoke("set_pin_click_through", "{pinId: '" + std::string(b["pinId"]) + "', enabled: true}").contains("ok"));
    // Goes through the tab as a user would: open it, wait for the button, wait until the page
    // counts one pin, click, then wait for the message. Each loop waits at most 50 x 100 ms, about
    // 5 s. Waiting for the count matters because the message depends on it. A missing tab returns
    // a string, which makes the failed comparison tell its own cause.
    const Json clicked = program->eval("main", R"JS(
        const find = (text) => [...document.querySelectorAll("button, a, [role=button], li, div")].find((e) => e.textContent.trim() === text);
        const tab = [...document.querySelectorAll("button")].find((e) => e.textContent.includes("贴图管理"));
        if (!tab) return "no tab";
        tab.click();
        for (let i = 0; i < 50 && !find("解除全部鼠标穿透"); i++) await new Promise((r) => setTimeout(r, 100));
        for (let i = 0; i < 50 && !document.body.innerText.includes("当前有 1 张贴图处于「鼠标穿透」状态"); i++) await new Promise((r) => setTimeout(r, 100));
        find("解除全部鼠标穿透").click();
        for (let i = 0; i < 50 && !document.body.innerText.includes("已恢复 1 张贴图的鼠标交互"); i++) await new Promise((r) => setTimeout(r, 100));
        return document.body.innerText.includes("已恢复 1 张贴图的鼠标交互");
    )JS");
    EXPECT_EQ(clicked, Json(true));
    EXPECT_EQ(meta_of(b)["clickThrough"], false);
    screenshot("pins-tab");
    // With no pin left in click-through the command still succeeds and reports 0.
    EXPECT_EQ(invoke("clear_all_pin_click_through")["ok"], 0);
    EXPECT_EQ(invoke("set_pin_click_through", "{pinId: 'pin_none', enabled: true}")["err"], "未找到目标贴图窗口");
}

// A tap on a pin (a press of a few milliseconds, as a touchpad gives) leaves it where it was; a press
// held while the pointer moves carries it along.
TEST_F(PinActions, ATapLeavesThePinInPlaceAndAHeldPressMovesIt) {
    const Json pin = pin_image(quadrants(300, 200));
    ASSERT_TRUE(pin.is_object());
    const std::uint64_t xid = xid_of(pin);
    const XGeometry before = x_geometry(xid);
    const auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
    // The click presses and releases at once, then the pointer travels far away in two steps. A
    // drag wrongly started by the tap would still be running and would pull the pin along.
    run_command("xdotool mousemove " + at(before.x + 150, before.y + 100) + " sleep 0.3 click 1 sleep 0.5 mousemove " +
                at(before.x + 150 - 400, before.y + 100 + 250) + " sleep 0.3 mousemove " + at(before.x - 300, before.y + 400) + " sleep 0.5");
    const XGeometry tapped = x_geometry(xid);
    EXPECT_EQ(std::pair(tapped.x, tapped.y), std::pair(before.x, before.y)) << "the pin followed the pointer after a tap";

    // The press at (150, 100) is held for a moment, then moved through (200, 130) to (250, 160),
    // relative to the pin's old corner. The pin should travel by the difference, 100 right and 60
    // down.
    run_command("xdotool mousemove " + at(before.x + 150, before.y + 100) + " sleep 0.3 mousedown 1 sleep 0.4 mousemove " +
                at(before.x + 200, before.y + 130) + " sleep 0.2 mousemove " + at(before.x + 250, before.y + 160) +
                " sleep 0.4 mouseup 1 sleep 0.3");
    EXPECT_TRUE(Program::wait_until([&] {
        const XGeometry moved = x_geometry(xid);
        // A few pixels of slack are allowed for a drag, whereas the tap above must leave the
        // position exactly unchanged.
        return std::abs(moved.x - (before.x + 100)) <= 4 && std::abs(moved.y - (before.y + 60)) <= 4;
    }, 3000)) << "a held press did not carry the pin: it is at " << x_geometry(xid).x << "," << x_geometry(xid).y;
}

TEST_F(PinActions, GroupsHideTheirPinsAndAreKeptOnDisk) {
    const Json listed = invoke("list_pin_groups");
    // A new program starts with one group, the default one, so a created group takes index 1 in
    // the checks below.
    ASSERT_EQ(listed["ok"].size(), 1u);
    EXPECT_EQ(unordered(listed["ok"][0]), unordered(Json{{"id", "default"}, {"name", "默认分组"}, {"visible", true}, {"createdAt", 0}}));
    // The name is trimmed before it is tested for emptiness, so blanks alone are refused; the next
    // call shows the same trimming on a valid name.
    EXPECT_EQ(invoke("create_pin_group", "{name: '   '}")["err"], "分组名称不能为空");

    const Json group = invoke("create_pin_group", "{name: '  设计稿 '}");
    ASSERT_TRUE(group.contains("ok")) << group.dump();
    EXPECT_EQ(group["ok"]["name"], "设计稿");
    const std::string gid = group["ok"]["id"];
    EXPECT_EQ(gid.size(), 36u);

    const Json pin = pin_image(quadrants(200, 100));
    ASSERT_TRUE(pin.is_object());
    const Json assigned = invoke("assign_pin_to_group", "{pinId: '" + std::string(pin["pinId"]) + "', groupId: '" + gid + "'}");
    EXPECT_EQ(assigned["ok"]["groupId"], gid);
    const std::uint64_t xid = xid_of(pin);
    // The reply is the new visibility, so false means the group is now hidden.
    EXPECT_EQ(invoke("toggle_pin_group_visibility", "{groupId: '" + gid + "'}")["ok"], false);
    EXPECT_TRUE(Program::wait_until([&] { return !x_window_mapped(xid); }, 10000)) << "the hidden group's pin stayed mapped";
    // The file is read directly, because the program's own list would not prove that the state
    // reached the disk.
    const auto stored = nlohmann::json::parse(read_text_file(program->config_dir() / "pin_groups.json"));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1]["id"], gid);
    EXPECT_EQ(stored[1]["visible"], false) << "the hidden state would be lost at restart";
    EXPECT_EQ(invoke("toggle_pin_group_visibility", "{groupId: 'grp_none'}")["err"], "未找到目标分组");

    // A pin_groups.json that cannot be replaced: the change is refused and nothing changes.
    fs::remove(program->config_dir() / "pin_groups.json");
    // A directory that is not empty now stands where the file belongs. A file cannot be renamed
    // over it, and fs::remove would not delete it either.
    fs::create_directories(program->config_dir() / "pin_groups.json" / "inner");
    const Json refused = invoke("create_pin_group", "{name: '文档对照'}");
    ASSERT_TRUE(refused.contains("err")) << refused.dump();
    // Only the prefix is compared; the text after it may vary with the underlying error.
    EXPECT_TRUE(refused["err"].get<std::string>().starts_with("保存贴图分组失败: ")) << refused.dump();
    const Json toggle = invoke("toggle_pin_group_visibility", "{groupId: '" + gid + "'}");
    EXPECT_TRUE(toggle["err"].get<std::string>().starts_with("保存贴图分组失败: ")) << toggle.dump();
    // Both refused calls must leave the list in memory as it was: still two groups, with the
    // second still hidden. Otherwise the program would show a state that a restart loses.
    const Json after = invoke("list_pin_groups")["ok"];
    EXPECT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1]["visible"], false);
    EXPECT_FALSE(x_window_mapped(xid)) << "a refused toggle showed the pin";
}

}  // namespace
}  // namespace corvane::e2e
