// The system clipboard (the X11 CLIPBOARD selection, served through GTK): text and images.
//
// Images are offered as image/png (alpha kept) and image/bmp (opaque, composited onto white);
// reading takes image/png first, then image/bmp, then text.
//
// Threads: GTK may only be used on the UI thread (the GTK main loop). The plain functions may be
// called from any thread other than the UI thread: they post the work to the UI thread through
// Runtime::post_to_ui and block until it is done, so they belong on the blocking pool
// (read_clipboard_content decodes an image on the calling thread, not the UI thread). The *_on_ui
// forms are for code already running on the UI thread (they run nested main-loop iterations while
// waiting for another program's answer). clipboard_has_opt_out_format follows the same rule as the
// plain functions (false when the clipboard cannot be asked). clipboard_change_count uses a display
// connection of its own and may be called from any thread, the UI thread included.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/platform/displays.h"
#include "corvane/platform/window_system.h"
#include "corvane/rgba_frame.h"

namespace corvane::platform {

// What read_clipboard_content found: nothing, an image, or a text that is not blank (untrimmed).
// A picture read whole is kept encoded until the clipboard changes: reading the same copy again
// decodes those bytes without asking its owner.
using ClipboardContent = std::variant<std::monostate, RgbaFrame, std::string>;

PlatformResult<void> write_image_to_clipboard(const RgbaFrame& frame);
PlatformResult<void> write_text_to_clipboard(std::string_view text);
PlatformResult<ClipboardContent> read_clipboard_content();

// The encoded picture the last read decoded, as its owner gave it, while the clipboard has not
// changed since that read; none otherwise. A picture longer than the decoders keep is whole here.
std::optional<std::vector<std::uint8_t>> kept_clipboard_picture();
// The picture a read gave as `shown`, at its whole size: the kept PNG decoded without the
// decoders' reduction, when the clipboard still holds it, `shown` is its reduction and its pixels
// fit the decoding limit; none otherwise (`shown` is then the whole picture, or all there is).
std::optional<RgbaFrame> whole_clipboard_picture(const RgbaFrame& shown);
// Offers a PNG's own bytes as image/png, so the picture goes out as it was kept; `shown` (its
// decoding) is offered as image/bmp only when it has the PNG's size.
PlatformResult<void> write_png_bytes_to_clipboard(std::vector<std::uint8_t> png, const RgbaFrame& shown);
// The width and height a PNG's header declares; none for other bytes.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_declared_size(std::span<const std::uint8_t> bytes);

PlatformResult<void> write_image_to_clipboard_on_ui(const RgbaFrame& frame);
PlatformResult<void> write_text_to_clipboard_on_ui(std::string_view text);
PlatformResult<ClipboardContent> read_clipboard_content_on_ui();

// A number that changes with every change of the clipboard's owner or content (ours included).
std::uint64_t clipboard_change_count();
// Waits up to `timeout` for a change of the clipboard, returning as soon as one arrives, and
// returns clipboard_change_count(). Each change is noted as it arrives, which a plain count read later could not do: who took the
// selection and which window was active at that moment.
std::uint64_t wait_for_clipboard_change(std::chrono::milliseconds timeout);

// Where the latest noted change came from. The owner is the client that took CLIPBOARD: the
// executable of its process (X-Resource client ids, else _NET_WM_PID; /proc/PID/exe, else comm;
// for a process that forked and left, the heir of its connection) and the title of one of its
// top-level windows. The active window is _NET_ACTIVE_WINDOW when the change arrived. The flags
// say which of the two belong to this process.
struct ClipboardChangeSource {
    WindowSource owner;
    WindowSource active;
    bool owner_is_ours = false;
    bool active_is_ours = false;
};
std::optional<ClipboardChangeSource> last_clipboard_change_source();
// True when the clipboard's current offer asks history keepers to leave it alone: the formats
// "ExcludeClipboardContentFromMonitorProcessing", "Clipboard Viewer Ignore" or
// "x-kde-passwordManagerHint".
bool clipboard_has_opt_out_format();
bool is_clipboard_opt_out_format(std::string_view target);

// The device-independent bitmap of a frame: a 40-byte BITMAPINFOHEADER and bottom-up B, G, R, 255
// pixels, colours composited onto white. Fails (image-codec kind) for sizes the format cannot hold.
PlatformResult<std::vector<std::uint8_t>> build_dib_bytes(const RgbaFrame& frame);
// The same bitmap as a .bmp file (14-byte file header first), which is what image/bmp carries.
std::vector<std::uint8_t> bmp_file_from_dib(std::span<const std::uint8_t> dib);

}  // namespace corvane::platform
