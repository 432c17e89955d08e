// The corvane:// state routes (/frame, /thumb, /media) and their CORS answers, driven through
// serve_scheme_resource and serve_custom_scheme_request: the layer below the WebKit scheme
// handler, so no display or GTK application is needed.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "corvane/image_sampling.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/image_codec.h"
#include "lib/scheme_routes.h"
#include "lib/scheme_server.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state/storage_paths.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;

// Serves both as the prefix of the URLs built by get and request and as the Origin that get sends
// unless told otherwise, so a test that names no origin asks as our own page does.
constexpr std::string_view kOrigin = "corvane://localhost";

// Red holds the column, green the row and blue their exclusive or, each cut to 8 bits: the pixel
// at x 3, y 5 is 3, 5, 6, 255. Up to 256 x 256 no two pixels are alike, so a swapped, shifted or
// lost row shows up when pixels are compared. Beyond that the colours repeat.
RgbaFrame pattern(std::uint32_t w, std::uint32_t h) {
    RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = f.at(x, y);
            p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = std::uint8_t(x ^ y), p[3] = 255;
        }
    return f;
}

// An encoder failure comes back as an empty string, not as an exception.
std::string png_of(const RgbaFrame& f) {
    auto png = platform::encode_png_fast(f);
    return png ? std::string(png->begin(), png->end()) : std::string();
}

// Reads the PNG answers of the frame route as well as the JPEG answers of the thumbnail route.
// Bytes that don't decode give nullopt, which is why callers assert on the result before they look
// into it.
std::optional<RgbaFrame> decode(const std::string& bytes) {
    // The length comes from the string, not from a terminator, because image data is full of zero
    // bytes. The cast only presents the chars as the unsigned bytes the decoder takes.
    auto d = platform::decode_own_image_frame(
        platform::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return d ? std::optional<RgbaFrame>(std::move(*d)) : std::nullopt;
}

// A missing or unreadable file reads as an empty string, so comparing it with a body that has
// bytes fails instead of throwing.
std::string slurp(const fs::path& p) {
    auto bytes = platform::read_file(p);
    return bytes ? *bytes : std::string();
}

// Every regular file below a folder, links included, so a stray write anywhere shows up.
std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> out;
    std::error_code ec;
    // The error_code forms of the constructor and of increment don't throw on a file system error:
    // a missing root gives an empty set, and an error on the way ends the walk with what was found
    // so far. Links to folders are not entered, since the iterator follows them only when asked
    // to. They count as directories in the test below, so they aren't listed either.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_directory()) out.insert(it->path().string());
    return out;
}

// The fields are initialised in the order they are declared, and the later ones lean on the
// earlier: state needs the folders of home, outside needs its root, and secret is encoded from
// secret_frame. Keep that order when adding or moving a field. GoogleTest builds a new fixture for
// each test, so records, frames and files don't carry over.
struct SchemeRoutesTest : ::testing::Test {
    TempHome home;
    // A data root apart from the configuration folder, and a folder of the user's that is none of ours.
    std::unique_ptr<AppState> state = init_app_state(home.config, home.data, false);
    fs::path outside = home.root / "elsewhere";
    const RgbaFrame secret_frame = pattern(64, 32);
    const std::string secret = png_of(secret_frame);
    fs::path secret_file = outside / "secret.png";

    // The file outside is written for every test, so a refused path is one that could have been
    // read. A 404 for it then comes from the rules of the route and not from a missing file.
    void SetUp() override {
        home.write(secret_file, secret);
        set_scheme_state(state.get());
    }
    // The routes are handed a bare pointer while the fixture owns the state. TearDown runs before
    // the fields are destroyed, so the pointer is withdrawn while the state still exists.
    void TearDown() override { set_scheme_state(nullptr); }

    // Calls the resource function directly on the test's thread, past the handler and its header
    // parsing: range, method and origin arrive as arguments. An origin of nullopt stands for a
    // request with no Origin header, which is not the same as an origin that is refused.
    shell::SchemeResponse get(const std::string& route, std::optional<std::string> range = std::nullopt, bool head = false,
                              std::optional<std::string> origin = std::string(kOrigin)) {
        return serve_scheme_resource(std::string(kOrigin) + route, range, head, cors_value(origin));
    }

