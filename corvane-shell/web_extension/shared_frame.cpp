// Lets a page take a frame's pixels that the program hands its web process in shared memory: a
// 4K frame read through the resource server costs more time than the whole capture overlay may
// take, and encoding and decoding it as images more still.
//
// The program sends the page a message with a memory file of the pixels; the module keeps it for
// the page (one frame at a time: a newer one replaces it), and the page's __corvaneTakeSharedFrame(id)
// returns {width, height, data}, `data` an ArrayBuffer with the pixels read from the file, or null
// when no frame of that id has come. The buffer is the script engine's own (it keeps array
// buffers in its own region of memory and refuses any other), so the file is read, not mapped,
// and the message is answered once it has been, which frees the file for the program's next frame.
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "shared_frame.h"
#include "web_extension.h"

namespace corvane::web_extension {
namespace {

namespace protocol = corvane::shared_frame;

struct Pending {
    std::string id;
    guint width = 0, height = 0;
    int fd = -1;
    WebKitUserMessage* message = nullptr;  // answered when the file is done with
};

void done_with(Pending& p) {
    if (p.fd >= 0) close(std::exchange(p.fd, -1));
    if (p.message) {
        webkit_user_message_send_reply(p.message, webkit_user_message_new(protocol::kDoneAnswer, nullptr));
        g_object_unref(std::exchange(p.message, nullptr));
    }
}

// Per page id; the web process's main thread alone reaches it.
std::map<guint64, Pending>& pending_frames() {
    static auto* frames = new std::map<guint64, Pending>;
    return *frames;
}

std::size_t byte_size(const Pending& p) { return std::size_t(p.width) * p.height * 4; }

// Whether `fd` holds a width × height frame, and the frame is one a screen gives.
bool holds_frame(int fd, guint width, guint height) {
    if (width == 0 || height == 0 || width > protocol::kMaxSide || height > protocol::kMaxSide) return false;
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_size >= 0 && std::size_t(st.st_size) >= std::size_t(width) * height * 4;
}

// Read in parallel parts: the buffer's pages are made as they are first written, and at 4K
// making them costs more than the copy.
bool read_all(int fd, std::uint8_t* into, std::size_t size) {
    constexpr std::size_t kParts = 4;
    std::atomic<bool> read{true};
    auto read_part = [&](std::size_t part) {
        const std::size_t begin = size * part / kParts, end = size * (part + 1) / kParts;
        for (std::size_t at = begin; at < end;) {
            const ssize_t n = pread(fd, into + at, end - at, off_t(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return read.store(false);
            at += std::size_t(n);
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t part = 1; part < kParts; ++part) {
        try {
            helpers.emplace_back(read_part, part);
        } catch (const std::system_error&) {
            read_part(part);  // no thread to spare: read here
        }
    }
    read_part(0);
    for (auto& helper : helpers) helper.join();
    return read;
}

// The page's main frame's script context, set as its window object is made.
constexpr const char* kContextKey = "corvane-main-context";

void tell_page(WebKitWebPage* page) {
    auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kContextKey));
    if (!context) return;
    const std::string script = std::string("window.dispatchEvent(new Event(\"") + protocol::kArrivedEvent + "\"));";
    if (JSCValue* done = jsc_context_evaluate(context, script.c_str(), gssize(script.size()))) g_object_unref(done);
}

// Every message of ours is answered once the module is done with its file: at once when it is
// refused, else when the page has read it or a newer frame has replaced it.
gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), protocol::kMessage) != 0) return FALSE;
    Pending arrived;
    arrived.message = WEBKIT_USER_MESSAGE(g_object_ref(message));
    GVariant* params = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(suu)")) && fds && g_unix_fd_list_get_length(fds) >= 1) {
        const char* id = nullptr;
        g_variant_get(params, "(&suu)", &id, &arrived.width, &arrived.height);
        arrived.id = id;
        arrived.fd = g_unix_fd_list_get(fds, 0, nullptr);
    }
    if (arrived.fd < 0 || !holds_frame(arrived.fd, arrived.width, arrived.height)) {
        done_with(arrived);
        return TRUE;
    }
    Pending& slot = pending_frames()[webkit_web_page_get_id(page)];
    done_with(slot);
    slot = std::move(arrived);
    tell_page(page);
    return TRUE;
}

JSCValue* take_frame(const char* id, gpointer page_id) {
    JSCContext* context = jsc_context_get_current();
    auto& frames = pending_frames();
    const auto it = frames.find(guint64(GPOINTER_TO_SIZE(page_id)));
    if (!id || it == frames.end() || it->second.id != id) return jsc_value_new_null(context);
    Pending taken = std::move(it->second);
    frames.erase(it);
    // Written through its pointer, the buffer is pinned: the page cannot detach it when its session
    // ends, and its memory goes with the next collection (page_memory.cpp makes one).
    JSCValue* bytes = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, byte_size(taken));
    gsize length = 0;
    auto* data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(bytes, &length));
    const bool read = data && length == byte_size(taken) && read_all(taken.fd, data, length);
    done_with(taken);
    if (!read) {
        g_object_unref(bytes);
        return jsc_value_new_null(context);
    }
    JSCValue* buffer = jsc_value_typed_array_get_buffer(bytes);
    g_object_unref(bytes);
    JSCValue* frame = jsc_value_new_object(context, nullptr, nullptr);
    JSCValue* width = jsc_value_new_number(context, taken.width);
    JSCValue* height = jsc_value_new_number(context, taken.height);
    jsc_value_object_set_property(frame, "width", width);
    jsc_value_object_set_property(frame, "height", height);
    jsc_value_object_set_property(frame, "data", buffer);
    g_object_unref(width);
    g_object_unref(height);
    g_object_unref(buffer);
    return frame;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* take = jsc_value_new_function(context, protocol::kTakeFunction, G_CALLBACK(take_frame),
                                            GSIZE_TO_POINTER(gsize(webkit_web_page_get_id(page))), nullptr,
                                            JSC_TYPE_VALUE, 1, G_TYPE_STRING);
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_set_property(global, protocol::kTakeFunction, take);
    g_object_unref(global);
    g_object_unref(take);
    g_object_set_data_full(G_OBJECT(page), kContextKey, context, g_object_unref);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
    // A closed page's frame goes with it.
    g_object_weak_ref(G_OBJECT(page), +[](gpointer page_id, GObject*) {
        auto& frames = pending_frames();
        if (auto it = frames.find(guint64(GPOINTER_TO_SIZE(page_id))); it != frames.end()) {
            done_with(it->second);
            frames.erase(it);
        }
    }, GSIZE_TO_POINTER(gsize(webkit_web_page_get_id(page))));
}

}  // namespace

void receive_shared_frames(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}

}  // namespace corvane::web_extension
