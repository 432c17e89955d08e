// The parts of the module every web process of the program loads (see extension.cpp).
#pragma once

#include <webkit2/webkit-web-extension.h>

namespace corvane::web_extension {

// Puts a PulseAudio sound sink whose clock never counts a corked stream's wait as played time
// ahead of the stock one, so the pages' media do not hold their first frame after a wait
// (media_clock.cpp).
void register_clock_guarded_sound_sink();
// Lets pages take the frames the program hands them through shared memory (shared_frame.cpp).
void receive_shared_frames(WebKitWebExtension* extension);
// Returns the process's freed memory to the system when the program asks (page_memory.cpp).
void return_memory_on_request(WebKitWebExtension* extension);

}  // namespace corvane::web_extension
