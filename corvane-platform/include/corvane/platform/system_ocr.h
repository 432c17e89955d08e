// The system OCR engine: Tesseract 5 with the installed chi_sim / chi_tra / eng language data.
//
// create_system_ocr_engine picks the language set for a tag; run_system_ocr_engine recognises one
// prepared image and maps the lines back to source pixels; run_system_ocr is the whole run for the
// engine choice (size limit, tiles, the enhancement pass, the OcrResult). Blocking: call them from
// a blocking-pool thread or a worker thread, never the UI thread. The Tesseract instances are the
// program's, lent to one recognition at a time whichever thread runs it, and end once none has
// been wanted for kSystemOcrEnginesQuiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/ocr_text.h"
#include "corvane/platform/platform_error.h"
#include "corvane/rgba_frame.h"

namespace corvane::platform {

template <class T>
using OcrOutcome = std::expected<T, PlatformError>;

// The largest side one recognition is given.
inline constexpr std::uint32_t kSystemOcrSizeLimit = 2600;
inline constexpr std::uint32_t kSystemOcrMinTileLimit = 800;
// How long the idle Tesseract instances wait for the next recognition before they end: a burst
// of captures reads one every few seconds, and a tray program then idles for hours.
inline constexpr std::chrono::milliseconds kSystemOcrEnginesQuiet{30000};

inline constexpr std::string_view kSystemOcrEmptyFrame = "empty RGBA frame for system OCR";
inline constexpr std::string_view kSystemOcrBudgetSpent = "system OCR stopped: its processor time is spent";
inline constexpr std::string_view kSystemOcrNoLanguage =
    "未检测到可用的系统 OCR 语言包，请安装中文或英文 Tesseract 语言包";

struct SystemOcrEngine {
    std::string label;      // the language tag recognised: "zh-Hans", "zh-Hant", "en-US"
    std::string languages;  // the Tesseract language set: "chi_sim+eng", "chi_tra", "eng"
};

struct SystemOcrOptions {
    std::string preferred_language = "auto";
    bool enhance = true;
    // Tesseract's confidence of a word, 0 … 100: words below it are left out of the text. 0 keeps all.
    int min_word_confidence = 0;
    // A picture larger than kSystemOcrSizeLimit a side is read in overlapping tiles of at most this
    // a side (kSystemOcrMinTileLimit … kSystemOcrSizeLimit), at the same scale whatever their size:
    // smaller tiles bound the memory a reading takes (each copy of a tile a reading makes is
    // 4 bytes a pixel) at the cost of more seams. Smaller pictures are read whole as ever.
    std::uint32_t tile_limit = kSystemOcrSizeLimit;
    // The processor time of the calling thread the reading may take; zero leaves it unbounded.
    // Once it is spent, the reading ends with the lines read so far, none if it had read nothing.
    // It bounds the whole reading on a thread kept to one thread, where every part of it runs.
    std::chrono::milliseconds cpu_budget{0};
};

// While it lives, recognitions on this thread stop once the thread has spent `budget` of
// processor time (none when zero); later ones fail at once. Tesseract's stop within a recognition,
// PP-OCR's between a tile's batches of lines and between tiles. run_system_ocr makes one from
// SystemOcrOptions::cpu_budget.
class ThreadOcrBudget {
public:
    explicit ThreadOcrBudget(std::chrono::milliseconds budget);
    ~ThreadOcrBudget();
    ThreadOcrBudget(const ThreadOcrBudget&) = delete;
    ThreadOcrBudget& operator=(const ThreadOcrBudget&) = delete;
    // Whether the budget this thread reads under is spent.
    static bool spent();

private:
    std::chrono::nanoseconds m_outer;
};

struct SystemOcrPage {
    std::vector<OcrTextBlock> blocks;
    std::string full_text;
};

struct PreparedOcrImage {
    RgbaFrame image;
    double scale = 1.0;       // prepared width / width before scaling
    std::uint32_t padding = 0;
    bool single_line = false;  // one line of text: no layout analysis
    int min_word_confidence = 0;  // as in SystemOcrOptions
};

struct SystemOcrPass {
    SystemOcrPage page;
    bool enhanced = false;
};

// The Tesseract set of a tag ("zh-Hans" → "chi_sim+eng"); empty for a tag without one.
std::string tesseract_languages_for_tag(std::string_view tag);
// What "auto" reads, whatever the locale: the first of these whose language data is installed.
inline constexpr std::string_view kSystemOcrAutoOrder[] = {"zh-Hans", "en-US", "zh-Hant"};

// The requested tag when its language data is installed, else the first installed of
// kSystemOcrAutoOrder. Fails with kSystemOcrNoLanguage.
OcrOutcome<SystemOcrEngine> create_system_ocr_engine(std::string_view language);

// The tags whose language data is installed, in the order zh-Hans, en-US, zh-Hant. Never fails.
std::vector<std::string> installed_system_ocr_tags();

// Whether the system engine can recognise at all (some language data is installed and loads).
// Never fails. The health and permission reports use this one answer.
bool probe_system_ocr();

// From now on this thread's recognitions run on it alone: Tesseract's parallel regions take no
// further threads and the second reading runs after the first instead of beside it. For a
// background thread whose work must never take the processors the user's work needs.
// PP-OCR readings of such a thread use an engine of the thread's own, with sessions of one thread.
void keep_thread_ocr_on_one_thread();
bool thread_ocr_kept_on_one_thread();

// Ends the idle Tesseract instances now (tens of megabytes of models each), this thread's partner
// and, on a thread kept to one thread, its own PP-OCR engine. Instances lent to a recognition that
// is still running stay. The next recognition loads its set again.
void release_thread_ocr_engines();
// The Tesseract instances loaded, idle or lent. For tests and diagnostics.
std::size_t loaded_system_ocr_engines();
OcrOutcome<SystemOcrPage> run_system_ocr_engine(const SystemOcrEngine& engine, const PreparedOcrImage& prepared,
                                                std::uint32_t source_width, std::uint32_t source_height,
                                                std::int32_t offset_x, std::int32_t offset_y);

// The same on this thread's partner, a thread made at the first call that reads with instances
// lent like any other thread's, so that two readings of one image run side by side; returns at
// once. On a thread kept to one thread it reads here and returns the finished reading. The partner
// ends with this thread or with release_thread_ocr_engines().
std::future<OcrOutcome<SystemOcrPage>> run_system_ocr_engine_beside(const SystemOcrEngine& engine, PreparedOcrImage prepared,
                                                                    std::uint32_t source_width, std::uint32_t source_height,
                                                                    std::int32_t offset_x, std::int32_t offset_y);

// With enhancement: recognises the padded ink_on_white_frame at the scale the image size gives,
// kept within what its text lines need; a second reading at another scale settles each line by
// the quality score, and a band of ink no line covers is read on its own. A reading of at most 3
// characters falls back to the padded, scaled and sharpened image and its contrast-stretched grey
// copy (inverted on a dark background); the best one wins. Without: the image as it is, at most
// size_limit a side.
OcrOutcome<SystemOcrPass> preprocess_for_system_ocr(const SystemOcrEngine& engine, const RgbaFrame& image,
                                                    std::uint32_t size_limit, std::int32_t offset_x,
                                                    std::int32_t offset_y, bool enhance, int min_word_confidence = 0);

// The contrast-stretched grey copy of the second reading (inverted on a dark background).
RgbaFrame stretched_grey_frame(const RgbaFrame& image, bool dark_background);

// Dark text on white whatever the image had: each pixel's difference from the background behind
// it (light or dark, flat or a gradient), at the full contrast of its area, with check boxes,
// radio buttons, rules and a frame around the image's edge left out.
RgbaFrame ink_on_white_frame(const RgbaFrame& image);

OcrOutcome<OcrResult> run_system_ocr(const RgbaFrame& frame, std::string_view source_frame_id,
                                     const SystemOcrOptions& options);

}  // namespace corvane::platform
