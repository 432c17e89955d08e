// Media and frames in the real program and the real WebKit engine: a stored recording plays and
// seeks in a <video> through the loopback media server (WebKitGTK plays no media from a custom URI
// scheme), the server's token guards it, and a captured frame drawn from corvane://localhost/frame/
// into a canvas reads back untainted with the screen's own pixels.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <xcb/xcb.h>

#include <cstring>
#include <map>
#include <sstream>
#include <fstream>
#include <regex>

#include "shell_e2e_support.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppId = "com.corvane.corvane.desktop";
constexpr const char* kRecordingId = "rec_media_e2e";
constexpr int kMovieSeconds = 40;

std::string run_capture(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A 40 s 1280x720 H.264 MP4 of about 20 MB, made once for the whole suite. The index sits at the
// end of the file (no faststart), so the player has to ask for ranges before it can show a frame.
class Movie {
public:
    static const fs::path& path() {
        static Movie movie;
        return movie.m_path;
    }

private:
    Movie() {
        char tmpl[] = "/tmp/corvane-media-movie-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        m_dir = tmpl;
        m_path = m_dir / "movie.mp4";
        run_capture("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -t " +
                    std::to_string(kMovieSeconds) +
                    " -c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v 4200k -maxrate 4200k -bufsize 8400k '" +
                    m_path.string() + "' 2>&1");
    }
    ~Movie() {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path m_dir, m_path;
};

// The program as its own copy (a hard link) in a temporary folder: the portable data folder beside
// it is this test's alone. The data folder is prepared before the program starts, so the history it
// loads names a recording in its videos folder, as a finished recording would.
class MediaProgram {
public:
    MediaProgram() {
        char tmpl[] = "/tmp/corvane-media-e2e-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        m_dir = tmpl;
        for (const char* sub : {"home", "config", "data", "cache", "runtime", "bin"}) fs::create_directories(m_dir / sub);
        fs::permissions(m_dir / "runtime", fs::perms::owner_all);
        const fs::path config = m_dir / "config" / kAppId;
        fs::create_directories(config);
        std::ofstream(config / "privacy.json") << R"({"accepted": true, "version": "2.0.0", "acceptedAt": 1700000000000})";
        const fs::path program = m_dir / "bin" / "corvane";
        std::error_code ec;
        fs::create_hard_link(CORVANE_PROGRAM, program, ec);
        if (ec) fs::copy_file(CORVANE_PROGRAM, program);
        store_recording();
        launch(program);
    }

    ~MediaProgram() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            for (int i = 0; i < 50 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_conn >= 0) ::close(m_conn);
        if (m_listener >= 0) ::close(m_listener);
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    fs::path data_root() const { return m_dir / "bin" / "Corvane_Data"; }
    fs::path recording_path() const { return data_root() / "videos" / "recordings" / "recording_media_e2e.mp4"; }

    Json eval(const std::string& window, const std::string& script, int timeout_ms = 60000) {
        Json message{{"op", "eval"}, {"window", window}, {"script", script}, {"id", ++m_next_id}};
        const std::string line = message.dump() + "\n";
        if (::send(m_conn, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) throw std::runtime_error("hook send");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (true) {
            if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
                Json reply = Json::parse(m_buffer.substr(0, nl));
                m_buffer.erase(0, nl + 1);
                if (reply["id"] != m_next_id) continue;
                if (!reply["ok"].get<bool>()) return Json{{"hookError", reply["error"]}};
                return reply["value"];
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_conn, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) throw std::runtime_error("hook timeout");
            char buf[65536];
            const ssize_t n = ::recv(m_conn, buf, sizeof buf, 0);
            if (n <= 0) throw std::runtime_error("hook closed");
            m_buffer.append(buf, std::size_t(n));
        }
    }

    bool wait_for_page(const std::string& window) {
        return Program::wait_until(
            [&] { return eval(window, "return typeof window.__CORVANE__ === 'object'") == Json(true); }, 60000);
    }

private:
    void store_recording() {
        fs::create_directories(recording_path().parent_path());
        fs::create_directories(data_root() / "images");
        std::error_code ec;
        fs::create_hard_link(Movie::path(), recording_path(), ec);
        if (ec) fs::copy_file(Movie::path(), recording_path());
        const Json history = Json::array({Json{{"id", kRecordingId},
                                               {"frameId", ""},
                                               {"filePath", recording_path().string()},
                                               {"title", "录屏 媒体测试"},
                                               {"kind", "recording"},
                                               {"width", 1280},
                                               {"height", 720},
                                               {"createdAt", 1700000000000},
                                               {"fileSizeBytes", fs::file_size(recording_path())}}});
        std::ofstream(data_root() / "images" / "history.json") << history.dump();
    }

    void launch(const fs::path& program) {
        const std::string hook = (m_dir / "hook.sock").string();
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", hook.c_str());
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listener, 1) != 0)
            throw std::runtime_error("hook socket");
        std::vector<std::string> env = {"HOME=" + (m_dir / "home").string(), "XDG_CONFIG_HOME=" + (m_dir / "config").string(),
                                        "XDG_DATA_HOME=" + (m_dir / "data").string(), "XDG_CACHE_HOME=" + (m_dir / "cache").string(),
                                        "XDG_RUNTIME_DIR=" + (m_dir / "runtime").string(), "CORVANE_TEST_HOOK_SOCKET=" + hook};
        for (const char* keep : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "CORVANE_TEST_WORLD", "PULSE_SERVER", "LANG"})
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        m_pid = ::fork();
        if (m_pid == 0) {
            std::vector<char*> envp;
            for (auto& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            std::string self = program.string();
            char* argv[] = {self.data(), nullptr};
            ::execve(self.c_str(), argv, envp.data());
            ::_exit(127);
        }
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) throw std::runtime_error("the program never connected its test hook");
        m_conn = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    }

    fs::path m_dir;
    int m_listener = -1, m_conn = -1;
    pid_t m_pid = -1;
    int m_next_id = 0;
    std::string m_buffer;
};

