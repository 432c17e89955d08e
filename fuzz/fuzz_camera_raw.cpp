// Camera RAW through LibRaw, the way a file named .dng reaches it (without the system decoder that
// a refusal would go on to: it is not ours, and it runs with a deadline of its own).
#include <cstdint>
#include <cstdlib>

#include "../corvane-platform/common/image_decode_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace cp = corvane::platform;
    auto developed = cp::detail::decode_camera_raw(cp::ByteView(data, size));
    if (developed && developed->frame.pixels.size() != std::size_t(developed->frame.width) * developed->frame.height * 4)
        std::abort();
    return 0;
}