    // The whole request path as the shell hands it over; GETs answer from the blocking pool.
    shell::SchemeResponse request(const std::string& method, const std::string& route, shell::HeaderList headers) {
        shell::SchemeRequest req{method, std::string(kOrigin) + route, std::move(headers), "main"};
        // The callback shares ownership of the promise. When the answer is set on another thread,
        // get can wake and this function can return before set_value has finished, and the shared
        // pointer keeps the promise alive for that last stretch. A promise can't be copied, so
        // sharing also leaves the callback copyable.
        auto answer = std::make_shared<std::promise<shell::SchemeResponse>>();
        auto future = answer->get_future();
        serve_custom_scheme_request(req, [answer](shell::SchemeResponse r) { answer->set_value(std::move(r)); });
        // Waits without a time limit, so the handler has to call back exactly once: with no call
        // the test hangs, and a second call makes set_value throw.
        return future.get();
    }

    // Appends one history record straight to the state, without checking that the file exists or
    // where it lies. That lets a test plant a record with any path, as an edited history file
    // could.
    void add_history(const std::string& id, const std::string& file, CaptureHistoryKind kind = CaptureHistoryKind::Screenshot,
                     std::optional<std::string> thumb = std::nullopt) {
        CaptureHistoryItem i;
        i.id = id;
        // The frame id equals the record id, so one id can be tried on the frame, thumbnail and
        // media routes alike.
        i.frameId = id;
        i.filePath = file;
        i.title = id;
        i.kind = kind;
        i.thumbnailPath = std::move(thumb);
        // The lock is a temporary and is released at the end of this statement, so no lock is held
        // when the test asks a route that takes the same one.
        state->history->lock_ignoring_poison()->push_back(std::move(i));
    }
    void add_clipboard_image(const std::string& id, const std::string& file) {
        ClipboardEntry e;
        e.id = id;
        e.kind = ClipboardEntryKind::Image;
        e.imagePath = file;
        state->clipboard_entries->lock_ignoring_poison()->push_back(std::move(e));
    }
    // Writes the table directly under an id the test chooses, replacing what that id named before.
    // lookup_media_path_id would make up an id of its own instead.
    void register_media(const std::string& id, const fs::path& file) {
        (*state->media_paths.lock_ignoring_poison())[id] = file;
    }
    // Empties the three places where an id can lead to a path, so a loop can use the same ids
    // again for its next case without an older record answering. Frames in the frame store stay.
    // Each lock is released before the next is taken.
    void forget_records() {
        state->history->lock_ignoring_poison()->clear();
        state->clipboard_entries->lock_ignoring_poison()->clear();
        state->media_paths.lock_ignoring_poison()->clear();
    }
    // Whether an answer carries the bytes of a file, in its body or as the file it streams.
    static bool carries(const shell::SchemeResponse& r, const std::string& bytes, const fs::path& file) {
        std::error_code ec;
        // fs::equivalent compares the files themselves and not their names, so a path that reaches
        // the file through a link or a ".." counts as the same file. If either can't be looked up,
        // the error goes to ec and the answer is false.
        const bool streams = !r.file_path.empty() && fs::equivalent(r.file_path, file, ec);
        // The body is looked for inside the file's bytes, not the other way round, so a part of
        // the file, such as the first 100 bytes of a range, is caught too. An empty body has to be
        // excluded first, because an empty string is found in every string.
        return streams || (!r.body.empty() && bytes.find(r.body) != std::string::npos);
    }
};

TEST_F(SchemeRoutesTest, FrameRouteServesAStoredFrameAsPngAndNothingForUnknownIds) {
    // Width and height differ and both are odd, so mixing them up or rounding them to even numbers
    // shows in the checks below.
    const RgbaFrame frame = pattern(37, 21);
    const std::string id = state->frames->lock_ignoring_poison()->insert_frame("capture", frame).id;

    for (const bool head : {false, true}) {
        // The query is no part of the id: the frame is found although "?v=2" follows it.
        const auto r = get("/frame/" + id + "?v=2", std::nullopt, head);
        EXPECT_EQ(r.status, 200) << head;
        EXPECT_EQ(r.header("Content-Type"), "image/png") << head;
        if (!head) {
            const auto decoded = decode(r.body);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->width, frame.width);
            EXPECT_EQ(decoded->height, frame.height);
            EXPECT_EQ(decoded->pixels, frame.pixels);
            EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        } else {
            EXPECT_TRUE(r.body.empty());
        }
    }
    // The second route adds one letter to an id that exists, so a lookup that accepted a matching
    // beginning would be noticed. The third has an empty id, and the last asks the thumbnail route
    // for an id with no record.
    const std::string unknown[] = {"/frame/capture_0000", "/frame/" + id + "x", "/frame/", "/thumb/capture_0000"};
    for (const auto& route : unknown) EXPECT_EQ(get(route).status, 404) << route;
}