struct HttpAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::uint64_t body_size = 0;
};

// One request on a plain socket to 127.0.0.1, the answer read to the end (the server closes).
HttpAnswer http_get(std::uint16_t port, const std::string& target, const std::string& extra_headers = {}) {
    HttpAnswer out;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return out;
    }
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                                extra_headers + "Connection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string head;
    char buf[65536];
    std::size_t head_end = std::string::npos;
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        if (head_end == std::string::npos) {
            head.append(buf, std::size_t(n));
            if ((head_end = head.find("\r\n\r\n")) != std::string::npos) out.body_size = head.size() - head_end - 4;
        } else {
            out.body_size += std::uint64_t(n);
        }
    }
    ::close(fd);
    std::istringstream lines(head.substr(0, head_end));
    std::string line;
    if (std::getline(lines, line) && line.size() > 12) out.status = std::atoi(line.c_str() + 9);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        out.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return out;
}

class MediaRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        ASSERT_GE(fs::exists(Movie::path()) ? fs::file_size(Movie::path()) : 0, 20'000'000u) << "ffmpeg made no 20 MB movie";
        program = std::make_unique<MediaProgram>();
        ASSERT_TRUE(program->wait_for_page("main"));
    }
    std::unique_ptr<MediaProgram> program;
};

// The page's <video>: its state as one JSON value.
constexpr const char* kVideoState = R"JS(
    const v = window.__mediaTest;
    return {t: v.currentTime, paused: v.paused, ended: v.ended, error: v.error ? v.error.code : null,
            duration: v.duration, seekable: v.seekable.length ? v.seekable.end(0) : 0, events: window.__mediaEvents};
)JS";

