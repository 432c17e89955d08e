// Files dragged from another program onto the main window: a drag source of our own offers a uri
// list, real pointer input (XTEST) carries it over the launchpad's drop zone, and the page must see
// the shell's drag events with the local paths, highlight the zone and open the dropped image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "e2e_x11.h"

using namespace corvane;
using namespace corvane::e2e;

namespace {

std::string file_uri(const std::string& host, const std::filesystem::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://" + host;
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            uri += char(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

void pointer_to(int x, int y) { run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)); }

// The drag source tool as a child (drag_source.c): "READY <xid>" once its window is up.
class DragSource : public ReportingTool {
public:
    DragSource(int x, int y, const std::vector<std::string>& uris)
        : ReportingTool([&] {
              std::vector<std::string> args{CORVANE_DRAG_SOURCE, std::to_string(x), std::to_string(y)};
              args.insert(args.end(), uris.begin(), uris.end());
              return args;
          }()) {}

    XGeometry box() {
        auto ready = wait_for("READY", 30000);
        return ready ? x_geometry(std::stoul(ready->substr(6))) : XGeometry{};
    }
};

const char* kInstallLog = R"JS(
  if (!window.__dropLog) {
    window.__dropLog = [];
    window.__CORVANE__.listen('window-file-drag', (e) => window.__dropLog.push(e.payload));
  }
  window.__dropLog.length = 0;
  return true;
)JS";

const char* kDropZone = R"JS(
  const el = document.querySelector('.lp-drop');
  if (!el) return null;
  el.scrollIntoView({ block: 'center' });
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height),
           active: el.classList.contains('active') };
)JS";

