// The engine pack on disk, the process-wide engine slot, its idle reaper and the recognition run.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "corvane/json.h"
#include "corvane/json_list.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/ocr_preprocess.h"
#include "corvane/platform/store_file.h"
#include "corvane/platform/system_ocr.h"
#include "corvane/platform/threads.h"
#include "corvane/text_utils.h"
#include "ppocr_engine_internal.h"

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

// Turns a frame into text blocks with the models of an engine pack on disk. run_ppocr picks an
// engine, either the calling thread's own or the shared one in the process-wide slot, loads it if
// it is absent or from another folder, and passes the frame whole or in tiles through
// ppocr_pipeline. The slot's guard is held for the whole run, so the reaper cannot unload an
// engine in use. This timestamp is the other shared state: preloading and runs write it, the
// reaper compares it with the clock, and 0 means no use so far.
std::atomic<std::uint64_t> g_last_used_ms{0};

PlatformError ocr_error(std::string detail) { return {PlatformErrorKind::Ocr, std::move(detail)}; }

// A regular file (not a folder, not a link) and its size.
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a regular file is refused too.
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

// Never reports an error: a missing, unreadable or malformed file, or a blank or non-string
// version, gives the default version.
std::string installed_version(const fs::path& dir) {
    auto text = read_store_text(dir / "installed.json", {kSmallStoreFileMaxBytes});
    if (!text || !*text) return std::string(kPpocrDefaultVersion);
    auto json = parse_store_json_strict(**text);
    if (!json || !(*json)->is_object()) return std::string(kPpocrDefaultVersion);
    const auto it = (*json)->find("version");
    if (it == (*json)->end() || !it->is_string()) return std::string(kPpocrDefaultVersion);
    const std::string version(trim_white_space(it->get<std::string>()));
    return version.empty() ? std::string(kPpocrDefaultVersion) : version;
}

// The processors this process may run on (its affinity), 2 to 6; 4 when unknown.
int session_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call can fail, for example when the kernel's processor mask is larger than cpu_set_t;
    // then 4 is used.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 4;
    const int n = CPU_COUNT(&set);
    // One processor still gives 2 threads, and sixteen give 6.
    return n <= 0 ? 4 : std::clamp(n, 2, 6);
}

// A clock before the epoch becomes 0; cast directly, a negative value would turn into a huge one
// and make the engine look long idle.
std::uint64_t now_ms_unsigned() { return std::uint64_t(std::max<std::int64_t>(now_ms(), 0)); }

// Checks the files before touching the runtime, so an absent pack is reported as not installed and
// not as a library failure. Nothing is published until every required part has loaded; on an early
// return the sessions opened so far are closed by their destructors.
PpocrOutcome<PpocrEnginePtr> open_engine(const fs::path& dir, int threads) {
    for (const char* name : {"det.onnx", "rec.onnx", "dict.txt"}) {
        std::error_code ec;
        if (!fs::exists(dir / name, ec)) return std::unexpected(ocr_error(std::string(kPpocrNotInstalled)));
    }
    auto rt = onnx_runtime();
    if (!rt) return std::unexpected(ocr_error(rt.error()));
    auto det = OnnxSession::open(**rt, dir / "det.onnx", threads);
    if (!det) return std::unexpected(ocr_error("加载 PP-OCRv5 文本检测模型失败: " + det.error()));
    auto rec = OnnxSession::open(**rt, dir / "rec.onnx", threads);
    if (!rec) return std::unexpected(ocr_error("加载 PP-OCRv5 文本识别模型失败: " + rec.error()));
    std::optional<OnnxSession> cls;
    std::error_code ec;
    // This model is optional: if it is absent or fails to open, the engine is built without it and
    // no error is reported. It gets at most 2 threads.
    if (fs::exists(dir / "cls.onnx", ec))
        if (auto opened = OnnxSession::open(**rt, dir / "cls.onnx", std::min(threads, 2))) cls.emplace(std::move(*opened));
    auto dict = read_file(dir / "dict.txt");
    if (!dict) return std::unexpected(ocr_error("读取 PP-OCRv5 词表失败: " + dict.error()));
    if (!is_valid_utf8(*dict)) return std::unexpected(ocr_error("读取 PP-OCRv5 词表失败: stream did not contain valid UTF-8"));
    return PpocrEnginePtr(
        new PpocrEngine{dir, std::move(*det), std::move(*rec), std::move(cls), parse_ppocr_dictionary(*dict)});
}

