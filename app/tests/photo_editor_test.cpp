// The photo editor's native side without a desktop: the loader and its sibling list, the session
// slot and its frame, every export format, the choice of destination and the replacing write,
// pinning's frame, and text files. There is no shell here, so opening stores the session and then
// fails to show the window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/photo.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/image_export_formats.h"
#include "photo/photo_editor_session.h"
#include "photo/photo_export.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state/storage_paths.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

// Gives a picture whose pixels differ by position, so a shifted or wrong-sized result has other
// colours. Channels wrap at 256: at x = 40 red is 280, stored as 24. Alpha is the same everywhere
// and does not touch the colours, so with alpha 0 the pixel at (0, 0) is transparent black, which
// the export test relies on.
RgbaFrame gradient(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
    RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Rows are packed with no padding, four bytes a pixel; the widening to size_t comes
            // before the multiplication, so the index is not computed in 32 bits.
            auto* p = &f.pixels[(std::size_t(y) * w + x) * 4];
            p[0] = std::uint8_t(x * 7), p[1] = std::uint8_t(y * 5), p[2] = std::uint8_t(x + y), p[3] = alpha;
        }
    return f;
}

// The stream's state is not checked: if the parent folder does not exist, nothing is written and
// nothing fails here, so create the folder first.
void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The content is PNG whatever the extension says. Tests use that to tell rules that go by the name
// from rules that go by the bytes. The ASSERT leaves only this helper, and the calling test runs
// on.
void write_png(const fs::path& path, const RgbaFrame& frame) {
    auto png = platform::encode_png_fast(frame);
    ASSERT_TRUE(png);
    write_bytes(path, *png);
}

// Builds the binary request body that the save and pin commands read: a four-byte length, that
// many bytes of JSON, then the raw RGBA pixels up to the end.
std::string body_of(const Json& meta, const RgbaFrame& frame) {
    const std::string json = dump_json_compact(meta);
    std::string body(4, '\0');
    const auto n = std::uint32_t(json.size());
    // The length goes low byte first on any host: 300 bytes of JSON (0x12C) become 2C 01 00 00.
    for (int i = 0; i < 4; ++i) body[i] = char((n >> (8 * i)) & 0xFF);
    body += json;
    body.append(reinterpret_cast<const char*>(frame.pixels.data()), frame.pixels.size());
    return body;
}

// Adds the fields that describe the raw pixels to a test's own options. They are set last, so a
// width or height already in the options is replaced by the frame's real one.
Json raw_meta(const RgbaFrame& f, Json extra = Json::object()) {
    extra["width"] = f.width;
    extra["height"] = f.height;
    extra["pixelFormat"] = "rgba8";
    return extra;
}

// Runs the photo commands against a state built in a temporary home. Commands are called through
// their table rows, saves go straight to the function behind them, and the tests then look at the
// session slot, the frame store, the history and the files on disk. The home is declared before
// the state, so it is destroyed after it.
class PhotoEditor : public ::testing::Test {
protected:
    void SetUp() override {
        state = init_app_state(home.config, home.data, false);
        folder = home.root / "pictures";
        fs::create_directories(folder);
    }