// A page showing a frame much smaller asks for it shrunk: averaged blocks, kept beside the frame;
// any other value of the query gets the whole frame.
TEST_F(SchemeRoutesTest, FrameRouteServesAStoredFrameShrunkByTheFactorsItKnows) {
    const RgbaFrame frame = pattern(37, 21);
    const std::string id = state->frames->lock_ignoring_poison()->insert_frame("pin", frame).id;
    struct Case {
        std::string query;
        std::uint32_t factor, width, height;
    };
    // Sides are divided and rounded up, so a block cut off at the edge still gives a pixel: 37 / 2
    // = 18.5 becomes 19 and 21 / 4 = 5.25 becomes 6. Factor 1 marks the queries that don't shrink.
    // The value is matched as text, so "04" is not 4, the parameter's name must match as a whole,
    // and a fragment after "#" is cut off first.
    const Case cases[] = {
        {"?shrink=2", 2, 19, 11}, {"?v=1&shrink=4", 4, 10, 6}, {"?shrink=4#x", 4, 10, 6},
        {"?shrink=3", 1, 37, 21}, {"?shrink=8", 1, 37, 21}, {"?shrink=", 1, 37, 21}, {"?shrink=04", 1, 37, 21},
        {"?xshrink=2", 1, 37, 21},
    };
    for (const auto& c : cases) {
        const auto r = get("/frame/" + id + c.query);
        ASSERT_EQ(r.status, 200) << c.query;
        const auto decoded = decode(r.body);
        ASSERT_TRUE(decoded) << c.query;
        EXPECT_EQ(decoded->width, c.width) << c.query;
        EXPECT_EQ(decoded->height, c.height) << c.query;
        // The expected pixels come from shrink_rgba_frame itself, so this compares the route with
        // that function and can't notice an error in the averaging. The block worked out by hand
        // after the loop covers that.
        EXPECT_EQ(decoded->pixels, c.factor == 1 ? frame.pixels : shrink_rgba_frame(frame, c.factor).pixels) << c.query;
    }
    // The top-left block of four: red (0 + 1) / 2 twice, green (0 + 1) / 2 twice, rounded.
    const auto two = decode(get("/frame/" + id + "?shrink=2").body);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->pixels[0], 1);
    EXPECT_EQ(two->pixels[1], 1);
    // The shrunk pictures asked for above leave encoded bytes in the store, and its figures have
    // to count them.
    const auto figures = frame_store_figures(*state);
    ASSERT_TRUE(figures);
    EXPECT_GT((*figures)["pngBytes"].get<std::size_t>(), 0u);
}

// The overlay loads a frame in strips that it stacks again: together they are the frame, whatever
// the rows divide into; a strip wins over a shrink, and any other strip value means the whole frame.
TEST_F(SchemeRoutesTest, FrameRouteServesStripsThatStackIntoTheFrame) {
    const RgbaFrame frame = pattern(37, 21);
    const std::string id = state->frames->lock_ignoring_poison()->insert_frame("capture", frame).id;
    std::vector<std::uint8_t> stacked;
    std::vector<std::uint32_t> heights;
    // Asks for the strips in order from 0 and appends their rows. Since each strip has the frame's
    // full width, joining the pixel bytes end to end gives the rows of the frame again, with no
    // need to know where a strip began.
    for (std::uint32_t i = 0; i < kFrameStrips; ++i) {
        const auto r = get("/frame/" + id + "?t=5&strip=" + std::to_string(i));
        ASSERT_EQ(r.status, 200) << i;
        EXPECT_EQ(r.header("Content-Type"), "image/png");
        const auto strip = decode(r.body);
        ASSERT_TRUE(strip) << i;
        EXPECT_EQ(strip->width, frame.width) << i;
        heights.push_back(strip->height);
        stacked.insert(stacked.end(), strip->pixels.begin(), strip->pixels.end());
    }
    // Strip i covers the rows from i * 21 / 8 up to (i + 1) * 21 / 8, both rounded down. The
    // borders are 0, 2, 5, 7, 10, 13, 15, 18 and 21, which gives these heights and leaves no gap
    // and no row twice.
    EXPECT_EQ(heights, (std::vector<std::uint32_t>{2, 3, 2, 3, 3, 2, 3, 3}));
    EXPECT_EQ(stacked, frame.pixels);

    const auto second = decode(get("/frame/" + id + "?shrink=2&strip=1").body);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->width, frame.width);
    EXPECT_EQ(second->height, 3u);
    // Strips are numbered 0 to 7, so 8 is the first number past the end. As with the shrink
    // factor, "01" is not taken for 1.
    for (const char* query : {"?strip=8", "?strip=-1", "?strip=01", "?strip="}) {
        const auto whole = decode(get("/frame/" + id + query).body);
        ASSERT_TRUE(whole) << query;
        EXPECT_EQ(whole->height, frame.height) << query;
    }

    // Fewer rows than strips: no strip, the whole frame still.
    const std::string low = state->frames->lock_ignoring_poison()->insert_frame("capture", pattern(37, 5)).id;
    // With 5 rows the first strip would run from row 0 to 5 / 8, which is also 0, so it is empty.
    // A valid strip number without rows answers 404, unlike an unknown strip value, which gets the
    // whole frame.
    EXPECT_EQ(get("/frame/" + low + "?strip=0").status, 404);
    EXPECT_EQ(get("/frame/" + low).status, 200);
    EXPECT_EQ(get("/frame/capture_0000?strip=0").status, 404);
}

