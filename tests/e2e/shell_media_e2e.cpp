// Media and frames in the real program and the real WebKit engine: a stored recording plays and
// seeks in a <video> through the loopback media server (WebKitGTK plays no media from a custom URI
// scheme), the server's token guards it, and a captured frame drawn from corvane://localhost/frame/
// into a canvas reads back untainted with the screen's own pixels.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <sstream>
#include <fstream>
#include <regex>

#include "e2e_x11.h"
#include "trickling_clients.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// Ties the stored record to the requests: store_recording writes this id into history.json, and
// the tests ask for /media/ followed by it.
constexpr const char* kRecordingId = "rec_media_e2e";
// Passed to ffmpeg and used as the expected duration. The tests also rely on it being long enough
// to seek to 30 s, to play past 31 s, and to give a file of at least 20,000,000 bytes.
constexpr int kMovieSeconds = 40;

// A 40 s 1280x720 H.264 MP4 of about 20 MB, made once for the whole suite. The index sits at the
// end of the file (no faststart), so the player has to ask for ranges before it can show a frame.
class Movie {
public:
    // The function-local static makes the movie on the first call and hands the same file to later
    // ones. It lives until the test process exits, so recordings linked to it can be set up for
    // test after test.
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
        // 4200 kbit/s over 40 s is 4,200,000 * 40 / 8 = 21,000,000 bytes, just above the minimum
        // that SetUp asserts. The command's result is not looked at here; a missing or short file
        // shows up in that size check.
        run_command("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -t " +
                    std::to_string(kMovieSeconds) +
                    " -c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v 4200k -maxrate 4200k -bufsize 8400k '" +
                    m_path.string() + "' 2>&1");
    }
    ~Movie() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor that runs at process exit.
        fs::remove_all(m_dir, ec);
    }
    fs::path m_dir, m_path;
};

// The file name is not the id plus an extension, so the filePath in history.json is what connects
// the id to the file. The range test also uses this path to learn the file's size.
fs::path recording_path(const fs::path& data_root) {
    return data_root / "videos" / "recordings" / "rec_media-e2e-movie.mp4";
}

// The data folder as a finished recording leaves it: the movie in its videos folder and the
// history record that names it, laid down before the program starts and loads its history.
void store_recording(const fs::path& data_root) {
    const fs::path movie = recording_path(data_root);
    fs::create_directories(movie.parent_path());
    fs::create_directories(data_root / "images");
    std::error_code ec;
    // A hard link avoids copying about 20 MB for each test, but it works only within one
    // filesystem, hence the copy as a fallback. A linked recording shares its bytes with the
    // suite's movie, so writing to it in place would change the movie for later tests.
    fs::create_hard_link(Movie::path(), movie, ec);
    if (ec) fs::copy_file(Movie::path(), movie);
    const Json history = Json::array({Json{{"id", kRecordingId},
                                           {"frameId", ""},
                                           {"filePath", movie.string()},
                                           {"title", "录屏 媒体测试"},
                                           {"kind", "recording"},
                                           {"width", 1280},
                                           {"height", 720},
                                           {"createdAt", 1700000000000},
                                           {"fileSizeBytes", fs::file_size(movie)}}});
    // The temporary stream is flushed and closed at the end of this statement, so the history is
    // complete on disk when the function returns.
    std::ofstream(data_root / "images" / "history.json") << history.dump();
}

// Status 0 means that the connection failed or no status line could be read. The body is counted
// and not kept, so fetching the whole movie needs no memory for it.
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
    // Address and port go into the structure in network byte order, hence htonl and htons.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return out;
    }
    // Connection: close makes the server end the connection after its answer, and that ends the
    // receive loop below; on a connection kept alive the loop would go on waiting. extra_headers
    // must bring its own \r\n after each header, because the next header follows directly.
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                                extra_headers + "Connection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string head;
    char buf[65536];
    std::size_t head_end = std::string::npos;
    // recv returns 0 once the server has closed and -1 on an error; both end the loop, and what
    // arrived until then is still parsed.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        if (head_end == std::string::npos) {
            head.append(buf, std::size_t(n));
            // The blank line can be split between two reads, so the search covers everything
            // gathered so far. Bytes after it in the same read already belong to the body: with
            // 300 bytes gathered and the blank line at 196, 300 - 196 - 4 = 100 body bytes are
            // counted.
            if ((head_end = head.find("\r\n\r\n")) != std::string::npos) out.body_size = head.size() - head_end - 4;
        } else {
            out.body_size += std::uint64_t(n);
        }
    }
    ::close(fd);
    // Cuts off body bytes that arrived together with the headers. If no blank line was seen,
    // head_end is npos and the whole text is kept.
    std::istringstream lines(head.substr(0, head_end));
    std::string line;
    // "HTTP/1.1 " is nine characters long, so the number starts at index 9: "HTTP/1.1 206 Partial
    // Content" gives 206.
    if (std::getline(lines, line) && line.size() > 12) out.status = std::atoi(line.c_str() + 9);
    while (std::getline(lines, line)) {
        // getline splits at \n and leaves the \r behind; with it, the exact comparisons of header
        // values in the tests would fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // The cast matters because tolower is undefined for negative values, which a plain char
        // can hold.
        for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        out.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return out;
}