    // Looks the handler up by its registered name, so a renamed command shows up as a failure. An
    // unknown name fails too, so a test that expects a refusal should compare the error text and
    // not just the failure.
    CommandResult call(std::string_view name, Json args) {
        for (auto& row : photo_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    // The same lookup for commands that take a binary body in place of JSON arguments.
    CommandResult call_bytes(std::string_view name, std::string body) {
        for (auto& row : photo_commands())
            if (row.name == name) return row.handler(*state, CommandArgs::from_bytes(std::string(name), std::move(body)));
        return fail("no such command");
    }
    Result<PhotoSaveOutcome> save(const Json& meta, const RgbaFrame& frame) {
        // The body is a named local because the save is handed a view of its bytes, which must
        // stay alive until the save returns.
        const std::string body = body_of(meta, frame);
        return save_edited_photo(*state, byte_span(body));
    }
    // A session for `path` as the loader would make it, without a window.
    void install_session(const fs::path& path) {
        // A file that does not load ends this helper before the slot is touched, so the earlier
        // session, or none, stays in place.
        auto loaded = load_photo_for_editor(path);
        ASSERT_TRUE(loaded) << loaded.error();
        PhotoEditorSession session;
        // No frame is stored under this id. That is enough for the overwrite tests, which need
        // only the path and the flag of the session.
        session.frameId = "photo_x";
        session.sourcePath = path.string();
        // Taken from the loader and not set to true, so a file that was reduced on loading keeps
        // its refusal.
        session.canOverwriteOriginal = loaded->canOverwriteOriginal;
        **state->active_photo_editor.lock() = session;
    }
    bool has_frame(std::string_view id) { return bool((*state->frames->lock())->get_frame(id)); }

    testing::TempHome home;
    std::unique_ptr<AppState> state;
    fs::path folder;
};

// All five files hold PNG bytes, yet notes.txt is left out and orient6.jpg is labelled JPG: both
// the choice and the label go by the extension. The order ignores case, since plain byte order
// would put B.png before a.png.
TEST_F(PhotoEditor, SiblingsAreTheFoldersImagesSortedWithoutDotFilesAndFindTheOpenedOne) {
    for (const char* name : {"B.png", "a.png", ".hidden.png", "orient6.jpg", "notes.txt"}) write_png(folder / name, gradient(2, 2));
    // A folder with an image's name must not be listed; only files count.
    fs::create_directories(folder / "dir.png");
    auto [siblings, current] = list_photo_siblings(folder / "orient6.jpg");
    std::vector<std::string> names;
    for (const auto& s : siblings) names.push_back(s.fileName);
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "B.png", "orient6.jpg"}));
    EXPECT_EQ(current, 2);
    EXPECT_EQ(siblings[0].formatLabel, "PNG");
    EXPECT_EQ(siblings[2].formatLabel, "JPG");
    EXPECT_EQ(siblings[1].path, (folder / "B.png").string());
    // A dot file can be opened but is not in its own sibling list, so the index is -1. Code that
    // uses the index has to check for that before reading the list.
    EXPECT_EQ(list_photo_siblings(folder / ".hidden.png").second, -1);
}

// The files are empty, so listing must not depend on decoding them. Numbers run from 1000 to 1699,
// all four digits, so the order of the names is also the order of the numbers. The test does not
// say which 500 are kept, and so ignores the index of the opened file.
TEST_F(PhotoEditor, SiblingListStopsAtFiveHundred) {
    for (int i = 0; i < 700; ++i) std::ofstream(folder / ("img" + std::to_string(1000 + i) + ".png"));
    auto [siblings, current] = list_photo_siblings(folder / "img1000.png");
    EXPECT_EQ(siblings.size(), 500u);
    EXPECT_TRUE(std::ranges::is_sorted(siblings, {}, &PhotoSibling::fileName));
    (void)current;
}