TEST_F(MediaRoutes, AStoredRecordingPlaysAndSeeksThroughTheLoopbackServer) {
    const std::string start = std::string(R"JS(
        const v = document.createElement("video");
        v.muted = true;
        v.preload = "auto";
        window.__mediaEvents = [];
        for (const e of ["loadedmetadata", "playing", "seeking", "seeked", "ended", "error"])
            v.addEventListener(e, () => window.__mediaEvents.push(e));
        window.__mediaTest = v;
        document.body.appendChild(v);
        v.src = window.__CORVANE__.mediaUrl()JS") + Json(kRecordingId).dump() + R"JS();
        try { await v.play(); } catch (e) { return {src: v.src, playError: String(e)}; }
        return {src: v.src, base: window.__CORVANE__.mediaBase};
    )JS";
    const Json started = program->eval("main", start);
    ASSERT_FALSE(started.contains("playError")) << started.dump();
    const std::string base = started.value("base", "");
    std::smatch m;
    const std::regex base_form(R"(http://127\.0\.0\.1:(\d+)/([0-9a-f]{32}))");
    ASSERT_TRUE(std::regex_match(base, m, base_form)) << started.dump();
    EXPECT_EQ(started["src"], base + "/media/" + kRecordingId);

    Json state;
    auto played_past = [&](double t) {
        return Program::wait_until([&] {
            state = program->eval("main", kVideoState);
            return state["t"].is_number() && state["t"].get<double>() > t;
        });
    };
    ASSERT_TRUE(played_past(1.5)) << state.dump();
    EXPECT_NEAR(state["duration"].get<double>(), kMovieSeconds, 0.5) << state.dump();
    // The player may seek only because the server answers byte ranges.
    EXPECT_NEAR(state["seekable"].get<double>(), kMovieSeconds, 0.5) << state.dump();

    const Json seek = program->eval("main", R"JS(
        const v = window.__mediaTest;
        const landed = new Promise((resolve) => v.addEventListener("seeked", () => resolve(v.currentTime), {once: true}));
        v.currentTime = 30;
        const timeout = new Promise((resolve) => setTimeout(() => resolve("no seeked event"), 30000));
        return await Promise.race([landed, timeout]);
    )JS");
    ASSERT_TRUE(seek.is_number()) << seek.dump() << " " << program->eval("main", kVideoState).dump();
    EXPECT_NEAR(seek.get<double>(), 30.0, 1.0);
    ASSERT_TRUE(played_past(31.0)) << state.dump();
    EXPECT_FALSE(state["paused"].get<bool>()) << state.dump();
    // From the seek point to the last frame: every byte after it arrives, not only the first answer.
    ASSERT_TRUE(Program::wait_until(
        [&] {
            state = program->eval("main", kVideoState);
            return state["ended"] == true || !state["error"].is_null();
        },
        40000))
        << state.dump();
    EXPECT_TRUE(state["error"].is_null()) << state.dump();
    EXPECT_GT(state["t"].get<double>(), kMovieSeconds - 0.5) << state.dump();
}