// Records may name any path (history.json is a file on disk); only regular files inside our
// folders may come back, whichever route and record kind names them.
TEST_F(SchemeRoutesTest, RecordsNamingFilesOutsideTheStorageFoldersAreNotServed) {
    const fs::path captures = captures_dir(*state);
    std::error_code ec;
    // The links are asserted to exist. If making one failed quietly, its case would get a 404 for
    // a missing file and pass without testing anything.
    fs::create_symlink(secret_file, captures / "linked.png", ec);
    ASSERT_FALSE(ec);
    fs::create_directory_symlink(outside, captures / "linked_dir", ec);
    ASSERT_FALSE(ec);
    // A folder with the name of a picture: the ending alone must not be enough to have it served.
    fs::create_directories(captures / "folder.png");
    home.write(home.config / "private.png", secret);  // the configuration folder is not a storage folder here

    struct Case { const char* name; fs::path path; };
    const Case cases[] = {
        {"file in another folder", secret_file},
        {"system file", "/etc/hostname"},
        {"link inside the folder to a file outside", captures / "linked.png"},
        {"file through a linked folder", captures / "linked_dir" / "secret.png"},
        {"folder instead of a file", captures / "folder.png"},
        {"dot-dot out of the folder", captures / ".." / ".." / ".." / "elsewhere" / "secret.png"},
        {"configuration folder", home.config / "private.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget_records();
        // is_regular_file follows links, so for the linked cases these are the bytes of the file
        // they lead to. For the folder the string stays empty, and then no body can be found in
        // it.
        const std::string bytes = fs::is_regular_file(c.path) ? slurp(c.path) : std::string();
        const std::string p = c.path.string();
        add_history("hist_file", p);
        // The record's own file is missing and lies in the captures folder, so the tested path is
        // reached only through the thumbnail field. This shows that the field is checked like the
        // main path.
        add_history("hist_thumb", (captures / "missing.png").string(), CaptureHistoryKind::Screenshot, p);
        add_history("hist_rec", p, CaptureHistoryKind::Recording);
        add_history("hist_gif", p, CaptureHistoryKind::Gif);
        add_clipboard_image("clip_image", p);
        register_media("media_file", c.path);
        const char* routes[] = {"/frame/hist_file",  "/thumb/hist_file",  "/media/hist_file", "/frame/hist_thumb",
                                "/thumb/hist_thumb", "/media/hist_rec",   "/media/hist_gif",  "/frame/hist_gif",
                                "/frame/clip_image", "/thumb/clip_image", "/media/media_file"};
        for (const char* route : routes) {
            // The two requests take different ways out: a whole file is handed over as a path to
            // stream, while a range is read into the body. Both have to be refused.
            for (const auto& range : {std::optional<std::string>(), std::optional<std::string>("bytes=0-99")}) {
                const auto r = get(route, range);
                EXPECT_EQ(r.status, 404) << route;
                EXPECT_FALSE(carries(r, bytes, c.path)) << route;
            }
        }
    }
}

// Ids are keys, never paths: a URL naming a real file, or climbing out with "..", finds nothing.
TEST_F(SchemeRoutesTest, UrlPathsNeverReachTheFileSystem) {
    // The picture lies in a storage folder, but no record names it. Being in the right place
    // doesn't make a file reachable, because only an id does.
    const fs::path shot = captures_dir(*state) / "shot.png";
    home.write(shot, png_of(pattern(8, 8)));
    const std::string routes[] = {
        "/frame/shot.png", "/media/shot.png", "/thumb/shot",
        "/frame/" + shot.string(), "/media/" + shot.string(), "/media/captures/shot.png",
        "/frame/../../elsewhere/secret.png", "/media/../../elsewhere/secret.png", "/thumb/../../elsewhere/secret",
        "/media/..%2F..%2Felsewhere%2Fsecret.png", "/frame/" + secret_file.string(), "/media/" + secret_file.string(),
    };
    for (const auto& route : routes) {
        const auto r = get(route);
        EXPECT_EQ(r.status, 404) << route;
        EXPECT_FALSE(carries(r, secret, secret_file)) << route;
        EXPECT_FALSE(carries(r, slurp(shot), shot)) << route;
    }
}

// A picture more than 3 times as long as it is broad (a scrolling capture) is shown by its start at
// its full breadth, in a 16:10 slice.
TEST_F(SchemeRoutesTest, ThumbnailIsACachedJpegAtMost480OnItsLongSide) {
    // The source's width and height, then those of the thumbnail.
    struct Case { std::uint32_t w, h, tw, th; };
    // 1200 x 600 is scaled by 480 / 1200 to 480 x 240, and 100 x 50 is not enlarged. 300 x 900 is
    // exactly 3 times as long and stays whole, while 200 x 1000 is cut to 200 * 10 / 16 = 125
    // rows. 960 x 4000 is cut to 960 x 600 and then halved. A wide picture is cut along its width:
    // 1600 x 200 keeps 200 * 16 / 10 = 320 columns.
    const Case cases[] = {{1200, 600, 480, 240}, {300, 900, 160, 480}, {480, 480, 480, 480}, {100, 50, 100, 50},
                          {200, 1000, 200, 125}, {960, 4000, 480, 300}, {1600, 200, 320, 200}};
    for (const auto& c : cases) {
        // The size is part of the id, so each case has a cache file of its own and can't be
        // answered with the picture of an earlier case.
        const std::string id = "hist_" + std::to_string(c.w) + "x" + std::to_string(c.h);
        SCOPED_TRACE(id);
        const fs::path source = captures_dir(*state) / (id + ".png");
        home.write(source, png_of(pattern(c.w, c.h)));
        add_history(id, source.string());

        const auto r = get("/thumb/" + id);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
        const auto decoded = decode(r.body);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, c.tw);
        EXPECT_EQ(decoded->height, c.th);
        const fs::path cache = thumbs_dir(*state) / (id + ".jpg");
        // The cache holds the very bytes that were sent. With the source removed next, an equal
        // second answer can only have come from this file.
        EXPECT_EQ(slurp(cache), r.body);

        // Answered from the cache once made, even with the source gone.
        fs::remove(source);
        const auto again = get("/thumb/" + id);
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(again.body, r.body);
    }
}

