// The PP-OCR engine on the program's own ONNX Runtime and the test pack: the runtime's function
// table answers at the places our declarations give, the pure steps follow their worked cases, and
// the committed renderings are read line by line, tall images whole across tile seams.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "../linux/onnx_runtime.h"
#include "corvane/platform/ocr_preprocess.h"
#include "corvane/platform/ppocr_engine.h"
#include "corvane/platform/system_ocr.h"
#include "corvane/text_utils.h"
#include "ocr_fixtures.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        m_path = fs::temp_directory_path() / ("corvane-ppocr-" + std::to_string(rd()));
        fs::create_directories(m_path);
    }
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(OnnxRuntime, TableSlotsAnswerAsDeclared) {
    EXPECT_EQ(default_onnx_runtime_path().filename(), "libonnxruntime.so.1.20.1");
    EXPECT_EQ(default_onnx_runtime_path().parent_path().filename(), "corvane");
    auto rt = onnx_runtime();
    ASSERT_TRUE(rt) << rt.error();
    EXPECT_EQ((*rt)->version, "1.20.1");
    EXPECT_EQ(*onnx_runtime_version(), "1.20.1");
    const ort::OrtApi& api = *(*rt)->api;

    // Slots 0, 1, 2 and 93: a status made by the runtime reads back its code and text.
    ort::OrtStatus* status = api.CreateStatus(ort::kInvalidArgument, "probe text");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(api.GetErrorCode(status), ort::kInvalidArgument);
    EXPECT_STREQ(api.GetErrorMessage(status), "probe text");
    api.ReleaseStatus(status);

    // Slots 10, 23, 24, 7, 100: a missing model is reported as such by the session factory.
    ort::OrtSessionOptions* options = nullptr;
    ASSERT_EQ(api.CreateSessionOptions(&options), nullptr);
    EXPECT_EQ(api.SetSessionGraphOptimizationLevel(options, ort::kEnableAll), nullptr);
    // The runtime's scale has no value 3: its highest level is 99, which is why the engine asks for that.
    ort::OrtStatus* three = api.SetSessionGraphOptimizationLevel(options, ort::GraphOptimizationLevel(3));
    EXPECT_NE(three, nullptr);
    if (three) {
        api.ReleaseStatus(three);
    }
    EXPECT_EQ(api.SetIntraOpNumThreads(options, 2), nullptr);
    ort::OrtSession* session = nullptr;
    ort::OrtStatus* missing = api.CreateSession((*rt)->env, "/nonexistent/model.onnx", options, &session);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(api.GetErrorCode(missing), ort::kNoSuchFile) << api.GetErrorMessage(missing);
    api.ReleaseStatus(missing);
    api.ReleaseSessionOptions(options);

    // Slots 69, 94, 49, 51, 65, 61, 62, 99, 96: a tensor over our memory reads back its shape and data.
    std::vector<float> data{1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f};
    const std::int64_t shape[] = {1, 2, 3};
    ort::OrtValue* value = nullptr;
    ASSERT_EQ(api.CreateTensorWithDataAsOrtValue((*rt)->cpu_memory, data.data(), data.size() * sizeof(float), shape, 3,
                                                 ort::kElementFloat, &value),
              nullptr);
    void* raw = nullptr;
    ASSERT_EQ(api.GetTensorMutableData(value, &raw), nullptr);
    EXPECT_EQ(raw, data.data());
    ort::OrtTensorTypeAndShapeInfo* info = nullptr;
    ASSERT_EQ(api.GetTensorTypeAndShape(value, &info), nullptr);
    std::size_t dims = 0;
    ASSERT_EQ(api.GetDimensionsCount(info, &dims), nullptr);
    ASSERT_EQ(dims, 3u);
    std::int64_t read[3] = {};
    ASSERT_EQ(api.GetDimensions(info, read, 3), nullptr);
    EXPECT_EQ(std::vector<std::int64_t>(read, read + 3), (std::vector<std::int64_t>{1, 2, 3}));
    api.ReleaseTensorTypeAndShapeInfo(info);
    api.ReleaseValue(value);
}