TEST_F(MediaRoutes, TheTokenGuardsTheLoopbackServerAndRangesGet206) {
    const Json base_json = program->eval("main", "return window.__CORVANE__.mediaBase");
    std::smatch m;
    const std::string base = base_json.is_string() ? base_json.get<std::string>() : "";
    ASSERT_TRUE(std::regex_match(base, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/([0-9a-f]{32}))"))) << base_json.dump();
    const auto port = std::uint16_t(std::stoi(m[1].str()));
    const std::string token = m[2].str();
    const std::uint64_t size = fs::file_size(program->recording_path());
    const std::string item = std::string("/media/") + kRecordingId;
    std::string wrong = token;
    wrong[0] = wrong[0] == '0' ? '1' : '0';

    struct Case {
        std::string target, headers;
        int status;
        std::string content_range;
        std::uint64_t body;
    } cases[] = {
        {"/" + token + item, "Range: bytes=0-99\r\n", 206, "bytes 0-99/" + std::to_string(size), 100},
        {"/" + token + item, "Range: bytes=10000000-\r\n", 206,
         "bytes 10000000-" + std::to_string(size - 1) + "/" + std::to_string(size), size - 10000000},
        {"/" + token + item, "Range: bytes=-500\r\n", 206,
         "bytes " + std::to_string(size - 500) + "-" + std::to_string(size - 1) + "/" + std::to_string(size), 500},
        {"/" + token + item, "", 200, "", size},
        {"/" + token + item, "Range: bytes=" + std::to_string(size) + "-\r\n", 416, "bytes */" + std::to_string(size), 0},
        {item, "Range: bytes=0-99\r\n", 403, "", 9},
        {"/" + wrong + item, "Range: bytes=0-99\r\n", 403, "", 9},
        {"/" + token.substr(0, 31) + item, "", 403, "", 9},
        {"/" + token + "/media/rec_not_stored", "", 404, "", 15},
        {"/" + token + "/media/..%2Fimages%2Fhistory.json", "", 404, "", 15},
    };
    for (const auto& c : cases) {
        HttpAnswer a = http_get(port, c.target, c.headers);
        EXPECT_EQ(a.status, c.status) << c.target << " " << c.headers;
        EXPECT_EQ(a.body_size, c.body) << c.target << " " << c.headers;
        if (!c.content_range.empty()) {
            EXPECT_EQ(a.headers["content-range"], c.content_range) << c.target << " " << c.headers;
        }
        if (c.status == 206) {
            EXPECT_EQ(a.headers["content-type"], "video/mp4");
        }
    }
}

// Keyboard, pointer and what the monitors show are one per X server: the capture tests hold this
// lock in the world's runtime folder while they paint and grab.
class ScreenLock {
public:
    ScreenLock() {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        m_fd = ::open((std::string(runtime ? runtime : "/tmp") + "/corvane-test-x11-input.lock").c_str(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~ScreenLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    ScreenLock(const ScreenLock&) = delete;
    ScreenLock& operator=(const ScreenLock&) = delete;

private:
    int m_fd = -1;
};

// Desktop pixel (x, y) as 0xRRGGBB: neighbours differ in every channel, so an offset, a swapped
// channel or a wrong row stride shows.
std::uint32_t pattern_at(int x, int y) {
    const auto r = std::uint32_t(x * 7 + y) & 0xFF, g = std::uint32_t(y * 5 + (x >> 2)) & 0xFF,
               b = std::uint32_t((x ^ y) * 3 + 40) & 0xFF;
    return (r << 16) | (g << 8) | b;
}

// An unmanaged window on top of everything, painted by the server from a pixmap of the pattern.
class PatternWindow {
public:
    PatternWindow(int x, int y, int w, int h) : m_conn(xcb_connect(nullptr, nullptr)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        xcb_pixmap_t pixmap = xcb_generate_id(m_conn);
        xcb_create_pixmap(m_conn, 24, pixmap, screen->root, std::uint16_t(w), std::uint16_t(h));
        xcb_gcontext_t gc = xcb_generate_id(m_conn);
        xcb_create_gc(m_conn, gc, pixmap, 0, nullptr);
        std::vector<std::uint32_t> row(static_cast<std::size_t>(w));
        for (int yy = 0; yy < h; ++yy) {
            for (int xx = 0; xx < w; ++xx) row[std::size_t(xx)] = pattern_at(x + xx, y + yy);
            xcb_put_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, std::uint16_t(w), 1, 0, std::int16_t(yy), 0, 24,
                          std::uint32_t(w * 4), reinterpret_cast<const std::uint8_t*>(row.data()));
        }
        xcb_free_gc(m_conn, gc);
        m_window = xcb_generate_id(m_conn);
        const std::uint32_t values[] = {pixmap, 1u};
        xcb_create_window(m_conn, 24, m_window, screen->root, std::int16_t(x), std::int16_t(y), std::uint16_t(w),
                          std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_free_pixmap(m_conn, pixmap);
        xcb_map_window(m_conn, m_window);
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_conn, m_window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        // A round trip: the server has painted the window's background once it answers.
        std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    }
    ~PatternWindow() {
        xcb_destroy_window(m_conn, m_window);
        xcb_flush(m_conn);
        xcb_disconnect(m_conn);
    }
    PatternWindow(const PatternWindow&) = delete;
    PatternWindow& operator=(const PatternWindow&) = delete;

private:
    xcb_connection_t* m_conn;
    xcb_window_t m_window = 0;
};

std::string base64_decode(const std::string& in) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos) continue;
        acc = (acc << 6) | std::uint32_t(at);
        if ((bits += 6) >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    return out;
}

TEST_F(MediaRoutes, ACapturedFrameDrawnIntoACanvasReadsBackWithTheScreensPixels) {
    ScreenLock lock;
    const Json displays = program->eval("main", invoke_script("list_displays", "{}"));
    ASSERT_TRUE(displays.contains("ok")) << displays.dump();
    Json right;
    for (const auto& d : displays["ok"])
        if (d["x"] == 1920 && d["y"] == 0) right = d;
    ASSERT_TRUE(right.is_object()) << displays.dump();

    // The pattern on the RIGHT monitor, away from its edges; the frame is of that monitor alone.
    constexpr int kX = 1920 + 517, kY = 211, kW = 301, kH = 203;
    Json session;
    {
        PatternWindow pattern(kX, kY, kW, kH);
        session = program->eval("main", invoke_script("start_capture", "{displayId: " + right["displayId"].dump() + "}"));
    }
    ASSERT_TRUE(session.contains("ok")) << session.dump();
    const std::string frame_id = session["ok"].value("frameId", "");
    ASSERT_FALSE(frame_id.empty()) << session.dump();

    const std::string draw = "const id = " + Json(frame_id).dump() + ";" + R"JS(
        const url = "corvane://localhost/frame/" + encodeURIComponent(id);
        const answer = await fetch(url);
        const allow = answer.headers.get("Access-Control-Allow-Origin");
        const img = new Image();
        img.crossOrigin = "anonymous";
        img.src = url;
        try { await img.decode(); } catch (e) { return {status: answer.status, decodeError: String(e)}; }
        const c = document.createElement("canvas");
        c.width = img.naturalWidth;
        c.height = img.naturalHeight;
        const g = c.getContext("2d");
        g.drawImage(img, 0, 0);
        let d;
        try { d = g.getImageData()JS" + std::to_string(kX - 1920) + ", " + std::to_string(kY) + ", " +
                             std::to_string(kW) + ", " + std::to_string(kH) + R"JS().data; }
        catch (e) { return {status: answer.status, readError: e.name}; }
        let s = "";
        for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
        return {status: answer.status, type: answer.headers.get("Content-Type"), allow,
                width: c.width, height: c.height, pixels: btoa(s)};
    )JS";
    const Json drawn = program->eval("main", draw);
    (void)program->eval("main", invoke_script("cancel_capture", "{}"));
    ASSERT_TRUE(drawn.contains("pixels")) << drawn.dump();
    EXPECT_EQ(drawn["status"], 200);
    EXPECT_EQ(drawn["type"], "image/png");
    // The page's own origin or "*" (a same-origin request may carry no Origin); never absent.
    EXPECT_TRUE(drawn["allow"] == "*" || drawn["allow"] == "corvane://localhost") << drawn["allow"].dump();
    EXPECT_EQ(drawn["width"], right["widthPx"]);
    EXPECT_EQ(drawn["height"], right["heightPx"]);

    const std::string rgba = base64_decode(drawn["pixels"].get<std::string>());
    ASSERT_EQ(rgba.size(), std::size_t(kW) * kH * 4);
    int wrong = 0;
    std::string first;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(rgba.data()) + (std::size_t(y) * kW + x) * 4;
            const std::uint32_t got = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
            if (got == pattern_at(kX + x, kY + y) && p[3] == 255) continue;
            if (wrong++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "(%d, %d): got %06x alpha %u, want %06x", x, y, got, p[3],
                              pattern_at(kX + x, kY + y));
                first = text;
            }
        }
    EXPECT_EQ(wrong, 0) << "first difference at " << first;

    // A frame the store does not hold fails to load rather than drawing anything.
    const Json missing = program->eval("main", R"JS(
        const img = new Image();
        img.crossOrigin = "anonymous";
        img.src = "corvane://localhost/frame/cap_not_stored";
        try { await img.decode(); return "decoded"; } catch (e) { return "refused"; }
    )JS");
    EXPECT_EQ(missing, "refused");
}

}  // namespace
}  // namespace corvane::e2e
