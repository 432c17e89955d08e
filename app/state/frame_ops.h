// The frame store as the features meet it: its locks with their error texts, releasing a frame
// that no open feature shows any more, and finding the image of a frame or history id.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "corvane/binary_image_payload.h"
#include "corvane/frame_store.h"
#include "corvane/guarded.h"
#include "corvane/json.h"

namespace corvane::app {

struct AppState;

// The held lock, or "frame store lock poisoned" / "frames lock poisoned".
Result<Guarded<FrameStore>::Guard> acquire_frame_store(AppState& state);
Result<Guarded<FrameStore>::Guard> lock_frame_store(AppState& state);

// Removes the frame unless a holder still refers to it. Takes each holder's lock in turn, then
// the frames lock; call it holding no lock of the state.
void release_frame_if_unreferenced(AppState& state, std::string_view id);

// The stored frame, else the decoded file of the history item whose frameId or id is `id`
// (not for recordings). The decoded frame is not put into the store. Blocking: call it from a
// worker thread.
std::shared_ptr<const RgbaFrame> resolve_frame(AppState& state, std::string_view id);

// Decodes encoded image bytes from outside the program (a page's, another program's) to a frame
// in the decoder child, once one of the few places for a child is free; the error is the Chinese
// refusal. Blocking: call it from no runtime worker (see decoding_command).
Result<RgbaFrame> decode_outside_image_to_frame(ByteSpan bytes);

// The PNG of the entry's frame, or of it shrunk by `factor` when that is one of
// kFrameShrinkFactors (any other value means the full size): encoded on the first call and kept in
// the entry; an empty text when it cannot be encoded. Blocking: call it from a worker thread.
std::shared_ptr<const std::string> frame_png(FrameEntry& entry, std::uint32_t factor = 1);

// Encodes that PNG on the blocking pool now, for a page that will ask for it soon. Any thread.
void prepare_frame_png(std::shared_ptr<FrameEntry> entry, std::uint32_t factor = 1);

// The PNG of strip `strip` (below kFrameStrips) of the entry's frame, encoded on the first call and
// kept in the entry; an empty text when the frame has fewer rows than strips or cannot be encoded.
// Blocking: call it from a worker thread.
std::shared_ptr<const std::string> frame_strip_png(FrameEntry& entry, std::uint32_t strip);

// Encodes every strip's PNG now, each on the blocking pool beside the others, for the capture
// overlay that will ask for them at once. Any thread.
void prepare_frame_strips(const std::shared_ptr<FrameEntry>& entry);

// What the store holds: {"frames", "pixelBytes", "pngBytes"} (the PNG encodings kept beside the
// frames), for the test hook's benchmarks. Any thread.
Result<Json> frame_store_figures(AppState& state);

}  // namespace corvane::app
