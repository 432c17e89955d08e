// Pinning a picture that is not stored yet: it goes into the frame store, retained for the pin,
// and a pin window opens on it. A pin that does not open leaves no frame behind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/pin_meta.h"
#include "corvane/result.h"
#include "corvane/rgba_frame.h"

namespace corvane::app {

struct AppState;

struct PinnedImage {
    std::string frameId;
    PinMeta meta;
};

// What a text card pin carries besides its picture.
struct PinCard {
    bool isTextCard = false;
    std::optional<std::string> cardText;
};

// `source_prefix` starts the new frame id ("hist_pin", "stitch_pin", "pin_text"). Fails with the
// frame store's lock text, "application shell unavailable" or the pin window's error. UI thread or
// worker.
Result<PinnedImage> pin_new_image(AppState& state, std::string_view source_prefix, RgbaFrame image, PinCard card = {});

}  // namespace corvane::app