TEST(PpocrSteps, DetectionSize) {
    struct Case {
        std::uint32_t w, h;
        PpocrSize want;
    };
    for (const Case& c : std::initializer_list<Case>{{1032, 432, {1760, 736}},
                                                      {4032, 132, {1920, 64}},
                                                      {33, 33, {736, 736}},
                                                      {1312, 752, {1312, 768}},
                                                      {1832, 1832, {1824, 1824}},
                                                      {3000, 1000, {1920, 640}},
                                                      {0, 0, {736, 736}}})
        EXPECT_EQ(ppocr_detection_size(c.w, c.h), c.want) << c.w << "x" << c.h;
}

// A map with one rectangle of probability p over columns [x0, x1] and rows [y0, y1].
std::vector<float> map_with(std::uint32_t w, std::uint32_t h, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                            std::uint32_t y1, float p) {
    std::vector<float> map(std::size_t(w) * h, 0.0f);
    for (std::uint32_t y = y0; y <= y1; ++y)
        for (std::uint32_t x = x0; x <= x1; ++x) map[std::size_t(y) * w + x] = p;
    return map;
}

TEST(PpocrSteps, RegionsThatMakeBoxesAndThoseThatDoNot) {
    // Dilation widens a 1x9 run to 3x11 = 33 cells: (9 x 0.95) / 33 < 0.5, so no box.
    EXPECT_TRUE(ppocr_boxes_from_map(map_with(40, 20, 5, 13, 10, 10, 0.95f), 40, 20, 40, 20).empty());
    // A 2x3 block widens to 4x5 = 20 cells, mean 6 x 1.0 / 20 = 0.3: no box.
    EXPECT_TRUE(ppocr_boxes_from_map(map_with(40, 20, 5, 7, 10, 11, 1.0f), 40, 20, 40, 20).empty());
    // Dilation clipped at the edge: a cell in the corner widens to 2x2 = 4 cells (< 10).
    EXPECT_TRUE(ppocr_boxes_from_map(map_with(40, 20, 0, 0, 0, 0, 1.0f), 40, 20, 40, 20).empty());
    // 8x4 cells of 1.0 widen to 10x6 = 60 cells, mean 32/60 >= 0.5: one box. w = 10, h = 6,
    // d = 60 x 1.55 / 32 = 2.906, mx = min(6.13, 8.7) = 6.13, my = min(3.27, 4.5) = 3.27; the map
    // is half the padded size (rx = ry = 2).
    auto boxes = ppocr_boxes_from_map(map_with(40, 20, 10, 17, 8, 11, 1.0f), 40, 20, 80, 40);
    ASSERT_EQ(boxes.size(), 1u);
    // left = floor(max(9 - 6.13, 0) x 2) = 5; top = floor((7 - 3.27) x 2) = 7;
    // right = ceil(min(18 + 1 + 6.13, 40) x 2) = 51; bottom = ceil(min(12 + 1 + 3.27, 20) x 2) = 33.
    EXPECT_EQ(boxes[0], (PpocrBox{5, 7, 46, 26}));
    // Two regions in scan order; nothing from an empty map.
    auto two = map_with(40, 20, 2, 9, 2, 5, 1.0f);
    const auto other = map_with(40, 20, 25, 35, 12, 16, 1.0f);
    for (std::size_t i = 0; i < two.size(); ++i) two[i] = std::max(two[i], other[i]);
    EXPECT_EQ(ppocr_boxes_from_map(two, 40, 20, 40, 20).size(), 2u);
    EXPECT_TRUE(ppocr_boxes_from_map({}, 0, 0, 1, 1).empty());
}

TEST(PpocrSteps, ReadingOrder) {
    // Centres within max(8, half the lower height) share a line and go left to right.
    std::vector<PpocrBox> boxes{{300, 100, 50, 20}, {10, 104, 50, 20}, {10, 10, 50, 20}, {200, 60, 40, 20}};
    sort_ppocr_boxes(boxes);
    EXPECT_EQ(boxes, (std::vector<PpocrBox>{{10, 10, 50, 20}, {200, 60, 40, 20}, {10, 104, 50, 20}, {300, 100, 50, 20}}));
}

