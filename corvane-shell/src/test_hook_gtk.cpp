// A hook for end-to-end tests, present only when CORVANE_TEST_HOOK_SOCKET names a Unix socket
// that the test listens on. Lines of JSON in, lines of JSON out:
//   {"id":1,"op":"eval","window":"main","script":"return 1+1"}   -> {"id":1,"ok":true,"value":2}
//   {"id":2,"op":"windows"} -> {"id":2,"ok":true,"value":[{"label":"main","visible":true,"xid":123}]}
//   {"id":3,"op":"probe","name":"frame-store"} -> {"id":3,"ok":true,"value":{"frames":2,…}}
// "eval" runs the script as the body of an async function in the named window's page.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "application_impl.h"

namespace corvane::shell {
namespace {

struct Hook {
    Application::Impl* impl;
    GIOChannel* channel;
    std::string pending;
};

void send_line(Hook* hook, const Json& message) {
    const std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    gsize written = 0;
    g_io_channel_write_chars(hook->channel, line.data(), gssize(line.size()), &written, nullptr);
    g_io_channel_flush(hook->channel, nullptr);
}

void handle_line(Hook* hook, const std::string& line) {
    const Json request = Json::parse(line, nullptr, false);
    if (!request.is_object()) return;
    const Json id = request.value("id", Json(nullptr));
    const std::string op = request.value("op", "");
    auto reply = [hook, id](const Result<Json>& r) {
        send_line(hook, r ? Json{{"id", id}, {"ok", true}, {"value", *r}} : Json{{"id", id}, {"ok", false}, {"error", r.error()}});
    };
    if (op == "windows") {
        Json list = Json::array();
        for (auto* w : hook->impl->self->windows()) {
            const auto g = w->frame_geometry();
            // A show still waiting for the page is not on the screen yet: "visible" is what a user sees.
            list.push_back({{"label", w->label()}, {"visible", w->is_visible() && !w->show_pending()}, {"xid", w->native_handle()},
                            {"x", g.x}, {"y", g.y}, {"width", g.width}, {"height", g.height}});
        }
        return reply(list);
    }
    if (op == "eval") {
        auto* window = hook->impl->self->window(request.value("window", "main"));
        if (!window) return reply(fail("no such window"));
        return window->call_async_function(request.value("script", ""), reply);
    }
    if (op == "probe") {
        if (!hook->impl->test_probe) return reply(fail("no probe"));
        return reply(hook->impl->test_probe(request.value("name", "")));
    }
    reply(fail("unknown op"));
}

gboolean on_readable(GIOChannel* channel, GIOCondition condition, gpointer data) {
    auto* hook = static_cast<Hook*>(data);
    if (condition & (G_IO_HUP | G_IO_ERR)) return G_SOURCE_REMOVE;
    char buf[65536];
    gsize n = 0;
    const GIOStatus status = g_io_channel_read_chars(channel, buf, sizeof buf, &n, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) return G_SOURCE_REMOVE;
    hook->pending.append(buf, n);
    for (auto nl = hook->pending.find('\n'); nl != std::string::npos; nl = hook->pending.find('\n')) {
        const std::string line = hook->pending.substr(0, nl);
        hook->pending.erase(0, nl + 1);
        handle_line(hook, line);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

void start_test_hook(Application::Impl& impl, const std::string& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof addr.sun_path) return (void)::close(fd);
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return (void)::close(fd);
    GIOChannel* channel = g_io_channel_unix_new(fd);
    g_io_channel_set_encoding(channel, nullptr, nullptr);
    g_io_channel_set_buffered(channel, FALSE);
    g_io_channel_set_close_on_unref(channel, TRUE);
    impl.test_hook_enabled = true;
    auto* hook = new Hook{&impl, channel, {}};  // lives as long as the process
    g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, hook);
}

}  // namespace corvane::shell