// An SVG is drawn at its own size (width and height, else its viewBox) and never written back;
// up to 4 MiB of text is read and one byte more is refused before anything draws it.
TEST_F(PhotoEditor, SvgOpensDrawnAtItsOwnSizeUpToFourMebibytes) {
    struct Case {
        // The first case gives a size and a viewBox that disagree, 600x400 against 300x200, to
        // show that width and height win; the second has only the viewBox to go by.
        std::string_view attributes;
        std::uint32_t width, height;
    } cases[] = {
        {"width='600' height='400' viewBox='0 0 300 200'", 600, 400},
        {"viewBox='0 0 320 240'", 320, 240},
    };
    for (const auto& c : cases) {
        // The script element is there to show that a drawing which carries one still opens and is
        // drawn.
        std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' " + std::string(c.attributes) +
                          "><script>x</script><rect width='100%' height='100%' fill='#1e3cc8'/></svg>";
        // Pads the text with spaces to exactly the limit. White space after the root element is
        // still well-formed XML, so the size is the only thing tested.
        svg.resize(kMaxSvgBytes, ' ');
        std::ofstream(folder / "big.svg", std::ios::binary | std::ios::trunc) << svg;
        auto loaded = load_photo_for_editor(folder / "big.svg");
        ASSERT_TRUE(loaded) << c.attributes << ": " << loaded.error();
        EXPECT_EQ(loaded->formatLabel, "SVG");
        EXPECT_EQ(loaded->frame.width, c.width) << c.attributes;
        EXPECT_EQ(loaded->frame.height, c.height) << c.attributes;
        // The rectangle covers the whole picture in #1e3cc8, so the blue byte at the centre is
        // 0xc8. This shows that the content was drawn, and not just a blank frame of the right
        // size.
        EXPECT_EQ(loaded->frame.at(c.width / 2, c.height / 2)[2], 0xc8) << c.attributes;
        EXPECT_FALSE(loaded->canOverwriteOriginal);
    }
    // The file left by the last case is exactly at the limit, so one more space takes it over. The
    // text is still well-formed, which leaves the size as the reason for the refusal.
    std::ofstream(folder / "big.svg", std::ios::binary | std::ios::app) << ' ';
    EXPECT_EQ(load_photo_for_editor(folder / "big.svg").error(), kSvgTooLarge);
}

TEST_F(PhotoEditor, LoaderRefusesMissingFilesAndMarksWhatCannotBeWrittenBackWhole) {
    // A folder is reported like a file that does not exist, with its path after the message.
    EXPECT_EQ(load_photo_for_editor(folder).error(), std::string(kPhotoFileMissing) + folder.string());
    // The upper-case extension must still count as a format that can be written back.
    write_png(folder / "small.PNG", gradient(4, 3));
    write_png(folder / "wide.png", gradient(8200, 2));  // reduced to 8192 wide by the decoder
    write_png(folder / "photo.heic", gradient(4, 3));   // decodes by content; never written back
    auto small = load_photo_for_editor(folder / "small.PNG");
    ASSERT_TRUE(small);
    EXPECT_TRUE(small->canOverwriteOriginal);
    auto wide = load_photo_for_editor(folder / "wide.png");
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->frame.width, 8192u);
    EXPECT_EQ(wide->originalWidth, 8200u);
    // Writing the reduced frame over the file would lose the columns dropped on loading, so the
    // flag has to be false although PNG itself can be written.
    EXPECT_FALSE(wide->canOverwriteOriginal);
    auto heic = load_photo_for_editor(folder / "photo.heic");
    ASSERT_TRUE(heic);
    EXPECT_FALSE(heic->canOverwriteOriginal);

    // An icon of two sizes keeps its second only if nobody writes back the first alone.
    auto one = platform::encode_ico_rgba(gradient(16, 16));
    ASSERT_TRUE(one);
    std::vector<std::uint8_t> two = *one;
    // Byte 4 is the low byte of the image count in an ICO header. The file now claims two images
    // but still holds one, so it is only counted here and never loaded.
    two[4] = 2;
    write_bytes(folder / "two.ico", two);
    write_bytes(folder / "one.ico", *one);
    EXPECT_EQ(platform::count_image_pages(folder / "two.ico", "ICO"), 2u);
    auto single = load_photo_for_editor(folder / "one.ico");
    ASSERT_TRUE(single) << single.error();
    EXPECT_TRUE(single->canOverwriteOriginal);
}

