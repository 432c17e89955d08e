/*
 * Finds, releases and encodes the frames that the application shows. A lookup tries the frame
 * store first and then the file of a history item, while a release drops a frame only when no
 * on-screen holder names its id. PNG forms are made on demand or ahead of time on the runtime's
 * blocking threads; both routes meet in fill_slot, which lets one thread encode a slot while
 * others wait for its result. Encoding runs without the frame store's lock, since it works on a
 * shared entry.
 */
#include "state/frame_ops.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <functional>
#include <string>
#include <vector>

#include "corvane/image_sampling.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/process_limits.h"
#include "corvane/platform/runtime.h"
#include "corvane/text_utils.h"
#include "lib/decoding_command.h"
#include "photo/photo_editor_session.h"
#include "state/app_state.h"
#include "state/storage_paths.h"

namespace corvane::app {
namespace {

// One entry per feature that keeps frames on screen: true when it shows the id. Each takes only
// its own lock; a poisoned holder is skipped. Features add their check here as they land
// (video export). History items and clipboard entries are not holders: their images are read
// again from their files when asked for.
using FrameHolderCheck = std::function<bool(AppState&, const std::string&)>;

// Built on first use and then only read. A feature that shows frames but has no check here can
// lose its image as soon as another feature releases the same id.
const std::vector<FrameHolderCheck>& frame_holders() {
    static const std::vector<FrameHolderCheck> holders{
        [](AppState& state, const std::string& id) {
            auto session = state.active_capture.lock();
            return session && **session && (**session)->frameId == id;
        },
        [](AppState& state, const std::string& id) {
            auto ocr = state.active_ocr.lock();
            return ocr && **ocr && (**ocr)->sourceFrameId == id;
        },
        [](AppState& state, const std::string& id) {
            auto pins = state.pins.lock();
            return pins && std::any_of((*pins)->begin(), (*pins)->end(), [&](const PinMeta& p) { return p.frameId == id; });
        },
        [](AppState& state, const std::string& id) { return photo_editor_shows_frame(state, id); },
        [](AppState& state, const std::string& id) {
            auto video = state.active_video_export.lock();
            return video && **video && (**video)->coverFrameId == id;
        },
        [](AppState& state, const std::string& id) {
            auto dock = state.split_dock.lock();
            return dock && std::any_of((*dock)->items.begin(), (*dock)->items.end(),
                                       [&](const SplitDockItem& item) { return item.frameId == id; });
        },
        [](AppState& state, const std::string& id) {
            auto compare = state.split_compare.lock();
            // A lock that fails counts as not showing the frame, as in the other checks, so one
            // poisoned holder does not keep frames in memory forever.
            if (!compare) return false;
            const SplitCompareSession& s = **compare;
            return (s.left && s.left->frameId == id) || (s.right && s.right->frameId == id);
        },
        [](AppState& state, const std::string& id) {
            auto shelf = state.staging_shelf.lock();
            return shelf && std::any_of((*shelf)->begin(), (*shelf)->end(),
                                        [&](const StagingShelfItem& item) { return item.frameId == id; });
        },
    };
    return holders;
}

}  // namespace

// Differs from lock_frame_store only in the name handed to the lock, which ends up in the error
// text; both lock the same store.
Result<Guarded<FrameStore>::Guard> acquire_frame_store(AppState& state) { return state.frames->lock("frame store"); }

Result<Guarded<FrameStore>::Guard> lock_frame_store(AppState& state) { return state.frames->lock("frames"); }

void release_frame_if_unreferenced(AppState& state, std::string_view raw_id) {
    const std::string id(trim_white_space(raw_id));
    if (id.empty()) return;
    // Each check drops its lock before the next one runs, so no lock order arises between holders.
    // A caller must clear its own slot first, or its own check finds the id and the frame stays.
    for (const auto& shows : frame_holders())
        if (shows(state, id)) return;
    if (auto frames = state.frames->lock()) (*frames)->remove_frame(id);
    platform::return_freed_memory_soon();
}

std::shared_ptr<const RgbaFrame> resolve_frame(AppState& state, std::string_view id) {
    if (auto frames = state.frames->lock()) {
        // The shared pointer keeps the pixels alive after the lock is gone, even if the frame is
        // removed from the store meanwhile.
        if (auto frame = (*frames)->get_frame(id)) return frame;
    }
    std::string stored;
    CaptureHistoryKind kind{};
    {
        auto history = state.history->lock();
        if (!history) return nullptr;
        const auto& items = **history;
        // Accepts a frame id or a history item's own id; with the newest item first, the latest
        // match wins.
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.frameId == id || i.id == id; });
        if (it == items.end() || it->kind == CaptureHistoryKind::Recording || it->filePath.empty()) return nullptr;
        // Path and kind are copied out so that the history lock is not held while the file is
        // resolved and decoded.
        stored = it->filePath;
        kind = it->kind;
    }
    const auto path = resolve_stored_media_path(state, stored, kind);
    if (!path) return nullptr;
    auto decoded = platform::load_own_image_file(*path);
    if (!decoded) return nullptr;
    // The decoded frame is not put back into the store, so every further call for this id reads
    // the file again.
    return std::make_shared<const RgbaFrame>(std::move(*decoded));
}

Result<RgbaFrame> decode_outside_image_to_frame(ByteSpan bytes) {
    const DecoderPlace place;
    auto decoded = platform::decode_outside_image_frame(bytes);
    if (!decoded) return fail(decoded.error().text());
    return std::move(*decoded);
}