// Starts a program of its own for each test, with the recording already in its history, and waits
// for the main page, since the tests drive everything through scripts evaluated there.
class MediaRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        // Calling path() here also makes the movie when this is the first test. A missing file
        // counts as size 0, so it fails this assertion rather than raising an exception from
        // file_size.
        ASSERT_GE(fs::exists(Movie::path()) ? fs::file_size(Movie::path()) : 0, 20'000'000u) << "ffmpeg made no 20 MB movie";
        // Started under the soft descriptor limit many sessions give, which the program raises.
        rlimit inherited{};
        ::getrlimit(RLIMIT_NOFILE, &inherited);
        // Only the soft limit is lowered; an unprivileged process could not raise its hard limit
        // again. A hard limit of 4096 gives a soft limit of 1024, and a hard limit of 512 stays at
        // 512.
        rlimit low = inherited;
        low.rlim_cur = std::min<rlim_t>(inherited.rlim_max, 1024);
        ::setrlimit(RLIMIT_NOFILE, &low);
        // A child process inherits the limits in force when it is started, so the low limit
        // surrounds just this line. The test process gets its own limit back right after, as it
        // opens many sockets itself.
        program = std::make_unique<Program>(ProgramOptions{.consent = true, .prepare = store_recording});
        ::setrlimit(RLIMIT_NOFILE, &inherited);
        hard_descriptor_limit = inherited.rlim_max;
        ASSERT_TRUE(program->wait_for_page("main"));
    }
    std::unique_ptr<Program> program;
    // The value the program's soft limit is expected to reach, kept for the test with the
    // trickling clients.
    rlim_t hard_descriptor_limit = 0;
};

// The page's <video>: its state as one JSON value.
constexpr const char* kVideoState = R"JS(
    const v = window.__mediaTest;
    return {t: v.currentTime, paused: v.paused, ended: v.ended, error: v.error ? v.error.code : null,
            duration: v.duration, seekable: v.seekable.length ? v.seekable.end(0) : 0, events: window.__mediaEvents};
)JS";

TEST_F(MediaRoutes, AStoredRecordingPlaysAndSeeksThroughTheLoopbackServer) {
    // The parenthesis before each closing JS belongs to the raw string's delimiter, so the pieces
    // join into mediaUrl("rec_media_e2e"); and dump() supplies the quotes. The video is muted
    // because browsers may refuse to start audible playback without a user gesture. A refused
    // play() comes back as playError instead of a rejected script.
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
    // The base address is a port followed by a token of 32 lower-case hex digits.
    const std::regex base_form(R"(http://127\.0\.0\.1:(\d+)/([0-9a-f]{32}))");
    ASSERT_TRUE(std::regex_match(base, m, base_form)) << started.dump();
    EXPECT_EQ(started["src"], base + "/media/" + kRecordingId);

    Json state;
    // Polls the page and leaves the last answer in state, which the later checks and failure
    // messages read. The is_number test keeps a reply without a usable time from being converted.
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

    // The seeked listener is added before currentTime is set, so the event cannot be missed. The
    // race turns a seek that never lands into a string after 30 s, which the is_number check below
    // reports.
    const Json seek = program->eval("main", R"JS(
        const v = window.__mediaTest;
        const landed = new Promise((resolve) => v.addEventListener("seeked", () => resolve(v.currentTime), {once: true}));
        v.currentTime = 30;
        const timeout = new Promise((resolve) => setTimeout(() => resolve("no seeked event"), 30000));
        return await Promise.race([landed, timeout]);
    )JS");
    ASSERT_TRUE(seek.is_number()) << seek.dump() << " " << program->eval("main", kVideoState).dump();
    EXPECT_NEAR(seek.get<double>(), 30.0, 1.0);
    // Landing near 30 s could be a single frame; moving on past 31 s shows that data keeps coming
    // from the new position.
    ASSERT_TRUE(played_past(31.0)) << state.dump();
    EXPECT_FALSE(state["paused"].get<bool>()) << state.dump();
    // From the seek point to the last frame: every byte after it arrives, not only the first answer.
    ASSERT_TRUE(Program::wait_until(
        [&] {
            state = program->eval("main", kVideoState);
            // A player error ends the wait as well, so a broken stream fails at once instead of
            // using up the timeout; the next check tells the two outcomes apart.
            return state["ended"] == true || !state["error"].is_null();
        },
        40000))
        << state.dump();
    EXPECT_TRUE(state["error"].is_null()) << state.dump();
    // The ended event alone does not prove that the film ran to its end, so the position must also
    // be beyond 39.5 s.
    EXPECT_GT(state["t"].get<double>(), kMovieSeconds - 0.5) << state.dump();
}

