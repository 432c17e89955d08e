// The Tesseract backend of the system OCR engine.
#include <dlfcn.h>
#include <pthread.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <ctime>
#include <utility>

#include "corvane/ocr_text.h"
#include "corvane/platform/ppocr_engine.h"
#include "corvane/platform/process_limits.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/system_ocr.h"
#include "corvane/text_utils.h"

namespace corvane::platform {
namespace {

PlatformError ocr_error(std::string detail) { return {PlatformErrorKind::Ocr, std::move(detail)}; }

std::filesystem::path tessdata_dir() {
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return prefix;
    return "/usr/share/tesseract-ocr/5/tessdata";
}

bool languages_installed(std::string_view languages) {
    if (languages.empty()) return false;
    const auto dir = tessdata_dir();
    std::size_t start = 0;
    while (start <= languages.size()) {
        const std::size_t plus = languages.find('+', start);
        const std::string_view one = languages.substr(start, plus == std::string_view::npos ? plus : plus - start);
        std::error_code ec;
        if (one.empty() || !std::filesystem::is_regular_file(dir / (std::string(one) + ".traineddata"), ec))
            return false;
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return true;
}

struct ApiDeleter {
    void operator()(tesseract::TessBaseAPI* api) const {
        api->End();
        delete api;
    }
};
using Api = std::unique_ptr<tesseract::TessBaseAPI, ApiDeleter>;

// The instances of every thread's recognitions, lent for one recognition at a time: loading
// chi_sim costs far more than one recognition, and a set of models is tens of megabytes, so the
// background indexing and the user's own readings take turns on the same ones. A lend never
// waits: with every instance of a set busy (the user reading while the index does) another is
// loaded, and of those that come back a set keeps two, what one enhanced reading and the reading
// beside it use. The idle ones end once no recognition has wanted one for a while.
class EnginePool {
public:
    OcrOutcome<Api> lend(const std::string& languages) {
        {
            std::lock_guard lock(m_mutex);
            ++m_lends;
            if (auto it = m_idle.find(languages); it != m_idle.end()) {
                Api api = std::move(it->second);
                m_idle.erase(it);
                return api;
            }
        }
        // Loaded outside the lock: another thread's lend of a loaded set goes on meanwhile.
        Api api(new tesseract::TessBaseAPI());
        if (api->Init(tessdata_dir().c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
            return std::unexpected(ocr_error("Tesseract 无法加载语言包 " + languages));
        api->SetVariable("debug_file", "/dev/null");
        // Screenshots carry no resolution; this keeps Tesseract from guessing and warning.
        api->SetVariable("user_defined_dpi", "96");
        std::lock_guard lock(m_mutex);
        ++m_loaded;
        return api;
    }

    void give_back(const std::string& languages, Api api) {
        Api surplus;
        {
            std::lock_guard lock(m_mutex);
            if (m_idle.count(languages) < kKeptPerSet) m_idle.emplace(languages, std::move(api));
            else surplus = std::move(api), --m_loaded;
        }
        surplus.reset();
        end_idle_when_quiet();
    }

    // Ends the idle instances; those lent out come back and wait as usual.
    void end_idle() {
        std::multimap<std::string, Api> ending;
        {
            std::lock_guard lock(m_mutex);
            ending.swap(m_idle);
            m_loaded -= ending.size();
        }
    }

    std::size_t loaded() {
        std::lock_guard lock(m_mutex);
        return m_loaded;
    }

private:
    static constexpr std::size_t kKeptPerSet = 2;

    void end_idle_when_quiet() {
        std::uint64_t lends;
        {
            std::lock_guard lock(m_mutex);
            lends = m_lends;
        }
        auto& runtime = Runtime::instance();
        const auto id = runtime.run_after(kSystemOcrEnginesQuiet, [this, lends] {
            {
                std::lock_guard lock(m_mutex);
                if (m_lends != lends) return;  // lent since: a later return counts the quiet again
            }
            end_idle();
            return_freed_memory_soon();
        });
        if (const auto earlier = m_pending.exchange(id)) runtime.cancel(earlier);
    }

    std::mutex m_mutex;
    std::multimap<std::string, Api> m_idle;
    std::uint64_t m_lends = 0;
    std::size_t m_loaded = 0;  // idle and lent
    std::atomic<Runtime::TimerId> m_pending{0};
};

EnginePool& engine_pool() {
    // Never destroyed: a timer of the runtime may still name it while the program ends.
    static auto* pool = new EnginePool;
    return *pool;
}

// One instance of a set for the time of one recognition.
class LentApi {
public:
    static OcrOutcome<LentApi> lend(const std::string& languages) {
        auto api = engine_pool().lend(languages);
        if (!api) return std::unexpected(api.error());
        return LentApi(languages, std::move(*api));
    }
    LentApi(LentApi&&) = default;
    ~LentApi() {
        if (m_api) engine_pool().give_back(m_languages, std::move(m_api));
    }
    tesseract::TessBaseAPI& operator*() const { return *m_api; }

private:
    LentApi(std::string languages, Api api) : m_languages(std::move(languages)), m_api(std::move(api)) {}
    std::string m_languages;
    Api m_api;
};

// Tesseract's OpenMP regions ask for a fixed number of threads. On a busy machine those threads
// spin against each other and against everything else, and a recognition of seconds takes
// minutes. With dynamic adjustment on (a setting of the calling thread), a region takes only the
// cores the load leaves idle. OpenMP comes with Tesseract, so it is looked up, not linked.
void let_parallel_regions_follow_the_load() {
    thread_local bool set = false;
    if (set) return;
    set = true;
    using SetDynamic = void (*)(int);
    if (auto set_dynamic = reinterpret_cast<SetDynamic>(::dlsym(RTLD_DEFAULT, "omp_set_dynamic"))) set_dynamic(1);
}

thread_local bool t_on_one_thread = false;
// This thread's processor time at which its readings stop; zero: unbounded.
thread_local std::chrono::nanoseconds t_cpu_deadline{0};

std::chrono::nanoseconds cpu_time_of(clockid_t clock) {
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0) return std::chrono::nanoseconds{0};
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::chrono::nanoseconds thread_cpu_time() { return cpu_time_of(CLOCK_THREAD_CPUTIME_ID); }

// What Tesseract's cancel check asks of the reading thread's clock: its parallel regions may ask
// from threads of their own, so the clock is the reading thread's, not the asker's.
struct CpuDeadline {
    clockid_t clock;
    std::chrono::nanoseconds at;
};

bool cpu_deadline_passed(void* deadline, int) {
    const auto* d = static_cast<const CpuDeadline*>(deadline);
    return cpu_time_of(d->clock) >= d->at;
}

std::string take_text(char* text) {
    std::string out = text ? text : "";
    delete[] text;
    return out;
}

struct LineBox {
    std::string text;
    bool has_words = false;
    int left = 0, top = 0, right = 0, bottom = 0;
    // Over every word Tesseract found on the line, also those a least confidence leaves out: the
    // line's score is how sure the engine was of what stands there.
    double confidence_sum = 0;
    int words = 0;

    float confidence() const { return words ? float(std::clamp(confidence_sum / words / 100.0, 0.0, 1.0)) : 0.0f; }
};

// With a least confidence, a line is made of the words that reach it (Tesseract too joins a
// line's words with single spaces), and a line left without words is left out.
std::vector<LineBox> read_lines(tesseract::TessBaseAPI& api, int min_word_confidence) {
    std::vector<LineBox> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return lines;
    do {
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
            if (min_word_confidence > 0 && !lines.empty() && !lines.back().has_words) lines.pop_back();
            LineBox line;
            if (min_word_confidence <= 0) line.text = take_text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            lines.push_back(std::move(line));
        }
        if (lines.empty() || it->Empty(tesseract::RIL_WORD)) continue;
        const float word_confidence = it->Confidence(tesseract::RIL_WORD);
        lines.back().confidence_sum += word_confidence;
        ++lines.back().words;
        if (min_word_confidence > 0) {
            if (word_confidence < float(min_word_confidence)) continue;
            auto& text = lines.back().text;
            text += (text.empty() ? "" : " ") + take_text(it->GetUTF8Text(tesseract::RIL_WORD));
        }
        int l, t, r, b;
        if (it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) {
            auto& line = lines.back();
            if (!line.has_words) {
                line.left = l, line.top = t, line.right = r, line.bottom = b;
                line.has_words = true;
            } else {
                line.left = std::min(line.left, l), line.top = std::min(line.top, t);
                line.right = std::max(line.right, r), line.bottom = std::max(line.bottom, b);
            }
        }
    } while (it->Next(tesseract::RIL_WORD));
    if (min_word_confidence > 0 && !lines.empty() && !lines.back().has_words) lines.pop_back();
    return lines;
}

std::int32_t saturating_add(std::int64_t a, std::int64_t b) {
    return std::int32_t(std::clamp<std::int64_t>(a + b, INT32_MIN, INT32_MAX));
}

}  // namespace

OcrOutcome<SystemOcrEngine> create_system_ocr_engine(std::string_view language) {
    const std::string_view requested = trim_white_space(language);
    if (!requested.empty() && !ascii_iequals(requested, "auto")) {
        const std::string languages = tesseract_languages_for_tag(requested);
        if (languages_installed(languages)) return SystemOcrEngine{std::string(requested), languages};
    }
    // The interface is Chinese whatever the locale, so "auto" reads Chinese with English whenever
    // that data is there: an English locale would otherwise turn every Chinese line into garbage.
    for (std::string_view tag : kSystemOcrAutoOrder)
        if (const auto languages = tesseract_languages_for_tag(tag); languages_installed(languages))
            return SystemOcrEngine{std::string(tag), languages};
    return std::unexpected(ocr_error(std::string(kSystemOcrNoLanguage)));
}

std::vector<std::string> installed_system_ocr_tags() {
    std::vector<std::string> tags;
    for (std::string_view tag : kSystemOcrAutoOrder)
        if (languages_installed(tesseract_languages_for_tag(tag))) tags.emplace_back(tag);
    return tags;
}

bool probe_system_ocr() {
    auto engine = create_system_ocr_engine("auto");
    return engine && LentApi::lend(engine->languages).has_value();
}

namespace {

// A thread that recognises for the thread that made it, with lent instances like any other.
class OcrPartner {
public:
    OcrPartner() : m_thread([this] { serve(); }) {}
    ~OcrPartner() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_ready.notify_one();
        m_thread.join();
    }
    OcrPartner(const OcrPartner&) = delete;
    OcrPartner& operator=(const OcrPartner&) = delete;

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_ready.notify_one();
    }

private:
    void serve() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [&] { return m_stop || !m_tasks.empty(); });
                if (m_tasks.empty()) return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_tasks;
    bool m_stop = false;
    std::thread m_thread;  // last: it starts once the rest is made
};

std::unique_ptr<OcrPartner>& thread_partner() {
    thread_local std::unique_ptr<OcrPartner> partner;
    return partner;
}

}  // namespace