// The page count walks a user's file itself: a chain of directories that loops, leaves the file or
// is cut short ends the count, without a library reading the file in the program.
TEST_F(PhotoEditor, TiffPagesAreCountedFromChainsThatLoopOrEndEarly) {
    // A little-endian TIFF header, then directories of one entry each at 8, 26 and 44.
    const auto tiff = [](std::vector<std::uint32_t> nexts) {
        // The header is the byte order mark II, the number 42 and the offset of the first
        // directory, 8.
        std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
        // Each directory takes 18 bytes: a two-byte entry count, one blank entry of 12 bytes and
        // the four-byte offset of the next directory. That puts them at 8, 26 and 44; an offset of
        // 0 ends the chain.
        for (std::uint32_t next : nexts) {
            b.insert(b.end(), {1, 0});
            b.insert(b.end(), 12, 0);
            for (int k = 0; k < 4; ++k) b.push_back(std::uint8_t(next >> (8 * k)));
        }
        return b;
    };
    // A directory is counted once, however the chain goes on. In loop.tif the directory at 26
    // points back to 8, which was already seen, so the count is 2. In outside.tif the next offset
    // lies far beyond the end and the first directory still counts. The file cut off inside its
    // first directory also gives 1. In the big-endian file the entry count 0, 1 means 1; read in
    // the wrong byte order it would be 256.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t pages;
    } cases[] = {
        {"three.tif", tiff({26, 44, 0}), 3},
        {"loop.tif", tiff({26, 8}), 2},
        {"self.tif", tiff({8}), 1},
        {"outside.tif", tiff({4000000000u}), 1},
        {"cut.tif", {'I', 'I', 42, 0, 8, 0, 0, 0, 1}, 1},
        {"big-endian.tif", {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
    };
    for (const auto& c : cases) {
        write_bytes(folder / c.name, c.bytes);
        EXPECT_EQ(platform::count_image_pages(folder / c.name, "TIFF"), c.pages) << c.name;
    }
}

TEST_F(PhotoEditor, AMultiPageTiffIsNeverWrittenBack) {
    write_png(folder / "p1.png", gradient(4, 4));
    write_png(folder / "p2.png", gradient(4, 4));
    // Two inputs and one TIFF output make a file of two pages; the second command makes the
    // one-page file to compare with. The quotes keep a path with spaces together.
    const std::string cmd = "convert '" + (folder / "p1.png").string() + "' '" + (folder / "p2.png").string() + "' '" +
                            (folder / "two.tiff").string() + "' && convert '" + (folder / "p1.png").string() + "' '" +
                            (folder / "one.tif").string() + "'";
    // A failure of either command skips the test, so the page rule for real TIFF files is not
    // checked on a machine without the tool.
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "needs ImageMagick";
    EXPECT_EQ(platform::count_image_pages(folder / "two.tiff", "TIFF"), 2u);
    auto two = load_photo_for_editor(folder / "two.tiff");
    ASSERT_TRUE(two) << two.error();
    EXPECT_FALSE(two->canOverwriteOriginal);
    auto one = load_photo_for_editor(folder / "one.tif");
    ASSERT_TRUE(one) << one.error();
    EXPECT_TRUE(one->canOverwriteOriginal);
}

TEST_F(PhotoEditor, AHistoryItemWithItsFileOpensThatFile) {
    const fs::path images = images_storage_dir(*state);
    fs::create_directories(images);
    // The item points at a file that exists, which is what makes the command open the file; no
    // frame is stored under its frameId here.
    const fs::path file = images / "hist_0123456789abcdef0123456789abcdef.png";
    write_png(file, gradient(5, 4));
    CaptureHistoryItem item;
    item.id = "cap_1";
    item.frameId = "cap_1";
    item.filePath = file.string();
    item.title = "截图";
    item.width = 5;
    item.height = 4;
    (**state->history->lock()).push_back(item);
    (void)call("open_history_item_in_photo_editor", {{"historyId", " cap_1 "}});  // no window here
    // The opening call's result was ignored, so the stored session is the only proof that it
    // worked. The padded id also shows that spaces around it are trimmed.
    auto session = call("get_active_photo_editor_session", Json::object());
    ASSERT_TRUE(session && session->is_object());
    EXPECT_EQ((*session)["sourcePath"], file.string());
    EXPECT_EQ((*session)["width"], 5);
}

TEST_F(PhotoEditor, OpeningStoresTheSessionAndClosingReleasesItsFrame) {
    write_png(folder / "a.png", gradient(4, 3));
    // A path of nothing but spaces counts as no choice and gets its own message.
    EXPECT_EQ(call("open_photo_in_editor", {{"filePath", "   "}}).error(), kChoosePhotoFirst);
    // No shell here: the window cannot open, but the session is stored first.
    (void)call("open_photo_in_editor", {{"filePath", "file://" + (folder / "a.png").string()}});
    auto session = call("get_active_photo_editor_session", Json::object());
    ASSERT_TRUE(session && session->is_object());
    // The file URL prefix is gone: the session holds the plain path, which is what later
    // overwrites are compared with.
    EXPECT_EQ((*session)["sourcePath"], (folder / "a.png").string());
    EXPECT_EQ((*session)["fileName"], "a.png");
    EXPECT_EQ((*session)["currentSiblingIndex"], 0);
    // Copied out as a string, because the session variable is assigned again below while this id
    // is still needed.
    const std::string first = (*session)["frameId"];
    EXPECT_TRUE(first.starts_with("photo_"));
    // Other features' frames never push out the one the editor shows.
    for (int i = 0; i < 30; ++i) (*state->frames->lock())->insert_frame("cap", gradient(2, 2));
    // Thirty frames from another feature went in after it, and the editor's frame must still be
    // there.
    EXPECT_TRUE(has_frame(first));

    (void)call("open_frame_in_photo_editor", {{"frameId", first}, {"title", "  "}});
    // The editor was opened on the frame it was already showing, so the pixels must be taken over
    // before the replaced session lets go of that frame. A blank title gives the default name, and
    // a frame without a file gives a null sourcePath.
    session = call("get_active_photo_editor_session", Json::object());
    EXPECT_EQ((*session)["fileName"], "未命名图片.png");
    EXPECT_EQ((*session)["sourcePath"], nullptr);
    EXPECT_FALSE(has_frame(first));  // the replaced session's frame went
    const std::string second = (*session)["frameId"];

    EXPECT_EQ(call("open_frame_in_photo_editor", {{"frameId", "photo_none"}}).error(), kPhotoFrameMissing);
    EXPECT_EQ(call("open_history_item_in_photo_editor", {{"historyId", "nope"}}).error(), kHistoryItemMissing);
    ASSERT_TRUE(call("close_photo_editor", Json::object()));
    // With no session the command succeeds and returns null; it is not an error.
    EXPECT_EQ(*call("get_active_photo_editor_session", Json::object()), nullptr);
    EXPECT_FALSE(has_frame(second));
}

TEST_F(PhotoEditor, EveryFormatDecodesBackAndTransparencyBecomesWhiteWhereItCannotStay) {
    // Fully transparent, with black beneath at the first pixel, so a format that merely dropped
    // the alpha would come out black there and not white.
    const RgbaFrame clear = gradient(40, 30, 0);
    struct Case {
        const char* format;
        const char* extension;
        bool white;
    } cases[] = {{"png", "png", false}, {"jpeg", "jpg", true}, {"webp", "webp", false},
                 {"bmp", "bmp", true},  {"tiff", "tiff", false}, {"ico", "ico", false}};
    for (const auto& c : cases) {
        // The target has no extension, so each format adds its own; for jpeg that is jpg.
        auto saved = save(raw_meta(clear, {{"format", c.format}, {"targetPath", (folder / "out").string()}}), clear);
        ASSERT_TRUE(saved) << c.format << ": " << saved.error();
        EXPECT_EQ(saved->savedPath, (folder / (std::string("out.") + c.extension)).string());
        auto back = platform::read_own_image_file(saved->savedPath);
        ASSERT_TRUE(back) << c.format << ": " << back.error().text();
        EXPECT_EQ(back->frame.width, 40u) << c.format;
        EXPECT_EQ(back->frame.height, 30u) << c.format;
        const auto* p = back->frame.pixels.data();
        if (c.white) {
            // The bound is 250 and not 255 because JPEG is lossy and may move white a little.
            EXPECT_GE(p[0], 250) << c.format;
            EXPECT_EQ(p[3], 255) << c.format;
        } else {
            // Only the alpha is compared, so the test asks nothing of the colours beneath a
            // transparent pixel.
            EXPECT_EQ(p[3], 0) << c.format;
        }
    }
}

TEST_F(PhotoEditor, APdfIsOnePageOfTheImagesSizeAndStaysOutOfHistory) {
    const RgbaFrame f = gradient(40, 30);
    auto saved = save(raw_meta(f, {{"format", "pdf"}, {"title", "x.png"}, {"targetPath", (folder / "doc").string()}}), f);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->savedPath, (folder / "doc.pdf").string());
    const std::string pdf = *platform::read_file(folder / "doc.pdf");
    EXPECT_TRUE(pdf.starts_with("%PDF-1.4"));
    // Pixels become points at 72 to 96, a factor of 0.75: 40 gives 30.00 and 30 gives 22.50. The
    // image object in the next check keeps the full 40x30 pixels.
    EXPECT_NE(pdf.find("/MediaBox [0 0 30.00 22.50]"), std::string::npos);
    EXPECT_NE(pdf.find("/Width 40 /Height 30"), std::string::npos);
    EXPECT_EQ(pdf.find("/Count 2"), std::string::npos);
    EXPECT_TRUE((**state->history->lock()).empty());
}

