// A frame's pixels in a memory file, for handing to a page's web process without the resource
// server (WebWindow::send_shared_frame).
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvane/result.h"
#include "corvane/rgba_frame.h"

namespace corvane::shell {

class SharedFrame {
public:
    // A copy of `frame`; any thread. The file of a frame the page has read is written again for
    // the next one of its size: a fresh file's pages cost a 4K frame four times the copy.
    static Result<SharedFrame> copy_of(const RgbaFrame& frame);

    SharedFrame(SharedFrame&& other) noexcept;
    SharedFrame& operator=(SharedFrame&& other) noexcept;
    SharedFrame(const SharedFrame&) = delete;
    SharedFrame& operator=(const SharedFrame&) = delete;
    ~SharedFrame();

private:
    friend class WebWindow;
    SharedFrame(int fd, std::uint32_t width, std::uint32_t height) : m_fd(fd), m_width(width), m_height(height) {}
    // Hands the file back for the next frame once the page has read it (UI thread).
    static void give_back(int fd, std::size_t size);

    int m_fd = -1;
    std::uint32_t m_width = 0, m_height = 0;
};

}  // namespace corvane::shell