// A line that a tile cuts at an edge inside the image is read there as a misread fragment; a line
// shorter than the overlap lies whole in the neighbouring tile, which reads it instead.
bool cut_by_inner_tile_edge(const RectArea& b, const OcrTile& tile, std::uint32_t width, std::uint32_t height) {
    // Boxes are in whole-frame coordinates, like the tile. With a tile size of 1000 the overlap
    // would be 100: in a tile starting at x = 900, a box at x = 900 and 60 wide is dropped, while
    // one 150 wide is kept because the neighbour may not hold all of it. Edges that coincide with
    // the image border never drop anything, since no other tile lies beyond them.
    const std::int64_t overlap = kPpocrTileSize / 10;
    const std::int64_t right = std::int64_t(tile.x) + tile.width, bottom = std::int64_t(tile.y) + tile.height;
    const bool across_x = b.width < overlap && ((tile.x > 0 && b.x <= tile.x) ||
                                                (right < width && std::int64_t(b.x) + b.width >= right));
    const bool across_y = b.height < overlap && ((tile.y > 0 && b.y <= tile.y) ||
                                                 (bottom < height && std::int64_t(b.y) + b.height >= bottom));
    return across_x || across_y;
}

// A thread kept to one thread (keep_thread_ocr_on_one_thread) reads with an engine of its own
// whose sessions start no threads: the slot's engine runs the shared sessions' thread pools, and a
// background thread waiting on the slot's lock would hold up the user's readings behind it.
PpocrEnginePtr& thread_own_engine() {
    // Being thread_local, it needs no lock. It lives until release_thread_ppocr_engine or the end
    // of the thread, and the idle reaper does not reach it.
    thread_local PpocrEnginePtr engine;
    return engine;
}

}  // namespace

void release_thread_ppocr_engine() { thread_own_engine().reset(); }

// delete needs the complete PpocrEngine type, which is available here.
void PpocrEngineDeleter::operator()(PpocrEngine* engine) const { delete engine; }

fs::path ppocr_engine_dir(const fs::path& config_dir) { return config_dir / "ocr_models" / "ppocrv5"; }

// On failure only model_dir is filled in, and installed is not set.
PpocrInstallState inspect_ppocr_install(const fs::path& config_dir) {
    PpocrInstallState state;
    state.model_dir = ppocr_engine_dir(config_dir);
    std::uint64_t bytes = 0;
    for (const char* name : {"det.onnx", "rec.onnx", "dict.txt"}) {
        const auto size = regular_file_size(state.model_dir / name);
        // A file of 1024 bytes or less counts as not installed, which catches empty or barely
        // started files; 1025 bytes pass.
        if (!size || *size <= 1024) return state;
        bytes += *size;
    }
    if (const auto cls = regular_file_size(state.model_dir / "cls.onnx")) bytes += *cls;
    state.installed = true;
    state.disk_bytes = bytes;
    state.version = installed_version(state.model_dir);
    return state;
}

PpocrSlot& ppocr_engine_slot() {
    static PpocrSlot slot("ppocr_engine");
    return slot;
}

Result<PpocrSlot::Guard> lock_ppocr_engine_slot() { return ppocr_engine_slot().lock(); }

// The caller must already hold the slot's guard. Folders are compared as normalised text only, so
// files replaced under the same path are not noticed; drop_ppocr_engine has to empty the slot
// first. If opening fails, the previous engine stays in the slot.
PpocrOutcome<void> load_ppocr_sessions(PpocrSlot::Guard& slot, const fs::path& dir) {
    if (*slot && (*slot)->model_dir.lexically_normal() == dir.lexically_normal()) return {};
    auto engine = open_engine(dir, session_threads());
    if (!engine) return std::unexpected(engine.error());
    *slot = std::move(*engine);
    if (!*slot) return std::unexpected(ocr_error(std::string(kPpocrSlotEmpty)));
    return {};
}

// Ignores poison so that the engine can still be freed after the slot has been marked as poisoned.
void drop_ppocr_engine() {
    auto slot = ppocr_engine_slot().lock_ignoring_poison();
    slot->reset();
}

std::uint64_t ppocr_last_used_ms() { return g_last_used_ms.load(); }

bool unload_idle_ppocr_engine_once(std::uint64_t now) {
    auto& slot = ppocr_engine_slot();
    // Only tries the lock, so the reaper does not queue up behind a running recognition; a busy
    // slot is looked at again on the next round.
    auto guard = slot.try_lock_ignoring_poison();
    if (!guard || slot.is_poisoned() || !**guard) return false;
    const std::uint64_t last = g_last_used_ms.load();
    // A clock that went backwards counts as no idle time, because the unsigned subtraction would
    // otherwise wrap to a huge value. At exactly kPpocrIdleUnloadMs the engine is unloaded.
    if (last == 0 || (now > last ? now - last : 0) < kPpocrIdleUnloadMs) return false;
    (*guard)->reset();
    return true;
}

// Safe to call repeatedly, as call_once starts a single thread. The loop has no exit, so the
// thread is detached. With a check every 60 seconds, an engine can outlive its idle limit by about
// a minute.
void start_ppocr_reaper() {
    static std::once_flag started;
    std::call_once(started, [] {
        auto thread = start_named_thread("corvane-ocr-reaper", [] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(60));
                unload_idle_ppocr_engine_once(now_ms_unsigned());
            }
        });
        if (thread) thread->detach();
    });
}