TEST_F(PhotoEditor, QualityIsClampedAndBadMetadataIsRefused) {
    const RgbaFrame f = gradient(64, 64);
    auto low = save(raw_meta(f, {{"format", "jpeg"}, {"quality", 10}, {"targetPath", (folder / "q10.jpg").string()}}), f);
    auto fifty = save(raw_meta(f, {{"format", "jpeg"}, {"quality", 50}, {"targetPath", (folder / "q50.jpg").string()}}), f);
    ASSERT_TRUE(low && fifty);
    // Quality 10 is raised to 50, so the two files, made from the same pixels, have the same size.
    EXPECT_EQ(fs::file_size(folder / "q10.jpg"), fs::file_size(folder / "q50.jpg"));
    // Not every bad value is clamped: 300 is refused outright. Format names are exact, so neither
    // the extension jpg nor upper-case PNG will do, and null is not the same as leaving the format
    // out, which is allowed.
    for (const Json& bad : {Json{{"quality", 300}}, Json{{"format", "jpg"}}, Json{{"format", "PNG"}},
                            Json{{"format", nullptr}}}) {
        auto refused = save(raw_meta(f, bad), f);
        ASSERT_FALSE(refused) << bad.dump();
        EXPECT_TRUE(refused.error().starts_with(kPhotoSaveMetaFailed)) << refused.error();
    }
}

