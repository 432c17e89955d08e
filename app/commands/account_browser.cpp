#include "commands/account_browser.h"

#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>

#include "commands/account_session.h"
#include "corvane/platform/runtime.h"
#include "state/app_state.h"

namespace corvane::app {

// The handle of one waiting attempt; firing it ends that wait.
struct PendingAccountLogin {
    GCancellable* handle = g_cancellable_new();
    PendingAccountLogin() = default;
    PendingAccountLogin(const PendingAccountLogin&) = delete;
    PendingAccountLogin& operator=(const PendingAccountLogin&) = delete;
    ~PendingAccountLogin() { g_object_unref(handle); }
};

namespace {

constexpr std::string_view kCancelled = "已取消本次 QERB 账号登录";
constexpr std::string_view kTimedOut = "等待浏览器完成 QERB 账号登录超时（180 秒），请重试";
// The browser sends its request as soon as it connects: a connection that has sent nothing in
// this time is closed, and while it waits the others are served.
constexpr auto kHeadDeadline = std::chrono::seconds(2);
// Connections waiting for their first bytes at once; a newer one closes the oldest.
constexpr std::size_t kMaxWaitingConnections = 64;
constexpr unsigned kSendTimeoutSeconds = 2;
constexpr std::size_t kReadBuffer = 8192;

template <class T>
using GPtr = std::unique_ptr<T, decltype(&g_object_unref)>;

std::string error_text(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

// Registers the attempt; a waiting older one is fired and ends with the cancel text.
std::shared_ptr<PendingAccountLogin> begin_pending_login(AppState& state) {
    auto mine = std::make_shared<PendingAccountLogin>();
    std::shared_ptr<PendingAccountLogin> older;
    if (auto slot = state.pending_account_login.lock()) older = std::exchange(**slot, mine);
    if (older) g_cancellable_cancel(older->handle);
    return mine;
}

// Leaves a newer attempt's handle in place.
void end_pending_login(AppState& state, const std::shared_ptr<PendingAccountLogin>& mine) {
    if (auto slot = state.pending_account_login.lock(); slot && **slot == mine) (*slot)->reset();
}

void send_all(GSocket* socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const gssize n = g_socket_send(socket, bytes.data() + sent, bytes.size() - sent, nullptr, nullptr);
        if (n <= 0) return;  // a write that makes no progress ends the answer
        sent += static_cast<std::size_t>(n);
    }
}

// One connection whose bytes have arrived: a single read of up to 8192 bytes, then the answer.
// Gives the wait's outcome when the callback was decisive.
std::optional<Result<std::string>> serve_connection(GSocket* socket, const std::string& expected_state) {
    std::string buffer(kReadBuffer, '\0');
    const gssize n = g_socket_receive(socket, buffer.data(), buffer.size(), nullptr, nullptr);
    if (n <= 0) return std::nullopt;  // nothing or an error: no answer
    buffer.resize(static_cast<std::size_t>(n));
    const auto answer = answer_loopback_callback(buffer, expected_state);
    const std::string reply = loopback_http_response(answer);
    if (reply.empty()) return std::nullopt;
    // The reply is small enough for the socket's buffer; a peer that reads nothing stalls no one.
    g_socket_set_blocking(socket, TRUE);
    g_socket_set_timeout(socket, kSendTimeoutSeconds);
    send_all(socket, reply);
    g_socket_shutdown(socket, FALSE, TRUE, nullptr);
    if (!answer.ends_wait) return std::nullopt;
    return answer.outcome;
}

// Dropping one closes it.
struct WaitingConnection {
    GPtr<GSocket> socket;
    std::chrono::steady_clock::time_point head_deadline;
};

// Takes every connection the listener has ready (it does not block).
Status accept_ready(GSocket* listener, std::deque<WaitingConnection>& waiting) {
    for (;;) {
        GError* error = nullptr;
        GSocket* accepted = g_socket_accept(listener, nullptr, &error);
        if (!accepted) {
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
                g_clear_error(&error);
                return ok();
            }
            return fail("本地登录回调监听异常: " + error_text(error));
        }
        g_socket_set_blocking(accepted, FALSE);
        if (waiting.size() >= kMaxWaitingConnections) waiting.pop_front();
        waiting.push_back({GPtr<GSocket>(accepted, g_object_unref), std::chrono::steady_clock::now() + kHeadDeadline});
    }
}

int poll_timeout_ms(const std::deque<WaitingConnection>& waiting, std::chrono::steady_clock::time_point deadline) {
    auto until = deadline;
    for (const auto& c : waiting) until = std::min(until, c.head_deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return int(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

// Serves every connection at once, each given a short time for its first bytes, until a decisive
// callback, the handle fires or the deadline passes; `wake` is fired by either of the last two.
// Blocks in poll only, on the listener, the waiting connections and `wake`.
Result<std::string> wait_for_callback(GSocket* listener, GCancellable* handle, GCancellable* wake,
                                      std::chrono::steady_clock::time_point deadline,
                                      const std::string& expected_state) {
    std::deque<WaitingConnection> waiting;
    GPollFD woken{};
    const bool wake_pollable = g_cancellable_make_pollfd(wake, &woken);
    struct ReleaseFd {
        GCancellable* wake;
        bool made;
        ~ReleaseFd() {
            if (made) g_cancellable_release_fd(wake);
        }
    } release_fd{wake, wake_pollable};
    std::vector<GPollFD> fds;
    for (;;) {
        if (g_cancellable_is_cancelled(handle)) return fail(std::string(kCancelled));
        // Only the deadline timer fires `wake` besides the handle.
        if (std::chrono::steady_clock::now() >= deadline || g_cancellable_is_cancelled(wake))
            return fail(std::string(kTimedOut));
        fds.clear();
        fds.push_back({g_socket_get_fd(listener), G_IO_IN, 0});
        if (wake_pollable) fds.push_back({woken.fd, G_IO_IN, 0});
        for (const auto& c : waiting) fds.push_back({g_socket_get_fd(c.socket.get()), G_IO_IN, 0});
        const int timeout = poll_timeout_ms(waiting, deadline);
        const int waited = g_poll(fds.data(), guint(fds.size()), wake_pollable ? timeout : std::min(timeout, 200));
        if (waited < 0 && errno != EINTR)
            return fail("本地登录回调监听异常: " + std::string(g_strerror(errno)));
        const std::size_t first = wake_pollable ? 2 : 1;
        const auto now = std::chrono::steady_clock::now();
        std::deque<WaitingConnection> still;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            auto& c = waiting[i];
            if (fds[first + i].revents != 0) {
                if (auto outcome = serve_connection(c.socket.get(), expected_state)) return *outcome;
            } else if (now < c.head_deadline) {
                still.push_back(std::move(c));
            }
        }
        waiting = std::move(still);
        if (fds[0].revents != 0) CORVANE_TRY(accept_ready(listener, waiting));
    }
}

// A listening socket on 127.0.0.1 with a port the system picks; it does not block.
struct Listener {
    GPtr<GSocket> socket{nullptr, g_object_unref};
    ~Listener() {
        if (socket) g_socket_close(socket.get(), nullptr);
    }
};

Result<Json> run_browser_sign_in(AppState& state) {
    Listener bound;
    GPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4), g_object_unref);
    GPtr<GSocketAddress> wanted(g_inet_socket_address_new(loopback.get(), 0), g_object_unref);
    GError* error = nullptr;
    bound.socket.reset(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
    if (!bound.socket || !g_socket_bind(bound.socket.get(), wanted.get(), TRUE, &error) ||
        !g_socket_listen(bound.socket.get(), &error))
        return fail("无法绑定本机回环回调端口: " + error_text(error));
    g_socket_set_blocking(bound.socket.get(), FALSE);
    GSocketAddress* effective = g_socket_get_local_address(bound.socket.get(), nullptr);
    const guint16 port =
        effective && G_IS_INET_SOCKET_ADDRESS(effective) ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective)) : 0;
    if (effective) g_object_unref(effective);
    if (port == 0) return fail("读取本地回调端口失败: no port assigned");