// The thumbnail id is the one URL piece that becomes a file name, so it must be a plain name.
TEST_F(SchemeRoutesTest, ThumbnailIdsThatAreNoPlainNameMakeNoCacheFile) {
    const fs::path source = captures_dir(*state) / "source.png";
    home.write(source, png_of(pattern(600, 300)));
    struct Case { std::string id; bool cached; };
    // 128 characters is the longest id that gets a cache file. Slashes, dots and percent signs
    // each rule an id out, whether or not the path they form would leave the folder.
    const Case cases[] = {
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {"../escape", false},
        {"../../../../elsewhere/escape", false},
        {"a/b", false},
        {"..", false},
        {"name.with.dots", false},
        {"pct%2F..%2Fx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        forget_records();
        add_history(c.id, source.string());
        // The files are listed before and after the request over the whole temporary home and not
        // just the thumbnail folder, so a file written one or more folders higher is found too.
        // Comparing whole sets also catches a leftover temporary file.
        const auto before = files_below(home.root);
        const auto r = get("/thumb/" + c.id);
        auto created = files_below(home.root);
        for (const auto& f : before) created.erase(f);
        if (c.cached) {
            EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
            EXPECT_EQ(created, std::set<std::string>{(thumbs_dir(*state) / (c.id + ".jpg")).string()});
        } else {
            // Only the type is checked here, not the status: what matters for a refused id is that
            // no thumbnail is made and no file appears.
            EXPECT_NE(r.header("Content-Type"), "image/jpeg");
            // The message is built only when the check fails, and then the set has at least one
            // element, so begin may be dereferenced.
            EXPECT_TRUE(created.empty()) << *created.begin();
        }
    }
}

// The cache file's name is ours, but the file under it may have been replaced by a link.
TEST_F(SchemeRoutesTest, ThumbnailCacheLinkedOutsideIsNotFollowed) {
    std::error_code ec;
    fs::create_symlink(secret_file, thumbs_dir(*state) / "hist_planted.jpg", ec);
    ASSERT_FALSE(ec);
    // No record has this id, so the planted cache file is the only thing the route could answer
    // with.
    const auto r = get("/thumb/hist_planted");
    EXPECT_EQ(r.status, 404);
    EXPECT_FALSE(carries(r, secret, secret_file));
}

// Adds one recording of 1000 bytes that can be reached in two ways: as media_0001 from the table
// of registered paths and as hist_rec from the history.
struct MediaRoutesTest : SchemeRoutesTest {
    std::string content;
    fs::path file;
    void SetUp() override {
        // The base class has to run first, as it hands the state to the routes. GoogleTest calls
        // only the most derived SetUp, so without this line the state would not be set.
        SchemeRoutesTest::SetUp();
        // 251 is prime, so the values go through all 251 remainders before they repeat: 0, 7, 14
        // and so on. A range that starts one byte early or late therefore gives other bytes. The
        // data is no real video, and the tests show that none is needed.
        for (int i = 0; i < 1000; ++i) content.push_back(char(i * 7 % 251));
        file = recordings_dir(*state) / "rec_00000001.mp4";
        home.write(file, content);
        register_media("media_0001", file);
        add_history("hist_rec", file.string(), CaptureHistoryKind::Recording);
    }
};

TEST_F(MediaRoutesTest, RangesAnswerExactlyTheirBytes) {
    struct Case {
        const char* range;
        bool head;
        int status;
        const char* content_range;  // nullptr: none
        std::size_t from, length;    // of the body (GET) or Content-Length (206)
    };
    // "-10" asks for the last 10 bytes, from 1000 - 10 = 990. An end past the file is pulled back
    // to 999, so "950-5000" has 50 bytes. A start at or past 1000 is a valid request that can't be
    // met and gives 416 with the size. A reversed range, several ranges or another unit give 400
    // without a Content-Range.
    const Case cases[] = {
        {"bytes=0-99", false, 206, "bytes 0-99/1000", 0, 100},
        {"bytes=0-99", true, 206, "bytes 0-99/1000", 0, 100},
        {"bytes=990-", false, 206, "bytes 990-999/1000", 990, 10},
        {"bytes=-10", false, 206, "bytes 990-999/1000", 990, 10},
        {"bytes=950-5000", false, 206, "bytes 950-999/1000", 950, 50},
        {"bytes=999-999", false, 206, "bytes 999-999/1000", 999, 1},
        {"bytes=1000-", false, 416, "bytes */1000", 0, 0},
        {"bytes=5000-6000", false, 416, "bytes */1000", 0, 0},
        {"bytes=1000-", true, 416, "bytes */1000", 0, 0},
        {"bytes=9-1", false, 400, nullptr, 0, 0},
        {"bytes=0-1,5-6", false, 400, nullptr, 0, 0},
        {"items=0-1", false, 400, nullptr, 0, 0},
    };
    for (const char* id : {"media_0001", "hist_rec"})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(id) + " " + c.range + (c.head ? " HEAD" : ""));
            const auto r = get(std::string("/media/") + id, std::string(c.range), c.head);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.header("Content-Range"), c.content_range ? std::optional<std::string>(c.content_range) : std::nullopt);
            // A range is answered from the body for both kinds of id. Streaming by path is kept
            // for requests without a range.
            EXPECT_TRUE(r.file_path.empty());
            if (c.status != 206) {
                // An error answer may have a text of its own, but the first 8 bytes of the
                // recording must not be in it.
                EXPECT_TRUE(r.body.find(content.substr(0, 8)) == std::string::npos);
                continue;
            }
            EXPECT_EQ(r.header("Content-Type"), "video/mp4");
            EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
            EXPECT_EQ(r.header("Content-Length"), std::to_string(c.length));
            // A HEAD request keeps the headers of the matching GET, with the length of the range,
            // and leaves out just the bytes.
            EXPECT_EQ(r.body, c.head ? std::string() : content.substr(c.from, c.length));
        }
}

