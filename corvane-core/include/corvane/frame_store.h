// The in-memory store of decoded frames by id.
//
// Frames are shared and immutable: a handle given out stays valid after the store dropped the
// frame. The store keeps at most 24 frames and 268,435,456 pixel bytes; inserting past either
// limit evicts the oldest frames in insertion order (reading does not refresh a frame), never a
// retained frame and never the frame being inserted, so the store may stay above its limits.
//
// FrameStore is not synchronised: its owner guards it with one lock and calls every member while
// holding it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "corvane/rgba_frame.h"

namespace corvane {

inline constexpr std::size_t kFrameStoreMaxFrames = 24;
inline constexpr std::size_t kFrameStoreMaxBytes = 268'435'456;

// A value set at most once, readable from any thread.
template <class T>
class OnceSlot {
public:
    std::shared_ptr<const T> get() const {
        std::lock_guard lk(m_mutex);
        return m_value;
    }
    // Keeps the first value; returns the value the slot holds afterwards.
    std::shared_ptr<const T> set_if_empty(T value) {
        std::lock_guard lk(m_mutex);
        if (!m_value) m_value = std::make_shared<const T>(std::move(value));
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const T> m_value;
};

// The whole factors by which the resource server also serves a frame shrunk, for a page that
// shows it that much smaller (a pin of a large picture).
inline constexpr std::array<std::uint32_t, 2> kFrameShrinkFactors{2, 4};

// The horizontal strips in which the resource server also serves a frame, each its own PNG of
// rows [height * i / n, height * (i + 1) / n): a page decodes them in parallel where one image
// decodes on one thread, and a capture's overlay waits for its frame.
inline constexpr std::uint32_t kFrameStrips = 8;

struct FrameEntry {
    std::shared_ptr<const RgbaFrame> frame;
    // The frame's PNG encoding, filled by the resource server on first request (or earlier by
    // whoever knows a page will ask).
    OnceSlot<std::string> png;
    // The PNGs of the frame shrunk by each of kFrameShrinkFactors, filled the same way.
    std::array<OnceSlot<std::string>, kFrameShrinkFactors.size()> shrunk_png;
    // The PNGs of its kFrameStrips strips, filled the same way.
    std::array<OnceSlot<std::string>, kFrameStrips> strip_png;
};

struct InsertedFrame {
    std::string id;
    std::shared_ptr<FrameEntry> entry;
};

class FrameStore {
public:
    // Gives the random part of new ids (32 lower-case hex digits in the program).
    using IdSource = std::function<std::string()>;

    explicit FrameStore(IdSource id_source, std::size_t max_frames = kFrameStoreMaxFrames,
                        std::size_t max_bytes = kFrameStoreMaxBytes);

    // Stores the frame under "<prefix>_<random>" and evicts as described above. Never refuses.
    InsertedFrame insert_frame(std::string_view prefix, RgbaFrame frame);
    // Exact id match; does not change the eviction order.
    std::shared_ptr<const RgbaFrame> get_frame(std::string_view id) const;
    std::shared_ptr<FrameEntry> get_entry(std::string_view id) const;
    // Drops the frame and its retention. An unknown id is ignored.
    void remove_frame(std::string_view id);
    // Exempts an id in the store from eviction until it is removed. An unknown id is ignored.
    void retain_frame(std::string_view id);
    // Gives an exemption back; the frame stays, evictable again.
    void unretain_frame(std::string_view id);

    bool is_evictable_frame(std::string_view id, std::string_view just_inserted) const;
    bool is_retained(std::string_view id) const { return m_retained.contains(std::string(id)); }
    std::size_t size() const { return m_entries.size(); }
    std::size_t total_bytes() const { return m_total_bytes; }
    // Ids oldest first.
    const std::deque<std::string>& order() const { return m_order; }

private:
    void evict_for(const std::string& just_inserted);
    void subtract_bytes(std::size_t n) { m_total_bytes = n > m_total_bytes ? 0 : m_total_bytes - n; }

    IdSource m_id_source;
    std::size_t m_max_frames;
    std::size_t m_max_bytes;
    std::deque<std::string> m_order;
    std::unordered_map<std::string, std::shared_ptr<FrameEntry>> m_entries;
    std::unordered_set<std::string> m_retained;
    std::size_t m_total_bytes = 0;
};

}  // namespace corvane
