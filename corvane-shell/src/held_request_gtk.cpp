#include "held_request_gtk.h"

#include <unordered_map>

namespace corvane::shell {
namespace {

// Tokens are never reused, so a request that WebKit freed cannot be mistaken for a later one
// allocated at the same address.
std::unordered_map<HeldRequest, WebKitURISchemeRequest*> g_held;
HeldRequest g_next_token = 0;

void on_request_gone(gpointer data, GObject*) {
    const auto it = g_held.find(reinterpret_cast<std::uintptr_t>(data));
    if (it != g_held.end()) it->second = nullptr;
}

}  // namespace

HeldRequest hold_request(WebKitURISchemeRequest* request) {
    const HeldRequest token = ++g_next_token;
    g_object_ref(request);
    g_object_weak_ref(G_OBJECT(request), on_request_gone, reinterpret_cast<gpointer>(std::uintptr_t(token)));
    g_held.emplace(token, request);
    return token;
}

WebKitURISchemeRequest* held_request(HeldRequest token) {
    const auto it = g_held.find(token);
    return it == g_held.end() ? nullptr : it->second;
}

void release_request(HeldRequest token) {
    const auto it = g_held.find(token);
    if (it == g_held.end()) return;
    if (WebKitURISchemeRequest* request = it->second) {
        g_object_weak_unref(G_OBJECT(request), on_request_gone, reinterpret_cast<gpointer>(std::uintptr_t(token)));
        g_object_unref(request);
    }
    g_held.erase(it);
}

}  // namespace corvane::shell