class DropZone : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!have_test_world()) return;
        ProgramOptions options;
        options.consent = true;
        options.settings = Json{{"onboardingCompleted", true}};  // no onboarding dialog over the launchpad
        s_program = new Program(std::move(options));
    }
    static void TearDownTestSuite() {
        delete s_program;
        s_program = nullptr;
    }

    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        ASSERT_TRUE(program().wait_for_page("main"));
        ASSERT_TRUE(Program::wait_until([&] { return program().eval("main", kDropZone).is_object(); }));
        ASSERT_EQ(program().eval("main", kInstallLog), Json(true));
        char tmpl[] = "/tmp/corvane-drop-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_folder = tmpl;
        m_image = m_folder / "拖入 图片#1.png";
        run_command("convert -size 16x16 xc:orange '" + m_image.string() + "'");
        ASSERT_TRUE(std::filesystem::exists(m_image));
    }
    void TearDown() override {
        std::error_code ec;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
    }

    static Program& program() { return *s_program; }

    // The drop zone's centre on the screen, with its highlight state.
    Json zone() {
        const Json main = program().window("main");
        const XGeometry client = x_geometry(main["xid"].get<unsigned long>());
        Json z = program().eval("main", kDropZone);
        z["screen_x"] = client.x + z["x"].get<int>() + z["width"].get<int>() / 2;
        z["screen_y"] = client.y + z["y"].get<int>() + z["height"].get<int>() / 2;
        return z;
    }

    // Somewhere beside the main window for the drag source to sit.
    std::pair<int, int> source_place() {
        const XGeometry main = x_geometry(program().window("main")["xid"].get<unsigned long>());
        if (main.x + main.width + 300 < 3840) return {main.x + main.width + 60, main.y + 60};
        return {std::max(0, main.x - 300), main.y + 60};
    }

    Json log() { return program().eval("main", "return window.__dropLog;"); }

    static std::vector<std::string> types(const Json& log) {
        std::vector<std::string> out;
        for (const auto& entry : log) out.push_back(entry.value("type", ""));
        return out;
    }

    bool log_has(const std::string& type) {
        for (const auto& t : types(log()))
            if (t == type) return true;
        return false;
    }

    // Presses on the source and moves until GTK starts the drag, then carries it in small steps
    // to the drop zone's centre and waits for the page to hear of it.
    void drag_onto_zone(DragSource& source) {
        const XGeometry from = source.box();
        ASSERT_GT(from.width, 0) << "the drag source did not map";
        pointer_to(from.center_x(), from.center_y());
        ASSERT_TRUE(Program::wait_until([&] { return !zone_active(); }, 10000)) << "highlighted before any drag";
        run_command("xdotool mousedown 1");
        for (int step = 1; step <= 12 && !source.wait_for("BEGIN", 100); ++step)
            pointer_to(from.center_x() + 3 * step, from.center_y() + 2 * step);
        ASSERT_TRUE(source.wait_for("BEGIN", 5000)) << "GTK did not start the drag";
        const Json to = zone();
        const int x0 = from.center_x(), y0 = from.center_y();
        const int x1 = to["screen_x"].get<int>(), y1 = to["screen_y"].get<int>();
        for (int step = 1; step <= 16; ++step) pointer_to(x0 + (x1 - x0) * step / 16, y0 + (y1 - y0) * step / 16);
        ASSERT_TRUE(Program::wait_until([&] { return log_has("enter"); }, 15000)) << log().dump();
        // Keep moving inside the zone until motion is reported too.
        for (int step = 0; step < 100 && !log_has("over"); ++step) {
            pointer_to(x1 + (step % 2 ? 6 : -6), y1 + (step % 3) - 1);
            ::poll(nullptr, 0, 60);
        }
        ASSERT_TRUE(log_has("over")) << log().dump();
        // The page hears of window drags once its start-up is done; a hand keeps moving meanwhile.
        int wiggle = 0;
        EXPECT_TRUE(Program::wait_until([&] {
            pointer_to(x1 + (++wiggle % 2 ? 6 : -6), y1);
            return zone_active();
        }, 10000)) << "the drop zone is not highlighted while a file hovers";
    }

    std::string status_text() {
        const Json t = program().eval("main", "const s = document.querySelector('.main-status'); return s ? s.textContent : '';");
        return t.is_string() ? t.get<std::string>() : "";
    }

    bool zone_active() {
        const Json z = program().eval("main", kDropZone);
        return z.is_object() && z["active"] == Json(true);
    }

    void expect_dropped(const std::vector<std::string>& uris, const std::vector<std::string>& paths) {
        const auto [sx, sy] = source_place();
        DragSource source(sx, sy, uris);
        {
            X11InputLock input;
            drag_onto_zone(source);
            if (HasFatalFailure()) {
                run_command("xdotool mouseup 1");
                return;
            }
            screenshot(std::string("drop_zone_hover_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
            run_command("xdotool mouseup 1");
            EXPECT_TRUE(source.wait_for("END", 15000));
        }
        ASSERT_TRUE(Program::wait_until([&] { return log_has("drop"); }, 15000)) << log().dump();
        const Json entries = log();
        const auto seen = types(entries);
        ASSERT_EQ(seen.front(), "enter") << entries.dump();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "enter"), 1) << entries.dump();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "leave"), 0) << "a drop must not be reported as a leave first: "
                                                                    << entries.dump();
        EXPECT_EQ(seen.back(), "drop") << entries.dump();
        EXPECT_EQ(entries.back()["paths"], Json(paths)) << entries.dump();
        EXPECT_EQ(source.wait_for("FAILED", 0), std::nullopt) << "the drop was not accepted";

        // The page opens the first path in the photo editor.
        Json session;
        EXPECT_TRUE(Program::wait_until(
            [&] {
                const Json r = program().eval("main", invoke_script("get_active_photo_editor_session", "{}"));
                session = r.contains("ok") ? r["ok"] : r;
                return program().window_visible("photo-editor") && session.is_object() &&
                       session["sourcePath"] == paths.front();
            },
            15000))
            << "the dropped image was not opened; status line: " << status_text() << "; session: " << session.dump();
        // The editor's window would cover the zone for the next drag.
        program().eval("main", invoke_script("close_photo_editor", "{}"));
        EXPECT_TRUE(Program::wait_until([&] { return program().window("photo-editor").is_null(); }, 10000));
    }

    static inline Program* s_program = nullptr;
    std::filesystem::path m_folder;
    std::filesystem::path m_image;
};

TEST_F(DropZone, LocalImageDroppedOnTheZoneReachesThePageWithItsPath) {
    expect_dropped({file_uri("", m_image)}, {m_image.string()});
}

TEST_F(DropZone, ForeignHostsAreLeftOutOfTheDroppedPaths) {
    const auto other = m_folder / "second.png";
    run_command("convert -size 8x8 xc:blue '" + other.string() + "'");
    expect_dropped({file_uri("fileserver", "/share/remote.png"), file_uri("localhost", m_image),
                    "https://example.com/picture.png", file_uri("", other)},
                   {m_image.string(), other.string()});
}