TEST(PpocrSteps, DictionaryAndCtcDecoding) {
    EXPECT_EQ(parse_ppocr_dictionary("a\r\nb\r\n"), (std::vector<std::string>{"", "a", "b", " "}));
    EXPECT_EQ(parse_ppocr_dictionary("a\n\nb"), (std::vector<std::string>{"", "a", "", "b", " "}));
    EXPECT_EQ(parse_ppocr_dictionary(""), (std::vector<std::string>{"", " "}));

    const std::vector<std::string> dict{"", "a", "b", "c", "d", "e", " "};
    const auto steps = [](std::initializer_list<std::pair<std::size_t, float>> best) {
        std::vector<float> scores;
        for (auto [cls, score] : best) {
            std::vector<float> row(7, 0.0f);
            row[cls] = score;
            scores.insert(scores.end(), row.begin(), row.end());
        }
        return scores;
    };
    struct Case {
        std::vector<float> scores;
        std::string text;
        float confidence;
    };
    for (const Case& c : std::vector<Case>{
             {steps({{5, 1.0f}, {5, 1.0f}, {0, 1.0f}, {5, 0.5f}}), "ee", 0.75f},
             {steps({{0, 1.0f}, {0, 1.0f}}), "", 0.0f},
             {steps({{1, 0.9f}, {2, 0.7f}, {2, 0.7f}, {6, 0.2f}}), "ab ", float((0.9 + 0.7 + 0.2) / 3)},
         }) {
        const CtcLine line = ctc_greedy_decode(c.scores.data(), c.scores.size() / 7, 7, dict);
        EXPECT_EQ(line.text, c.text);
        EXPECT_FLOAT_EQ(line.confidence, c.confidence);
    }
    // A class outside the dictionary is not appended; ties take the first class.
    std::vector<float> outside(9, 0.0f);
    outside[8] = 1.0f;
    EXPECT_EQ(ctc_greedy_decode(outside.data(), 1, 9, dict).text, "");
    std::vector<float> tie{0.0f, 0.5f, 0.5f, 0, 0, 0, 0};
    EXPECT_EQ(ctc_greedy_decode(tie.data(), 1, 7, dict).text, "a");
}

TEST(PpocrSteps, TurnWidthAndBounds) {
    EXPECT_TRUE(ppocr_should_turn({0.05f, 0.95f}));
    EXPECT_FALSE(ppocr_should_turn({0.08f, 0.9f}));
    EXPECT_FALSE(ppocr_should_turn({0.95f}));
    EXPECT_EQ(ppocr_recognition_width(100, 48), 100u);
    EXPECT_EQ(ppocr_recognition_width(10, 48), 10u);
    EXPECT_EQ(ppocr_recognition_width(4, 48), 8u);
    EXPECT_EQ(ppocr_recognition_width(10000, 20), 2048u);
    EXPECT_EQ(ppocr_recognition_width(101, 48), 101u);
    struct Case {
        PpocrBox box;
        std::int32_t ox, oy;
        RectArea want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {{2, 5, 30, 20}, 0, 0, {0, 0, 16, 9}},              // touches the padding: x 0, what is left
             {{26, 36, 40, 20}, 100, 1800, {110, 1820, 40, 20}},  // tile offset added
             {{180, 90, 80, 40}, 0, 0, {164, 74, 36, 26}},        // clipped at the right and bottom
             {{20, 20, 10, 10}, 2147483645, 0, {2147483647, 4, 10, 10}},
         })
        EXPECT_EQ(ppocr_block_bounds(c.box, 200, 100, c.ox, c.oy), c.want);
}

class PpocrPack : public ::testing::Test {
protected:
    void SetUp() override { drop_ppocr_engine(); }
    TempDir home;
    fs::path engine_dir() const { return ppocr_engine_dir(home.path()); }
};

TEST_F(PpocrPack, InstallStateOfTheFolder) {
    EXPECT_FALSE(inspect_ppocr_install(home.path()).installed);
    EXPECT_EQ(inspect_ppocr_install(home.path()).model_dir, home.path() / "ocr_models" / "ppocrv5");
    for (const char* name : {"det.onnx", "rec.onnx"}) write_file(engine_dir() / name, std::string(2000, 'x'));
    write_file(engine_dir() / "dict.txt", std::string(1024, 'x'));
    auto state = inspect_ppocr_install(home.path());
    EXPECT_FALSE(state.installed);
    EXPECT_EQ(state.version, "");
    EXPECT_EQ(state.disk_bytes, 0u);
    write_file(engine_dir() / "dict.txt", std::string(1025, 'x'));
    write_file(engine_dir() / "cls.onnx", "tiny");
    state = inspect_ppocr_install(home.path());
    EXPECT_TRUE(state.installed);
    EXPECT_EQ(state.disk_bytes, 2000u + 2000u + 1025u + 4u);
    for (const char* meta : {"", "not json", R"({"version": "  "})", R"({"other": 1})"}) {
        write_file(engine_dir() / "installed.json", meta);
        EXPECT_EQ(inspect_ppocr_install(home.path()).version, "ppocrv5-mobile-ort1.20.1") << meta;
    }
    write_file(engine_dir() / "installed.json", R"({"version": " v5-test ", "packSha256": "ab", "installedAt": 1})");
    EXPECT_EQ(inspect_ppocr_install(home.path()).version, "v5-test");
    // A link to a good file is not a pack file.
    fs::rename(engine_dir() / "det.onnx", home.path() / "det.real");
    fs::create_symlink(home.path() / "det.real", engine_dir() / "det.onnx");
    EXPECT_FALSE(inspect_ppocr_install(home.path()).installed);
}