    const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/callback";
    const PkceChallenge pkce = make_pkce_challenge();
    const std::string url = qerb_authorize_url(pkce.challenge, pkce.state, redirect_uri, false);
    const auto pending = begin_pending_login(state);
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        end_pending_login(state, pending);
        return fail("无法拉起系统浏览器完成 QERB 账号登录: " + error_text(error));
    }

    const auto deadline = std::chrono::steady_clock::now() + kBrowserSignInDeadline;
    std::shared_ptr<GCancellable> wake(g_cancellable_new(), g_object_unref);
    const gulong relay = g_cancellable_connect(
        pending->handle, G_CALLBACK(+[](GCancellable*, gpointer w) { g_cancellable_cancel(G_CANCELLABLE(w)); }),
        wake.get(), nullptr);
    auto& runtime = platform::Runtime::instance();
    const auto timer = runtime.run_after(std::chrono::duration_cast<std::chrono::milliseconds>(kBrowserSignInDeadline),
                                         [wake] { g_cancellable_cancel(wake.get()); });
    auto code = wait_for_callback(bound.socket.get(), pending->handle, wake.get(), deadline, pkce.state);
    runtime.cancel(timer);
    g_cancellable_disconnect(pending->handle, relay);
    g_socket_close(bound.socket.get(), nullptr);
    end_pending_login(state, pending);
    if (!code) return fail(code.error());
    auto result = CORVANE_TRY(exchange_authorization_code(state, *code, redirect_uri, pkce.verifier, true));
    return json_write(result);
}

}  // namespace

CommandResult login_qerb_account(AppState& state, const CommandArgs&) {
    CORVANE_TRY(ensure_consent_for_sign_in(state));
    return platform::await_blocking([&state] { return run_browser_sign_in(state); }, "QERB 账号登录线程异常: ");
}

CommandResult cancel_qerb_account_login(AppState& state, const CommandArgs&) {
    std::shared_ptr<PendingAccountLogin> taken;
    if (auto slot = state.pending_account_login.lock()) taken = std::exchange(**slot, nullptr);
    if (taken) g_cancellable_cancel(taken->handle);
    return Json(nullptr);
}

}  // namespace corvane::app
