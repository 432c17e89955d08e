// Has a page's web process give back what the page let go of (see web_extension/page_memory.cpp
// for the web process's side).
#include <webkit2/webkit2.h>

#include "../web_extension/page_memory.h"
#include "corvane/shell/web_window.h"

namespace corvane::shell {

void WebWindow::return_page_memory() {
    if (m_view)
        webkit_web_view_send_message_to_page(m_view, webkit_user_message_new(page_memory::kReturnMessage, nullptr), nullptr,
                                             nullptr, nullptr);
}

}  // namespace corvane::shell