TEST_F(PpocrPack, LoadFailuresLeaveTheSlotAsItWas) {
    auto run = [&] { return run_ppocr(home.path(), test::load_ocr_fixture("screen_1280x720.png"), "t"); };
    struct Case {
        const char* broken;  // the file replaced by junk, or removed when `remove`
        bool remove;
        std::string message;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"det.onnx", true, "ocr error: " + std::string(kPpocrNotInstalled)},
             {"det.onnx", false, "ocr error: 加载 PP-OCRv5 文本检测模型失败: "},
             {"rec.onnx", false, "ocr error: 加载 PP-OCRv5 文本识别模型失败: "},
             {"dict.txt", false, "ocr error: 读取 PP-OCRv5 词表失败: "},
         }) {
        fs::remove_all(engine_dir());
        test::copy_ppocr_test_pack(engine_dir(), false);
        if (c.remove) fs::remove(engine_dir() / c.broken);
        else write_file(engine_dir() / c.broken, std::string(2000, '\xff'));
        auto result = run();
        ASSERT_FALSE(result) << c.broken;
        EXPECT_TRUE(result.error().text().starts_with(c.message)) << result.error().text();
        auto slot = lock_ppocr_engine_slot();
        ASSERT_TRUE(slot);
        EXPECT_FALSE(**slot) << c.broken;
    }
    auto empty = run_ppocr(home.path(), RgbaFrame{}, "t");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "ocr error: 待识别图像为空");
}