TEST_F(PhotoEditor, AChosenTargetsExtensionDecidesTheFormatOrTheFormatsExtensionIsAdded) {
    const RgbaFrame f = gradient(8, 8);
    // The name and the format disagree on purpose. The .png of the trimmed target wins over jpeg,
    // so the content always fits the name that was chosen.
    auto named = save(raw_meta(f, {{"format", "jpeg"}, {"targetPath", "  " + (folder / "x.png").string() + " "}}), f);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->savedPath, (folder / "x.png").string());
    EXPECT_EQ(platform::read_own_image_file(folder / "x.png")->format_label, "PNG");
    // .final is not an image extension, so .webp is added after it and nothing is replaced. The
    // folder "new" does not exist yet, and the save has to create it.
    auto added = save(raw_meta(f, {{"format", "webp"}, {"targetPath", (folder / "new" / "y.final").string()}}), f);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->savedPath, (folder / "new" / "y.final.webp").string());
    EXPECT_EQ(platform::read_own_image_file(added->savedPath)->format_label, "WebP");
}

TEST_F(PhotoEditor, TheImagesFolderGetsTheTemplateAndHistoryTheItem) {
    const RgbaFrame f = gradient(8, 8);
    // Without a target the save picks the folder and the name itself. The title is trimmed and
    // goes into the history item, not into the file name.
    auto saved = save(raw_meta(f, {{"title", "  orient6.jpg "}, {"format", "webp"}}), f);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(fs::path(saved->savedPath).parent_path(), images_storage_dir(*state));
    EXPECT_TRUE(fs::path(saved->savedPath).filename().string().starts_with("Corvane_Photo_"));
    // A copy of the whole list, so the lock is released at the end of this statement and the later
    // saves can take it.
    const auto items = **state->history->lock();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "照片精修 · orient6.jpg");
    EXPECT_EQ(items[0].filePath, saved->savedPath);
    // 307712 bytes divided by 1024 is 300.5, shown with one decimal.
    EXPECT_EQ(photo_saved_subtitle({"/p/x.jpg", 1920, 1080, 307712}), "1920×1080 (300.5 KB) · /p/x.jpg");
    // The save itself still succeeds; only the history item is left out, so the list stays at one.
    ASSERT_TRUE(save(raw_meta(f, {{"saveToHistory", false}}), f));
    EXPECT_EQ((**state->history->lock()).size(), 1u);
}