// The slots being encoded now. A page asking for a PNG that is being prepared for it waits for
// that encoding instead of making a second one beside it, which would end later than the first.
struct SlotsInMaking {
    std::mutex mutex;
    std::condition_variable done;
    std::set<const void*> slots;
};

// Allocated once and never destroyed, so an encoding still running while the process exits finds a
// valid mutex.
SlotsInMaking& slots_in_making() {
    static SlotsInMaking* making = new SlotsInMaking;
    return *making;
}

// The slot's value, made by `make` unless it is there or being made (then waited for).
template <class Make>
std::shared_ptr<const std::string> fill_slot(OnceSlot<std::string>& slot, Make make) {
    if (auto kept = slot.get()) return kept;
    SlotsInMaking& making = slots_in_making();
    {
        std::unique_lock lock(making.mutex);
        making.done.wait(lock, [&] { return !making.slots.contains(&slot); });
        // Looked up again after the wait, because the thread waited for has usually filled the
        // slot. If it left without a value, this thread takes over the encoding.
        if (auto kept = slot.get()) return kept;
        making.slots.insert(&slot);
    }
    // Clears the mark in a destructor so that it also goes when `make` throws; otherwise every
    // later request for the slot would wait forever.
    struct Made {
        SlotsInMaking& making;
        const void* slot;
        ~Made() {
            {
                std::lock_guard lock(making.mutex);
                making.slots.erase(slot);
            }
            // One condition serves all slots, so waking a single thread could pick one that waits
            // for a different slot.
            making.done.notify_all();
        }
    } made{making, &slot};
    // The value is stored before `made` is destroyed, so waiters wake to a filled slot.
    return slot.set_if_empty(make());
}

std::shared_ptr<const std::string> frame_png(FrameEntry& entry, std::uint32_t factor) {
    // A factor that is not in kFrameShrinkFactors falls back to the full-size PNG.
    OnceSlot<std::string>* slot = &entry.png;
    for (std::size_t i = 0; i < kFrameShrinkFactors.size(); ++i)
        if (kFrameShrinkFactors[i] == factor) slot = &entry.shrunk_png[i];
    return fill_slot(*slot, [&] {
        platform::CodecResult<std::vector<std::uint8_t>> png;
        if (entry.frame)
            png = slot == &entry.png ? platform::encode_png_fast(*entry.frame)
                                     : platform::encode_png_fast(shrink_rgba_frame(*entry.frame, factor));
        // A missing frame or failed encoding yields an empty string, not null, so callers have to
        // check for emptiness.
        return png && entry.frame ? std::string(png->begin(), png->end()) : std::string();
    });
}

// The task owns a share of the entry, which keeps it alive until the encoding ends even if the
// store drops it.
void prepare_frame_png(std::shared_ptr<FrameEntry> entry, std::uint32_t factor) {
    if (!entry) return;
    platform::Runtime::instance().spawn_blocking([entry = std::move(entry), factor] { (void)frame_png(*entry, factor); });
}

std::shared_ptr<const std::string> frame_strip_png(FrameEntry& entry, std::uint32_t strip) {
    if (strip >= kFrameStrips) return nullptr;
    return fill_slot(entry.strip_png[strip], [&] {
        std::string bytes;
        // A frame with fewer rows than strips would give strips of no height, so it yields empty
        // bytes.
        if (const auto& frame = entry.frame; frame && frame->height >= kFrameStrips) {
            // Each bottom equals the next top, so the strips cover all rows without overlap. With
            // 10 rows and 4 strips the tops are 0, 2, 5 and 7, giving heights 2, 3, 2 and 3. The
            // product is taken in 64 bits so that it cannot wrap.
            const auto top = std::uint32_t(std::uint64_t(frame->height) * strip / kFrameStrips);
            const auto bottom = std::uint32_t(std::uint64_t(frame->height) * (strip + 1) / kFrameStrips);
            if (auto rows = platform::crop_frame(*frame, {0, std::int32_t(top), frame->width, bottom - top}))
                if (auto png = platform::encode_png_fast(*rows)) bytes.assign(png->begin(), png->end());
        }
        return bytes;
    });
}

void prepare_frame_strips(const std::shared_ptr<FrameEntry>& entry) {
    if (!entry) return;
    // One task per strip lets them encode side by side; each has a slot of its own and does not
    // wait for the others.
    for (std::uint32_t strip = 0; strip < kFrameStrips; ++strip)
        platform::Runtime::instance().spawn_blocking([entry, strip] { (void)frame_strip_png(*entry, strip); });
}

Result<Json> frame_store_figures(AppState& state) {
    auto frames = CORVANE_TRY(lock_frame_store(state));
    std::size_t png_bytes = 0;
    for (const auto& id : frames->order())
        if (auto entry = frames->get_entry(id))
        {
            // Counts finished PNGs only. fill_slot does not take the store's lock, so an encoding
            // may complete while this sum is being made.
            if (auto png = entry->png.get()) png_bytes += png->size();
            for (const auto& shrunk : entry->shrunk_png)
                if (auto png = shrunk.get()) png_bytes += png->size();
            for (const auto& strip : entry->strip_png)
                if (auto png = strip.get()) png_bytes += png->size();
        }
    return Json{{"frames", frames->size()}, {"pixelBytes", frames->total_bytes()}, {"pngBytes", png_bytes}};
}

}  // namespace corvane::app