TEST_F(DropZone, DragThatLeavesWithoutDroppingReportsLeave) {
    const auto [sx, sy] = source_place();
    DragSource source(sx, sy, {file_uri("", m_image)});
    X11InputLock input;
    drag_onto_zone(source);
    if (HasFatalFailure()) {
        run_command("xdotool mouseup 1");
        return;
    }
    // Out of every window: a bottom corner of the screen away from the main window; let go there.
    const XGeometry main = x_geometry(program().window("main")["xid"].get<unsigned long>());
    const int out_x = main.x > 400 ? 100 : 3800;
    for (int step = 1; step <= 8; ++step) pointer_to(out_x, 1060 - step);
    EXPECT_TRUE(Program::wait_until([&] { return log_has("leave"); }, 15000)) << log().dump();
    run_command("xdotool mouseup 1");
    EXPECT_TRUE(source.wait_for("END", 15000));

    const auto seen = types(log());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "enter");
    EXPECT_EQ(seen.back(), "leave") << log().dump();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "drop"), 0) << log().dump();
    EXPECT_TRUE(Program::wait_until([&] { return !zone_active(); }, 10000))
        << "the drop zone stays highlighted after the drag left";
}

// A drag that starts inside the page stays the page's own: it carries a uri list too, yet the
// page's drop handlers get it and the shell reports nothing.
TEST_F(DropZone, DragInsideThePageStaysThePageDrag) {
    const char* build = R"JS(
      for (const id of ['own-src', 'own-dst']) document.getElementById(id)?.remove();
      const box = (id, left) => {
        const el = document.createElement('div');
        el.id = id;
        el.style.cssText = `position:fixed;left:${left}px;top:40px;width:140px;height:90px;z-index:99999;background:#8cf`;
        document.body.appendChild(el);
        return el;
      };
      const src = box('own-src', 40), dst = box('own-dst', 360);
      src.draggable = true;
      window.__ownEvents = [];
      for (const type of ['mousedown', 'dragstart', 'dragend']) src.addEventListener(type, () => window.__ownEvents.push(type));
      for (const type of ['dragenter', 'drop']) dst.addEventListener(type, () => window.__ownEvents.push(type));
      src.addEventListener('dragstart', (e) => {
        e.dataTransfer.setData('text/uri-list', 'file:///tmp/own-drag.png');
      });
      window.__ownDrop = null;
      window.__ownOver = false;
      dst.addEventListener('dragover', (e) => { e.preventDefault(); window.__ownOver = true; });
      dst.addEventListener('drop', (e) => { e.preventDefault(); window.__ownDrop = { types: Array.from(e.dataTransfer.types) }; });
      return true;
    )JS";
    ASSERT_EQ(program().eval("main", build), Json(true));
    const XGeometry client = x_geometry(program().window("main")["xid"].get<unsigned long>());
    const int x0 = client.x + 110, y0 = client.y + 85, x1 = client.x + 430;
    {
        X11InputLock input;
        pointer_to(x0, y0);
        run_command("xdotool mousedown 1");
        for (int step = 1; step <= 20; ++step) pointer_to(x0 + (x1 - x0) * step / 20, y0 + step % 2);
        // Jiggle over the target until the page's dragover has seen the drag there.
        for (int step = 0; step < 100; ++step) {
            if (program().eval("main", "return window.__ownOver === true;") == Json(true)) break;
            pointer_to(x1 + (step % 2 ? 4 : -4), y0);
            ::poll(nullptr, 0, 60);
        }
        run_command("xdotool mouseup 1");
    }
    EXPECT_TRUE(Program::wait_until([&] { return !program().eval("main", "return window.__ownDrop;").is_null(); },
                                    10000))
        << "the page did not get its own drop: " << program().eval("main", "return window.__ownEvents;").dump();
    const Json dropped = program().eval("main", "return window.__ownDrop;");
    // WebKit keeps the data of a drag inside one page to itself; what matters is that the page's
    // own drop got a drag that carried a uri list.
    EXPECT_NE(std::ranges::find(dropped["types"], Json("text/uri-list")), dropped["types"].end()) << dropped.dump();
    EXPECT_EQ(log(), Json::array()) << "the shell took a drag that started inside the page";
    program().eval("main", "for (const id of ['own-src', 'own-dst']) document.getElementById(id)?.remove(); return true;");
}

}  // namespace