TEST_F(MediaRoutes, TheTokenGuardsTheLoopbackServerAndRangesGet206) {
    const Json base_json = program->eval("main", "return window.__CORVANE__.mediaBase");
    std::smatch m;
    // An answer that is not a string becomes an empty one and fails the match below. The string
    // needs a name of its own because the match results in m point into it.
    const std::string base = base_json.is_string() ? base_json.get<std::string>() : "";
    ASSERT_TRUE(std::regex_match(base, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/([0-9a-f]{32}))"))) << base_json.dump();
    const auto port = std::uint16_t(std::stoi(m[1].str()));
    const std::string token = m[2].str();
    const std::uint64_t size = fs::file_size(recording_path(program->data_root()));
    const std::string item = std::string("/media/") + kRecordingId;
    // Differs from the real token in the first digit alone and is still 32 hex digits long, so it
    // is its value that must be refused, not its form.
    std::string wrong = token;
    wrong[0] = wrong[0] == '0' ? '1' : '0';

    // body is the exact number of bytes expected, and an empty content_range is not compared. For
    // a file of 21,000,000 bytes, "10000000-" must give bytes 10000000-20999999/21000000 with
    // 11,000,000 bytes, and "-500" the last 500 from 20999500. A range starting at the size itself
    // is one past the last byte, hence 416. The last row names a file that does exist in the data
    // folder, and still expects 404.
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
        // Not const because operator[] on the header map may insert; an absent header then reads
        // as an empty string and fails the comparison.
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

// The media server is open to every local user; slow clients must not take the page's assets or
// its commands with them (both answer from the program's shared pools).
TEST_F(MediaRoutes, SeventyTricklingClientsLeaveThePageAndItsCommandsAnswering) {
    const Json base_json = program->eval("main", "return window.__CORVANE__.mediaBase");
    std::smatch m;
    const std::string base = base_json.is_string() ? base_json.get<std::string>() : "";
    ASSERT_TRUE(std::regex_match(base, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/([0-9a-f]{32}))"))) << base_json.dump();
    const auto port = std::uint16_t(std::stoi(m[1].str()));
    const std::string token = m[2].str();

    rlimit limit{};
    // With a null new limit, prlimit only reads the limits, here those of the running program
    // rather than of the test.
    ASSERT_EQ(::prlimit(program->pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, hard_descriptor_limit) << "the program keeps the soft descriptor limit it was given";

    // A local of the test body, so it outlives the page's commands and the media request at the
    // end, which are all made with these clients around.
    corvane::testing::TricklingClients trickler(port, 70);
    ASSERT_TRUE(Program::wait_until([&] { return trickler.opened() >= 70; }));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // accepted, and each has sent bytes

    // Each answer is awaited at most 20 s inside the page, so a stall reads as "stalled".
    const Json answers = program->eval("main", R"JS(
        const settle = (p) => Promise.race([p.then((v) => v, (e) => ({failed: String(e)})),
                                            new Promise((r) => setTimeout(() => r("stalled"), 20000))]);
        const asset = await settle(fetch("corvane://localhost/index.html", {cache: "no-store"}).then((r) => r.status));
        const settings = await settle(window.__CORVANE__.invoke("get_app_settings", {}).then((s) => typeof s));
        const pooled = await settle(window.__CORVANE__.invoke("request_screen_capture_permission", {}));
        return {asset, settings, pooled};
    )JS");
    // A fetch that hangs reads "stalled" and a rejected one an object with failed, so the dumped
    // answers show which of the three requests suffered and how. The page asks with no-store, so
    // the HTTP cache cannot supply this 200.
    EXPECT_EQ(answers["asset"], 200) << answers.dump();
    EXPECT_EQ(answers["settings"], "object") << answers.dump();
    EXPECT_EQ(answers["pooled"], true) << answers.dump();

    // The media server itself must also serve one more client while the slow ones are there.
    const HttpAnswer media = http_get(port, "/" + token + "/media/" + kRecordingId, "Range: bytes=0-99\r\n");
    EXPECT_EQ(media.status, 206);
    EXPECT_EQ(media.body_size, 100u);
}

// Desktop pixel (x, y) as 0xRRGGBB: neighbours differ in every channel, so an offset, a swapped
// channel or a wrong row stride shows.
std::uint32_t pattern_at(int x, int y) {
    // The sums are cut to eight bits per channel. At x 2437, y 211, the first pixel the canvas
    // test compares, red is 17270 & 0xFF = 0x76, green 1664 & 0xFF = 0x80 and blue 7210 & 0xFF =
    // 0x2A, giving 0x76802A.
    const auto r = std::uint32_t(x * 7 + y) & 0xFF, g = std::uint32_t(y * 5 + (x >> 2)) & 0xFF,
               b = std::uint32_t((x ^ y) * 3 + 40) & 0xFF;
    return (r << 16) | (g << 8) | b;
}

// Collects six bits per character and emits a byte whenever eight are there: "TW" holds 12 bits,
// giving 'M' and leaving four for the next character. Characters outside the alphabet, the =
// padding among them, are skipped, and leftover bits at the end are dropped.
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
    X11InputLock lock;
    const Json displays = program->eval("main", invoke_script("list_displays", "{}"));
    ASSERT_TRUE(displays.contains("ok")) << displays.dump();
    // Stays null when no display starts at (1920, 0), which the is_object check after the loop
    // catches.
    Json right;
    for (const auto& d : displays["ok"])
        if (d["x"] == 1920 && d["y"] == 0) right = d;
    ASSERT_TRUE(right.is_object()) << displays.dump();

    // The pattern on the RIGHT monitor, away from its edges; the frame is of that monitor alone.
    constexpr int kX = 1920 + 517, kY = 211, kW = 301, kH = 203;
    // Declared outside the block so that it outlives the pattern, which has to be on the screen
    // while start_capture runs and is destroyed at the closing brace.
    Json session;
    {
        DesktopPattern pattern;
        pattern.show(pattern_at, kX, kY, kW, kH, DesktopPattern::Stack::Above);
        session = program->eval("main", invoke_script("start_capture", "{displayId: " + right["displayId"].dump() + "}"));
    }
    ASSERT_TRUE(session.contains("ok")) << session.dump();
    const std::string frame_id = session["ok"].value("frameId", "");
    ASSERT_FALSE(frame_id.empty()) << session.dump();

    // Without crossOrigin and a matching allow header the canvas would be tainted and getImageData
    // would throw, which comes back as readError. The rectangle starts at 517, not 2437, because
    // the frame begins at the right monitor's left edge. The bytes become a string in pieces of
    // 0x8000, since one call with all 244,412 as arguments could exceed the engine's limit.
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
    // On a failure the object holds decodeError or readError in place of pixels, and the message
    // prints it.
    ASSERT_TRUE(drawn.contains("pixels")) << drawn.dump();
    EXPECT_EQ(drawn["status"], 200);
    EXPECT_EQ(drawn["type"], "image/png");
    // The page's own origin or "*" (a same-origin request may carry no Origin); never absent.
    EXPECT_TRUE(drawn["allow"] == "*" || drawn["allow"] == "corvane://localhost") << drawn["allow"].dump();
    // Equal sizes mean that the frame was not scaled, which the pixel by pixel comparison below
    // depends on.
    EXPECT_EQ(drawn["width"], right["widthPx"]);
    EXPECT_EQ(drawn["height"], right["heightPx"]);

    const std::string rgba = base64_decode(drawn["pixels"].get<std::string>());
    // 301 * 203 pixels of four bytes are 244,412 bytes. This has to be an ASSERT, because the loop
    // indexes the string without further checks.
    ASSERT_EQ(rgba.size(), std::size_t(kW) * kH * 4);
    int wrong = 0;
    std::string first;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // The row length is kW, not the canvas width, because getImageData returned just the
            // rectangle. Pixel (2, 1) starts at byte (301 + 2) * 4 = 1212.
            const auto* p = reinterpret_cast<const std::uint8_t*>(rgba.data()) + (std::size_t(y) * kW + x) * 4;
            const std::uint32_t got = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
            // The pattern is defined in desktop coordinates, so the rectangle's origin is added
            // back. Alpha must be 255 too, as a captured screen has no transparent pixels.
            if (got == pattern_at(kX + x, kY + y) && p[3] == 255) continue;
            // All differences are counted, but only the first is described, which keeps the
            // failure message short when the whole picture is off.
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
    // decode() rejects when the image cannot be loaded or decoded, so an empty or substitute
    // picture that decodes would fail here.
    EXPECT_EQ(missing, "refused");
}

}  // namespace
}  // namespace corvane::e2e
