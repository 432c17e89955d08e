// The module every web process the program starts loads, from the folder the web context names.
#include "web_extension.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    corvane::web_extension::register_clock_guarded_sound_sink();
    corvane::web_extension::receive_shared_frames(extension);
    corvane::web_extension::return_memory_on_request(extension);
}