TEST_F(PhotoEditor, OverwriteIsARenameOfTheSessionsOwnWholeFileOnly) {
    const RgbaFrame f = gradient(8, 8);
    write_png(folder / "a.png", gradient(4, 4));
    write_png(folder / "b.png", gradient(4, 4));
    write_png(folder / "wide.png", gradient(8200, 2));
    write_png(folder / "p.heic", gradient(4, 4));
    // Each call asks for jpeg, yet the result below is still a PNG: in an overwrite the original's
    // own type decides, not the requested format.
    auto overwrite = [&](const fs::path& p) {
        return save(raw_meta(f, {{"overwriteOriginal", true}, {"sourcePath", "file://" + p.string()}, {"format", "jpeg"}}), f);
    };
    EXPECT_EQ(save(raw_meta(f, {{"overwriteOriginal", true}}), f).error(), kNoOriginalPath);
    // There is no session at this point, so the refusal for the file type comes before the session
    // is looked at.
    EXPECT_EQ(overwrite(folder / "p.heic").error(), kReadOnlyOriginal);
    EXPECT_EQ(overwrite(folder / "a.png").error(), kOriginalNotOverwritable);  // no session yet

    install_session(folder / "a.png");
    // The session is for a.png. A path sent by the caller is not enough; it must be the session's
    // own file.
    EXPECT_EQ(overwrite(folder / "b.png").error(), kOriginalNotOverwritable);
    struct stat before {}, after {};
    ::stat((folder / "a.png").c_str(), &before);
    auto written = overwrite(folder / "a.png");
    ASSERT_TRUE(written) << written.error();
    ::stat((folder / "a.png").c_str(), &after);
    // A new inode number shows that a fresh file was moved over the old one. A write in place
    // would have kept the number, and a failure halfway would have damaged the original.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(platform::read_own_image_file(folder / "a.png")->format_label, "PNG");
    for (const auto& e : fs::directory_iterator(folder)) EXPECT_FALSE(e.path().filename().string().starts_with(".corvane_tmp_"));

    install_session(folder / "wide.png");
    // The path matches the session this time; the refusal comes from the flag the loader cleared
    // when it reduced 8200 columns to 8192.
    EXPECT_EQ(overwrite(folder / "wide.png").error(), kOriginalNotOverwritable);
}