void preload_ppocr_engine(const fs::path& config_dir) {
    if (!inspect_ppocr_install(config_dir).installed) return;
    auto slot = lock_ppocr_engine_slot();
    if (!slot) return;
    // Stamped so that the idle period starts at the preload; with the time still 0, the reaper
    // would never unload an engine that was preloaded but not used. A failed load is silent here
    // and comes up again in run_ppocr.
    if (load_ppocr_sessions(*slot, ppocr_engine_dir(config_dir))) g_last_used_ms.store(now_ms_unsigned());
}

PpocrOutcome<OcrResult> run_ppocr(const fs::path& config_dir, const RgbaFrame& frame,
                                  std::string_view source_frame_id) {
    const auto started = std::chrono::steady_clock::now();
    if (frame.empty()) return std::unexpected(ocr_error(std::string(kPpocrEmptyFrame)));
    // Declared outside the branch so that the guard lives until the function returns;
    // engine_in_use points into the slot and is valid only while it is held.
    std::optional<PpocrSlot::Guard> slot;
    PpocrEngine* engine_in_use = nullptr;
    const fs::path dir = ppocr_engine_dir(config_dir);
    if (thread_ocr_kept_on_one_thread()) {
        auto& own = thread_own_engine();
        if (!own || own->model_dir.lexically_normal() != dir.lexically_normal()) {
            // One thread per session, in line with the thread's restriction. The old engine is
            // replaced only after the new one has opened.
            auto opened = open_engine(dir, 1);
            if (!opened) return std::unexpected(opened.error());
            own = std::move(*opened);
        }
        engine_in_use = own.get();
    } else {
        auto locked = lock_ppocr_engine_slot();
        if (!locked) return std::unexpected(ocr_error(std::string(kPpocrSlotPoisoned)));
        slot.emplace(std::move(*locked));
        if (auto loaded = load_ppocr_sessions(*slot, dir); !loaded) return std::unexpected(loaded.error());
        g_last_used_ms.store(now_ms_unsigned());
        // Unwraps the optional, the guard and the owning pointer, in that order.
        engine_in_use = &***slot;
    }
    PpocrEngine& engine = *engine_in_use;

    std::vector<OcrTextBlock> blocks;
    const auto tiles = plan_ocr_tiles(frame.width, frame.height, kPpocrTileSize);
    if (tiles.size() <= 1) {
        // Here a pipeline error fails the whole run, unlike in the tiled case, where a failing
        // tile is skipped and the rest is still read.
        auto found = ppocr_pipeline(engine, frame, 0, 0);
        if (!found) return std::unexpected(found.error());
        blocks = std::move(*found);
    } else {
        for (const OcrTile& tile : tiles) {
            // When the budget is used up, the tiles read so far still make up the result.
            if (ThreadOcrBudget::spent()) break;
            auto part = crop_frame(frame, RectArea{tile.x, tile.y, tile.width, tile.height});
            if (!part) continue;
            // The tile's origin is passed along so that the blocks come back in whole-frame
            // coordinates, which the edge test and the merge rely on.
            auto found = ppocr_pipeline(engine, *part, tile.x, tile.y);
            if (!found) continue;
            for (auto& block : *found)
                if (!cut_by_inner_tile_edge(block.bounds, tile, frame.width, frame.height))
                    blocks.push_back(std::move(block));
        }
        // Tiles overlap, so the same line can be read twice; the merge works on the blocks of all
        // tiles together.
        blocks = merge_tile_blocks(std::move(blocks));
    }
    // Stamped again so that idle time runs from the end of a long recognition, not from its start.
    g_last_used_ms.store(now_ms_unsigned());

    OcrResult result;
    // Ids are given after merging, so they run from ppocr_0 without gaps. The line break goes
    // before each block but the first, leaving none at the end.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        blocks[i].id = "ppocr_" + std::to_string(i);
        if (i) result.fullText += '\n';
        result.fullText += blocks[i].text;
    }
    result.resultId = "ocr_" + new_uuid_hyphenated();
    result.sourceFrameId = std::string(source_frame_id);
    result.sourceWidth = frame.width;
    result.sourceHeight = frame.height;
    result.charCount = count_non_white_space(result.fullText);
    // Has to be read before the next line moves blocks away.
    result.lineCount = blocks.size();
    result.blocks = std::move(blocks);
    // Includes any wait for the slot and any model loading, since the clock was started on entry.
    result.elapsedMs = std::uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    result.engineName = std::string(kPpocrEngineName);
    result.languageUsed = "multi";
    result.enhancedApplied = true;
    result.createdAt = now_ms_unsigned();
    return result;
}

}  // namespace corvane::platform
