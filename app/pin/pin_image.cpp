/*
 * Stores a picture, then opens a pin on it, undoing the first step when the second fails.
 */
#include "pin/pin_image.h"

#include <optional>

#include "corvane/shell/application.h"
#include "pin/pin_windows.h"
#include "state/app_state.h"
#include "state/frame_ops.h"

namespace corvane::app {

Result<PinnedImage> pin_new_image(AppState& state, std::string_view source_prefix, RgbaFrame image, PinCard card) {
    // Read before the image is moved into the store.
    const std::uint32_t width = image.width, height = image.height;
    std::string frame_id;
    {
        auto frames = CORVANE_TRY(lock_frame_store(state));
        frame_id = frames->insert_frame(source_prefix, std::move(image)).id;
        // Retained under the same lock as the insert, so no other user of the store finds the
        // frame unretained. The lock ends before create_pin_window, which locks the frame store
        // itself.
        frames->retain_frame(frame_id);
    }
    auto* app = shell::Application::current();
    auto pinned = app ? create_pin_window(*app, state, frame_id, width, height, std::nullopt, card.isTextCard,
                                        std::move(card.cardText))
                      : Result<PinMeta>(fail("application shell unavailable"));
    if (!pinned) {
        // The frame was stored for this pin alone; a pin that never opened must not keep it.
        release_frame_if_unreferenced(state, frame_id);
        return fail(pinned.error());
    }
    return PinnedImage{frame_id, std::move(*pinned)};
}

}  // namespace corvane::app