TEST_F(MediaRoutesTest, WithoutARangeTheWholeFileIsStreamedAndHeadSendsNoBody) {
    for (const bool head : {false, true}) {
        SCOPED_TRACE(head ? "HEAD" : "GET");
        const auto r = get("/media/media_0001", std::nullopt, head);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Length"), "1000");
        EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
        // Empty for GET as well: the answer names the file, an offset and a length, and the bytes
        // are read from there later. HEAD names no file, so there is nothing to stream.
        EXPECT_TRUE(r.body.empty());
        if (head) {
            EXPECT_TRUE(r.file_path.empty());
        } else {
            ASSERT_FALSE(r.file_path.empty());
            EXPECT_EQ(slurp(r.file_path).substr(r.file_offset, r.file_length), content);
            EXPECT_EQ(r.file_length, content.size());
        }
    }
}

// The Range header as the page sends it, through the handler the shell calls.
TEST_F(MediaRoutesTest, TheHandlerPassesTheRangeHeaderOn) {
    // The header name is written in lower case here and with a capital in the HEAD request below.
    // Both must be found, since HTTP header names don't depend on case.
    const auto ranged = request("GET", "/media/media_0001", {{"range", "bytes=0-99"}, {"Origin", std::string(kOrigin)}});
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.header("Content-Range"), "bytes 0-99/1000");
    EXPECT_EQ(ranged.body, content.substr(0, 100));
    const auto head = request("HEAD", "/media/media_0001", {{"Range", "bytes=0-99"}});
    EXPECT_EQ(head.status, 206);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(request("GET", "/media/media_0001", {{"Range", "bytes=2000-"}}).status, 416);
}