TEST_F(PhotoEditor, AFailedRenameKeepsTheDestinationAndLeavesNoTemporaryFile) {
    // A file cannot be renamed over a directory, so the last step fails after the picture has been
    // encoded, which is the moment a temporary file could be left behind.
    fs::create_directories(folder / "taken.png" / "inside");
    const RgbaFrame f = gradient(8, 8);
    auto refused = save(raw_meta(f, {{"targetPath", (folder / "taken.png").string()}}), f);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(kPhotoReplaceFailed)) << refused.error();
    EXPECT_TRUE(fs::is_directory(folder / "taken.png" / "inside"));
    for (const auto& e : fs::directory_iterator(folder)) EXPECT_FALSE(e.path().filename().string().starts_with(".corvane_tmp_"));
    // The history gets its item only after the file is in place, so a failed save must not leave
    // an entry behind.
    EXPECT_TRUE((**state->history->lock()).empty());
}

TEST_F(PhotoEditor, AReducedIconReportsTheSizeWritten) {
    const RgbaFrame f = gradient(512, 300);
    auto saved = save(raw_meta(f, {{"format", "ico"}, {"targetPath", (folder / "i.ico").string()}}), f);
    ASSERT_TRUE(saved) << saved.error();
    // The longer side is brought down to 256, half of 512, and the other follows: 300 becomes 150.
    // The outcome has to report these numbers and not the size of the frame that was sent.
    EXPECT_EQ(saved->width, 256u);
    EXPECT_EQ(saved->height, 150u);
    auto back = platform::read_own_image_file(folder / "i.ico");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frame.width, 256u);
    EXPECT_EQ(back->frame.height, 150u);
}

TEST_F(PhotoEditor, APinThatCannotOpenLeavesNoFrameBehind) {
    // No shell here, so the pin window cannot open.
    const RgbaFrame f = gradient(8, 8);
    auto pinned = call_bytes("pin_edited_photo_binary", body_of(raw_meta(f), f));
    EXPECT_EQ(pinned.error(), "application shell unavailable");
    // The whole store is counted because the failed call returns no frame id to look up. A frame
    // left here would have no window to release it.
    EXPECT_EQ((*state->frames->lock())->size(), 0u);
}

TEST_F(PhotoEditor, TextFilesAreWrittenWholeToTheTrimmedTargetOrUnderTheTemplate) {
    std::ofstream(folder / "t.txt") << "old";
    struct stat before {}, after {};
    ::stat((folder / "t.txt").c_str(), &before);
    auto written = call("save_text_file", {{"content", "二维码 <b>"}, {"targetPath", "  " + (folder / "t.txt").string() + "  "}});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, (folder / "t.txt").string());
    ::stat((folder / "t.txt").c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);  // replaced by a rename, never rewritten in place
    EXPECT_EQ(*platform::read_file(folder / "t.txt"), "二维码 <b>");
    // Unlike the image save, a text save does not create the target's folder; it fails with the
    // message for a failed write.
    auto missing = call("save_text_file", {{"content", ""}, {"targetPath", (folder / "no" / "t.txt").string()}});
    EXPECT_TRUE(missing.error().starts_with("写入文本文件失败: "));

    // A null target and a blank prefix are treated like fields that were left out, so both calls
    // go to the same folder with the same default prefix.
    auto first = call("save_text_file", {{"content", ""}, {"targetPath", nullptr}, {"prefix", "  "}});
    auto second = call("save_text_file", {{"content", ""}});
    ASSERT_TRUE(first && second);
    const std::string a = *first, b = *second;
    EXPECT_TRUE(fs::path(a).filename().string().starts_with("Corvane_Text_"));
    EXPECT_EQ(fs::path(a).parent_path(), images_storage_dir(*state));
    // The template's time goes down to the second, so two saves in one second want the same name
    // and the second gets "_1", two characters more. If the clock moved on between them, the
    // lengths are equal and there is nothing to compare.
    if (fs::path(a).stem().string().size() + 2 == fs::path(b).stem().string().size()) {  // same second
        EXPECT_EQ(fs::path(b).stem().string(), fs::path(a).stem().string() + "_1");
    }
}

}  // namespace
}  // namespace corvane::app
