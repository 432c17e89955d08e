// Frames handed to a page's web process through a memory file (see web_extension/shared_frame.cpp
// for the page's side).
#include "corvane/shell/shared_frame.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>

#include "../web_extension/shared_frame.h"
#include "corvane/shell/web_window.h"

namespace corvane::shell {
namespace {

// One file the page has read, kept for the next frame of its size for a while after.
constexpr guint kSpareKeptSeconds = 60;

struct Spare {
    std::mutex mutex;
    int fd = -1;
    std::size_t size = 0;
    std::uint64_t generation = 0;  // counts the files given back, so a late timer drops only its own
};

Spare& spare() {
    static auto* kept = new Spare;
    return *kept;
}

int take_spare(std::size_t size) {
    Spare& s = spare();
    std::lock_guard lock(s.mutex);
    if (s.fd < 0 || s.size != size) return -1;
    return std::exchange(s.fd, -1);
}

int fresh_file(std::size_t size) {
    const int fd = memfd_create("corvane-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    // Its size stays: the page reads as much as the frame's size says.
    if (ftruncate(fd, off_t(size)) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
        const ssize_t n = pwrite(fd, data + at, size - at, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += std::size_t(n);
    }
    return true;
}

}  // namespace

Result<SharedFrame> SharedFrame::copy_of(const RgbaFrame& frame) {
    const std::size_t size = std::size_t(frame.width) * frame.height * 4;
    if (frame.empty() || frame.width > shared_frame::kMaxSide || frame.height > shared_frame::kMaxSide ||
        frame.pixels.size() < size)
        return fail("frame cannot be shared");
    int fd = take_spare(size);
    if (fd < 0) fd = fresh_file(size);
    if (fd < 0) return fail("no memory file for the frame");
    SharedFrame made(fd, frame.width, frame.height);
    if (!write_all(fd, frame.pixels.data(), size)) return fail("writing the shared frame failed");
    return made;
}

void SharedFrame::give_back(int fd, std::size_t size) {
    Spare& s = spare();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(s.mutex);
        if (s.fd >= 0) close(s.fd);
        s.fd = fd;
        s.size = size;
        generation = ++s.generation;
    }
    g_timeout_add_seconds(kSpareKeptSeconds, +[](gpointer data) -> gboolean {
        Spare& s = spare();
        std::lock_guard lock(s.mutex);
        if (s.generation == std::uint64_t(GPOINTER_TO_SIZE(data)) && s.fd >= 0) close(std::exchange(s.fd, -1));
        return G_SOURCE_REMOVE;
    }, GSIZE_TO_POINTER(gsize(generation)));
}

SharedFrame::SharedFrame(SharedFrame&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_width(other.m_width), m_height(other.m_height) {}

SharedFrame& SharedFrame::operator=(SharedFrame&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_width = other.m_width;
        m_height = other.m_height;
    }
    return *this;
}

SharedFrame::~SharedFrame() {
    if (m_fd >= 0) close(m_fd);
}

void WebWindow::send_shared_frame(const std::string& id, SharedFrame pixels) {
    if (!m_view || pixels.m_fd < 0) return;
    GUnixFDList* fds = g_unix_fd_list_new();
    const bool added = g_unix_fd_list_append(fds, pixels.m_fd, nullptr) >= 0;  // a copy of ours
    if (!added) {
        g_object_unref(fds);
        return;
    }
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        shared_frame::kMessage, g_variant_new("(suu)", id.c_str(), pixels.m_width, pixels.m_height), fds);
    g_object_unref(fds);
    // The page's answer comes once it has read the pixels or dropped them: the file is free then.
    struct Sent {
        int fd;
        std::size_t size;
    };
    auto* sent = new Sent{std::exchange(pixels.m_fd, -1), std::size_t(pixels.m_width) * pixels.m_height * 4};
    webkit_web_view_send_message_to_page(m_view, message, nullptr, +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        GError* error = nullptr;
        WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (answer) {
            g_object_unref(answer);
            SharedFrame::give_back(sent->fd, sent->size);
        } else {
            // The page went away, or has no module to read it: not told when the file is free,
            // the program does not write it again.
            g_clear_error(&error);
            ::close(sent->fd);
        }
    }, sent);
}

}  // namespace corvane::shell