// The media route streams media only. A stored record (history is a file on disk, anyone who can
// write it can name any path) reaches only our own media names inside our media folders; a file
// the program registered in this run may lie anywhere but must still be a media file.
TEST_F(MediaRoutesTest, OnlyMediaFilesAreServed) {
    const fs::path settings = state->data_root / "settings.json";
    home.write(settings, R"({"themeMode": "dark"})");
    const fs::path recordings = recordings_dir(*state);
    const fs::path gif = gifs_dir(*state) / "gif_0123456789.gif";
    // All the files except settings.json get the same bytes. Different outcomes below thus come
    // from the name, the folder and the kind of path, and not from the contents.
    home.write(gif, content);
    const fs::path capture = captures_dir(*state) / "hist_0123456789.png";
    home.write(capture, content);
    const fs::path notes = recordings / "notes.txt";
    home.write(notes, content);
    const fs::path foreign = recordings / "holiday.mp4";  // a media file, but not one of ours
    home.write(foreign, content);
    const fs::path users_video = home.root / "Videos" / "talk.webm";
    home.write(users_video, content);
    std::error_code ec;
    fs::create_symlink(settings, recordings / "rec_linked-settings.mp4", ec);
    ASSERT_FALSE(ec);
    fs::create_symlink(users_video, recordings / "rec_linked-video.webm", ec);
    ASSERT_FALSE(ec);
    fs::create_symlink(settings, home.root / "Videos" / "looks-like.mp4", ec);
    ASSERT_FALSE(ec);

    struct Case {
        const char* name;
        fs::path path;
        CaptureHistoryKind kind;
        std::optional<std::string> type;  // none: refused with 404
    };
    const Case records[] = {
        {"settings.json of the data root", settings, CaptureHistoryKind::Recording, std::nullopt},
        {"settings.json, screenshot record", settings, CaptureHistoryKind::Screenshot, std::nullopt},
        {"a text file in the recordings folder", notes, CaptureHistoryKind::Recording, std::nullopt},
        {"a name not ours in the recordings folder", foreign, CaptureHistoryKind::Recording, std::nullopt},
        {"our name, linked to settings.json", recordings / "rec_linked-settings.mp4", CaptureHistoryKind::Recording,
         std::nullopt},
        {"our name, linked out of our folders", recordings / "rec_linked-video.webm", CaptureHistoryKind::Recording,
         std::nullopt},
        {"a video of the user's named by a record", users_video, CaptureHistoryKind::Recording, std::nullopt},
        {"our capture, an image and no media", capture, CaptureHistoryKind::Screenshot, std::nullopt},
        {"our recording", file, CaptureHistoryKind::Recording, "video/mp4"},
        {"our GIF", gif, CaptureHistoryKind::Gif, "image/gif"},
    };
    for (const auto& c : records) {
        SCOPED_TRACE(c.name);
        forget_records();
        add_history("hist_media", c.path.string(), c.kind);
        for (const auto& range : {std::optional<std::string>(), std::optional<std::string>("bytes=0-99")}) {
            const auto r = get("/media/hist_media", range);
            // A served file answers 206 to the range and 200 to the plain request. A refused one
            // answers 404 to both, so the range makes no difference to what is allowed.
            EXPECT_EQ(r.status, c.type ? (range ? 206 : 200) : 404);
            EXPECT_EQ(r.header("Content-Type"), c.type.value_or("text/plain"));
            EXPECT_EQ(carries(r, content, c.path), c.type.has_value());
            // Checked in every case, because several links lead to settings.json under a media
            // name. This catches its text even if the status were right.
            EXPECT_FALSE(carries(r, slurp(settings), settings));
        }
        // The lookup on its own has to agree with the route: it gives no path for a record that
        // the route refuses.
        EXPECT_EQ(find_media_path(*state, "hist_media").has_value(), c.type.has_value());
    }

    // Registered by the program in this run: the user's own video is served wherever it lies.
    const Case registered[] = {
        {"the user's video", users_video, CaptureHistoryKind::Recording, "video/webm"},
        {"our recording", file, CaptureHistoryKind::Recording, "video/mp4"},
        {"settings.json", settings, CaptureHistoryKind::Recording, std::nullopt},
        {"a text file", notes, CaptureHistoryKind::Recording, std::nullopt},
        {"a media name linked to settings.json", home.root / "Videos" / "looks-like.mp4", CaptureHistoryKind::Recording,
         std::nullopt},
    };
    for (const auto& c : registered) {
        SCOPED_TRACE(std::string("registered: ") + c.name);
        forget_records();
        // Registering gives an id for every path, including those that are no media. The refusal
        // comes when the id is served, so it also holds for a file that is swapped after it was
        // registered.
        const std::string id = lookup_media_path_id(*state, c.path);
        const auto r = get("/media/" + id, std::string("bytes=0-99"));
        EXPECT_EQ(r.status, c.type ? 206 : 404);
        EXPECT_EQ(r.header("Content-Type"), c.type.value_or("text/plain"));
        EXPECT_EQ(r.body, c.type ? content.substr(0, 100) : std::string("media not found"));
        EXPECT_FALSE(carries(r, slurp(settings), settings));
    }
}