TEST_F(PpocrPack, ScreenFixtureLinesInOrderWithOverlappingBoxes) {
    test::copy_ppocr_test_pack(engine_dir(), false);
    const auto expected = test::drawn_lines("screen_1280x720.json");
    ASSERT_EQ(expected.size(), 6u);
    auto result = run_ppocr(home.path(), test::load_ocr_fixture("screen_1280x720.png"), "fixture");
    ASSERT_TRUE(result) << result.error().text();
    ASSERT_EQ(result->blocks.size(), expected.size()) << result->fullText;
    std::string joined;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(test::without_spaces(result->blocks[i].text), test::without_spaces(expected[i].text));
        EXPECT_GE(test::iou(result->blocks[i].bounds, expected[i].box), 0.5) << expected[i].text;
        EXPECT_GE(result->blocks[i].confidence, kPpocrMinLineConfidence);
        EXPECT_EQ(result->blocks[i].id, "ppocr_" + std::to_string(i));
        joined += (i ? "\n" : "") + result->blocks[i].text;
    }
    EXPECT_EQ(result->fullText, joined);
    EXPECT_EQ(result->engineName, "PaddleOCR PP-OCRv5 高精度离线引擎");
    EXPECT_EQ(result->languageUsed, "multi");
    EXPECT_TRUE(result->enhancedApplied);
    EXPECT_EQ(result->lineCount, 6u);
    EXPECT_EQ(result->charCount, count_non_white_space(joined));
    EXPECT_EQ(result->sourceFrameId, "fixture");
    EXPECT_TRUE(result->resultId.starts_with("ocr_"));

    // The engine stays loaded; the reaper lets it be at 599,999 ms idle and unloads it at 600,000.
    const std::uint64_t last = ppocr_last_used_ms();
    ASSERT_NE(last, 0u);
    EXPECT_FALSE(unload_idle_ppocr_engine_once(last + 599'999));
    {
        auto slot = lock_ppocr_engine_slot();
        EXPECT_TRUE(**slot);
        // While a holder has the lock the reaper does not wait and unloads nothing.
        EXPECT_FALSE(unload_idle_ppocr_engine_once(last + 700'000));
    }
    EXPECT_TRUE(unload_idle_ppocr_engine_once(last + 600'000));
    EXPECT_FALSE(**lock_ppocr_engine_slot());
    // The warm-up loads it again.
    preload_ppocr_engine(home.path());
    EXPECT_TRUE(**lock_ppocr_engine_slot());
}

// A background thread kept to one thread reads with an engine of its own: the same lines, no
// thread of the runtime's pool started for it, and the shared slot neither loaded nor locked.
TEST_F(PpocrPack, AThreadKeptToOneThreadReadsWithItsOwnEngine) {
    test::copy_ppocr_test_pack(engine_dir(), false);
    const RgbaFrame shot = test::load_ocr_fixture("screen_1280x720.png");
    auto shared = run_ppocr(home.path(), shot, "fixture");
    ASSERT_TRUE(shared) << shared.error().text();
    drop_ppocr_engine();
    const auto threads_now = [] {
        return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
    };
    std::string text;
    long threads_before = 0, threads_after = 0;
    bool slot_free = false, slot_loaded = true;
    std::thread background([&] {
        keep_thread_ocr_on_one_thread();
        threads_before = threads_now();
        auto slot = lock_ppocr_engine_slot();  // held: a reading that waited for it would never end
        auto own = run_ppocr(home.path(), shot, "fixture");
        threads_after = threads_now();
        slot_loaded = bool(**slot);
        slot_free = true;
        if (own) text = own->fullText;
        release_thread_ocr_engines();
    });
    background.join();
    EXPECT_TRUE(slot_free);
    EXPECT_FALSE(slot_loaded);
    EXPECT_EQ(text, shared->fullText);
    EXPECT_EQ(threads_after, threads_before);
}

TEST_F(PpocrPack, TallImageEveryNumberOnceInOrderAcrossTileSeams) {
    test::copy_ppocr_test_pack(engine_dir(), false);
    const RgbaFrame frame = test::load_ocr_fixture("numbers_1800x6000.png");
    ASSERT_EQ(plan_ocr_tiles(frame.width, frame.height, kPpocrTileSize).size(), 4u);
    auto result = run_ppocr(home.path(), frame, "numbers");
    ASSERT_TRUE(result) << result.error().text();
    std::vector<std::string> seen;
    for (const auto& b : result->blocks) seen.push_back(b.text);
    const auto want = test::drawn_texts("numbers_1800x6000.json");
    ASSERT_EQ(want.size(), 120u);
    EXPECT_EQ(seen.size(), want.size());
    for (std::size_t i = 0; i < std::min(seen.size(), want.size()); ++i) EXPECT_EQ(seen[i], want[i]) << i;
}

// On a thread kept to one thread, where the whole reading runs, a budget of half the processor time
// a reading takes ends it early with some of its lines, each whole and in its place.
TEST_F(PpocrPack, AReadingEndsWhenItsProcessorTimeIsSpent) {
    test::copy_ppocr_test_pack(engine_dir(), false);
    const RgbaFrame frame = test::load_ocr_fixture("numbers_1800x6000.png");
    const auto want = test::drawn_texts("numbers_1800x6000.json");
    const RgbaFrame warm = test::load_ocr_fixture("screen_1280x720.png");
    const auto read = [&](std::chrono::milliseconds budget) {
        return test::read_on_one_thread([&] { (void)run_ppocr(home.path(), warm, "warm"); },
                                        [&] {
                                            const ThreadOcrBudget bounded(budget);
                                            return run_ppocr(home.path(), frame, "numbers");
                                        });
    };
    const auto whole = read(std::chrono::minutes(10));
    ASSERT_EQ(whole.lines, want);
    const auto cut = read(std::chrono::duration_cast<std::chrono::milliseconds>(whole.cpu / 2));
    EXPECT_LT(cut.cpu, whole.cpu * 3 / 4) << "the reading went on past its time";
    ASSERT_FALSE(cut.lines.empty()) << "what was read in time was lost";
    ASSERT_LT(cut.lines.size(), want.size());
    auto next = want.begin();
    for (const auto& line : cut.lines) {
        next = std::find(next, want.end(), line);
        ASSERT_NE(next, want.end()) << "\"" << line << "\" is not a line of the picture in its place";
        ++next;
    }
}

}  // namespace
}  // namespace corvane::platform