void release_thread_ocr_engines() {
    release_thread_ppocr_engine();
    // Its queue is drained first: a reading still running gives its instance back before they go.
    thread_partner().reset();
    engine_pool().end_idle();
}

std::size_t loaded_system_ocr_engines() { return engine_pool().loaded(); }

void keep_thread_ocr_on_one_thread() {
    t_on_one_thread = true;
    // The number is a setting of the calling thread: other threads' recognitions keep theirs.
    using SetThreads = void (*)(int);
    if (auto set_threads = reinterpret_cast<SetThreads>(::dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set_threads(1);
}

bool thread_ocr_kept_on_one_thread() { return t_on_one_thread; }

ThreadOcrBudget::ThreadOcrBudget(std::chrono::milliseconds budget) : m_outer(t_cpu_deadline) {
    if (budget <= std::chrono::milliseconds::zero()) return;
    const auto at = thread_cpu_time() + budget;
    // A budget inside another never outlasts it.
    t_cpu_deadline = m_outer.count() ? std::min(m_outer, at) : at;
}

ThreadOcrBudget::~ThreadOcrBudget() { t_cpu_deadline = m_outer; }

bool ThreadOcrBudget::spent() { return t_cpu_deadline.count() && thread_cpu_time() >= t_cpu_deadline; }

std::future<OcrOutcome<SystemOcrPage>> run_system_ocr_engine_beside(const SystemOcrEngine& engine, PreparedOcrImage prepared,
                                                                    std::uint32_t source_width, std::uint32_t source_height,
                                                                    std::int32_t offset_x, std::int32_t offset_y) {
    if (t_on_one_thread) {
        std::promise<OcrOutcome<SystemOcrPage>> read;
        read.set_value(run_system_ocr_engine(engine, prepared, source_width, source_height, offset_x, offset_y));
        return read.get_future();
    }
    auto& partner = thread_partner();
    if (!partner) partner = std::make_unique<OcrPartner>();
    auto task = std::make_shared<std::packaged_task<OcrOutcome<SystemOcrPage>()>>(
        [engine, prepared = std::move(prepared), source_width, source_height, offset_x, offset_y] {
            return run_system_ocr_engine(engine, prepared, source_width, source_height, offset_x, offset_y);
        });
    auto result = task->get_future();
    partner->post([task] { (*task)(); });
    return result;
}

OcrOutcome<SystemOcrPage> run_system_ocr_engine(const SystemOcrEngine& engine, const PreparedOcrImage& prepared,
                                                std::uint32_t source_width, std::uint32_t source_height,
                                                std::int32_t offset_x, std::int32_t offset_y) {
    const RgbaFrame& image = prepared.image;
    if (image.empty() || image.pixels.size() < std::size_t(image.width) * image.height * 4)
        return std::unexpected(ocr_error(std::string(kSystemOcrEmptyFrame)));
    if (ThreadOcrBudget::spent()) return std::unexpected(ocr_error(std::string(kSystemOcrBudgetSpent)));
    auto lent = LentApi::lend(engine.languages);
    if (!lent) return std::unexpected(lent.error());
    tesseract::TessBaseAPI* api = &**lent;
    let_parallel_regions_follow_the_load();
    api->SetPageSegMode(prepared.single_line ? tesseract::PSM_SINGLE_LINE : tesseract::PSM_SINGLE_BLOCK);
    api->SetImage(image.pixels.data(), int(image.width), int(image.height), 4, int(image.width) * 4);
    std::optional<CpuDeadline> deadline;
    tesseract::ETEXT_DESC monitor;
    if (t_cpu_deadline.count()) {
        clockid_t clock{};
        if (::pthread_getcpuclockid(::pthread_self(), &clock) == 0) {
            deadline = CpuDeadline{clock, t_cpu_deadline};
            monitor.cancel = &cpu_deadline_passed;
            monitor.cancel_this = &*deadline;
        }
    }
    if (api->Recognize(deadline ? &monitor : nullptr) != 0) {
        api->Clear();
        if (ThreadOcrBudget::spent()) return std::unexpected(ocr_error(std::string(kSystemOcrBudgetSpent)));
        return std::unexpected(ocr_error("Tesseract 识别失败"));
    }
    SystemOcrPage page;
    const double k = prepared.scale > 0 ? 1.0 / prepared.scale : 1.0;
    const double p = prepared.padding;
    const auto lines = read_lines(*api, prepared.min_word_confidence);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string text(trim_white_space(normalize_cjk_spacing(lines[i].text)));
        if (text.empty()) continue;
        std::int64_t x0, y0, w, h;
        if (lines[i].has_words) {
            x0 = std::lround(std::max(lines[i].left, 0));
            y0 = std::lround(std::max(lines[i].top, 0));
            w = std::min<std::int64_t>(std::max<std::int64_t>(lines[i].right - lines[i].left, 1), image.width);
            h = std::min<std::int64_t>(std::max<std::int64_t>(lines[i].bottom - lines[i].top, 1), image.height);
        } else {
            x0 = 0, y0 = 0, w = image.width, h = std::min<std::int64_t>(image.height, 20);
        }
        const std::int64_t W = std::max<std::uint32_t>(source_width, 1), H = std::max<std::uint32_t>(source_height, 1);
        const std::int64_t sx = std::clamp<std::int64_t>(std::llround(x0 * k - p), 0, W - 1);
        const std::int64_t sy = std::clamp<std::int64_t>(std::llround(y0 * k - p), 0, H - 1);
        const std::int64_t right = std::clamp<std::int64_t>(std::llround((x0 + w) * k - p), sx + 1, W);
        const std::int64_t bottom = std::clamp<std::int64_t>(std::llround((y0 + h) * k - p), sy + 1, H);
        OcrTextBlock block;
        block.id = "win_ocr_" + std::to_string(i);
        block.text = text;
        block.bounds = {saturating_add(sx, offset_x), saturating_add(sy, offset_y),
                        std::uint32_t(std::max<std::int64_t>(right - sx, 1)),
                        std::uint32_t(std::max<std::int64_t>(bottom - sy, 1))};
        block.confidence = lines[i].confidence();
        page.blocks.push_back(std::move(block));
    }
    // The page's own text holds every word; with a least confidence it is what the lines kept.
    if (prepared.min_word_confidence > 0) page.full_text = join_block_texts(page.blocks);
    else page.full_text = normalize_cjk_spacing(take_text(api->GetUTF8Text()));
    api->Clear();
    return page;
}

}  // namespace corvane::platform