// A registered path keeps its id while it is in the table; the table holds at most 32 paths.
TEST_F(MediaRoutesTest, LookupMediaPathIdRegistersEachPathOnceAndKeeps32) {
    // SetUp has already put media_0001 into the table. It has to go, or it would take one of the
    // 32 places and the recording would have a second id.
    forget_records();
    const std::string first = lookup_media_path_id(*state, file);
    EXPECT_TRUE(first.starts_with("media_")) << first;
    // Six characters for "media_" and 32 hexadecimal digits after it.
    EXPECT_EQ(first.size(), 6u + 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef", 6), std::string::npos) << first;
    EXPECT_EQ(lookup_media_path_id(*state, file), first);
    std::set<std::string> ids{first};
    // None of these 40 files exists, so registering a path doesn't depend on the file. With the
    // first id that makes 41 different ids, of which the table still holds 32 at the end.
    for (int i = 0; i < 40; ++i) ids.insert(lookup_media_path_id(*state, home.root / ("v" + std::to_string(i) + ".mp4")));
    EXPECT_EQ(ids.size(), 41u);
    EXPECT_EQ(state->media_paths.lock_ignoring_poison()->size(), 32u);
}

// Our page's origins are echoed back, a request without one gets "*", any other origin none.
TEST_F(MediaRoutesTest, CorsAllowsOurOriginsOnEveryAnswerAndPreflight) {
    const std::string frame_id = state->frames->lock_ignoring_poison()->insert_frame("capture", pattern(4, 4)).id;
    struct Case { std::optional<std::string> origin; std::optional<std::string> allowed; };
    // Origins are compared as a whole: the sixth case begins with our own origin and is still
    // refused. The text "null", which browsers send for pages without a proper origin, is not the
    // same as no header and gets nothing.
    const Case cases[] = {
        {std::string(kOrigin), std::string(kOrigin)},
        {"http://corvane.localhost", "http://corvane.localhost"},
        {"https://corvane.localhost", "https://corvane.localhost"},
        {std::nullopt, "*"},
        {"https://example.com", std::nullopt},
        {"corvane://localhost.example.com", std::nullopt},
        {"null", std::nullopt},
    };
    // Two routes that succeed and two that answer 404. The headers are needed on errors too, or
    // the page could not read the status.
    const std::string routes[] = {"/frame/" + frame_id, "/media/media_0001", "/frame/unknown", "/media/unknown"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin.value_or("(no origin)"));
        for (const auto& route : routes) {
            const auto r = get(route, std::nullopt, false, c.origin);
            EXPECT_EQ(r.header("Access-Control-Allow-Origin"), c.allowed) << route;
            // Sent with every answer, also when no origin is allowed. The allowed origin changes
            // with the request, so a cache must not give one origin the answer made for another.
            EXPECT_EQ(r.header("Vary"), "Origin") << route;
        }
        EXPECT_EQ(get("/media/media_0001", std::string("bytes=0-9"), false, c.origin).header("Access-Control-Allow-Origin"),
                  c.allowed);

        shell::HeaderList headers{{"Access-Control-Request-Method", "GET"}, {"Access-Control-Request-Headers", "range"}};
        if (c.origin) headers.emplace_back("Origin", *c.origin);
        const auto pre = request("OPTIONS", "/media/media_0001", headers);
        // The preflight succeeds for a refused origin as well. What refuses it is the missing
        // Access-Control-Allow-Origin, on which the browser blocks the request itself.
        EXPECT_EQ(pre.status, 204);
        EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), c.allowed);
        EXPECT_NE(pre.header("Access-Control-Allow-Methods").value_or("").find("GET"), std::string::npos);
        EXPECT_NE(pre.header("Access-Control-Allow-Headers").value_or("").find("Range"), std::string::npos);
        EXPECT_TRUE(pre.body.empty());
    }
}

}  // namespace
}  // namespace corvane::app
