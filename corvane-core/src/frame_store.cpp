/*
 * Keeps RGBA frames in memory under generated ids and drops the oldest insertions once a count or
 * byte limit is passed. The entry map, the insertion order and the byte total describe the same
 * frames, so they change together. Reading a frame does not make it newer. Frames are shared, so
 * one a caller still holds outlives its removal here.
 */
#include "corvane/frame_store.h"

#include <algorithm>
#include <limits>

namespace corvane {

FrameStore::FrameStore(IdSource id_source, std::size_t max_frames, std::size_t max_bytes)
    : m_id_source(std::move(id_source)), m_max_frames(max_frames), m_max_bytes(max_bytes) {}

InsertedFrame FrameStore::insert_frame(std::string_view prefix, RgbaFrame frame) {
    std::string id = std::string(prefix) + "_" + m_id_source();
    auto entry = std::make_shared<FrameEntry>();
    const std::size_t bytes = frame.byte_size();
    entry->frame = std::make_shared<const RgbaFrame>(std::move(frame));
    // Caps the addition, since a wrapped total would look small and stop eviction.
    const std::size_t room = std::numeric_limits<std::size_t>::max() - m_total_bytes;
    m_total_bytes += std::min(bytes, room);
    // A repeated id replaces its frame and becomes the newest, keeping one order entry per id.
    if (auto old = m_entries.find(id); old != m_entries.end()) {
        subtract_bytes(old->second->frame->byte_size());
        std::erase(m_order, id);
    }
    m_entries.insert_or_assign(id, entry);
    m_order.push_back(id);
    evict_for(id);
    return {std::move(id), std::move(entry)};
}

void FrameStore::evict_for(const std::string& just_inserted) {
    while (m_entries.size() > m_max_frames || m_total_bytes > m_max_bytes) {
        auto victim = std::find_if(m_order.begin(), m_order.end(),
                                   [&](const std::string& id) { return is_evictable_frame(id, just_inserted); });
        // With only retained frames and the new one left, the store stays over its limits.
        if (victim == m_order.end()) return;
        // Taken out first because the erase destroys the element.
        const std::string id = std::move(*victim);
        m_order.erase(victim);
        if (auto it = m_entries.find(id); it != m_entries.end()) {
            subtract_bytes(it->second->frame->byte_size());
            m_entries.erase(it);
        }
    }
}

bool FrameStore::is_evictable_frame(std::string_view id, std::string_view just_inserted) const {
    return id != just_inserted && !m_retained.contains(std::string(id));
}

std::shared_ptr<const RgbaFrame> FrameStore::get_frame(std::string_view id) const {
    auto entry = get_entry(id);
    return entry ? entry->frame : nullptr;
}

std::shared_ptr<FrameEntry> FrameStore::get_entry(std::string_view id) const {
    auto it = m_entries.find(std::string(id));
    return it == m_entries.end() ? nullptr : it->second;
}

void FrameStore::remove_frame(std::string_view id) {
    const std::string key(id);
    // Otherwise a later frame with this id would start out retained.
    m_retained.erase(key);
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        subtract_bytes(it->second->frame->byte_size());
        m_entries.erase(it);
    }
    std::erase(m_order, key);
}

// Evicts nothing itself; the frame merely becomes a candidate at the next insertion.
void FrameStore::unretain_frame(std::string_view id) { m_retained.erase(std::string(id)); }

void FrameStore::retain_frame(std::string_view id) {
    std::string key(id);
    // Unknown ids are ignored, so every retained id has an entry.
    if (m_entries.contains(key)) m_retained.insert(std::move(key));
}

}  // namespace corvane
