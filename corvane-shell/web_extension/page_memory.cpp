// Gives a web process's freed memory back to the system when the program says a page has let go
// of a burst's worth and rests (the capture overlay, hidden: its frames, canvases and pixels).
//
// Why: the page's dropped objects hold their memory until the collector finds them, and a resting
// page allocates nothing that would start it; and glibc keeps what is freed in its arenas for the
// next allocations, so without a trim the process keeps the burst's high mark for good. The
// collection runs first, whole; the trims come after it, the last one for work the page's ended
// session still had on its way.
#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <malloc.h>

#include <array>

#include "page_memory.h"
#include "web_extension.h"

namespace corvane::web_extension {
namespace {

constexpr std::array<guint, 2> kTrimAfterMs = {2000, 10000};

// One round for a run of messages: each trim walks the whole heap.
std::array<guint, kTrimAfterMs.size()> g_pending_trims{};

gboolean trim(gpointer slot) {
    g_pending_trims[GPOINTER_TO_SIZE(slot)] = 0;
    ::malloc_trim(0);
    return G_SOURCE_REMOVE;
}

// A full collection, swept before it returns. JSGarbageCollect only tells the engine a collection
// would pay, and a resting page's engine may not make one for a minute; meanwhile whatever the page
// could not let go of itself stays (a frame's pixels in a buffer the engine will not detach, as the
// one this module wrote through its pointer). The engine exports the whole collection for its own
// tests; where it does not, the hint is what there is.
void collect_garbage(JSGlobalContextRef context) {
    using Collect = void (*)(JSContextRef);
    static const auto whole = reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
    (whole ? whole : JSGarbageCollect)(context);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), page_memory::kReturnMessage) != 0) return FALSE;
    // The one way in to the script engine's heap this API still has.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (JSGlobalContextRef context = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page)))
        collect_garbage(context);
    G_GNUC_END_IGNORE_DEPRECATIONS
    for (std::size_t i = 0; i < kTrimAfterMs.size(); ++i) {
        if (g_pending_trims[i]) g_source_remove(g_pending_trims[i]);
        g_pending_trims[i] = g_timeout_add(kTrimAfterMs[i], trim, GSIZE_TO_POINTER(i));
    }
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

void return_memory_on_request(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}

}  // namespace corvane::web_extension
