/*
 * Builds the text of two page scripts: one defines window.__CORVANE__, the other uses it to pass
 * link clicks to the native side. Calls leave the page as POST requests to the corvane scheme;
 * events come back through __emit, which runs the callbacks that listen keeps in a map private to
 * the script. The click handler looks the bridge up when a click arrives, not when the script
 * loads.
 */
#include "page_scripts.h"

#include "corvane/json.h"

namespace corvane::shell {
namespace {

// JSON quoting serves as JavaScript quoting: a"b comes out as "a\"b", quotes included, so a value
// cannot end its literal early. Bytes that are not valid UTF-8 become U+FFFD; the default handler
// would throw.
std::string js_string(const std::string& s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); }

// Starts in the middle of a function whose head, with the three constants used here, comes from
// bridge_script. invoke rejects with "forbidden" on a 403 and with the parsed body on other
// failures. __emit walks a copy of the set, so callbacks may unsubscribe while it runs.
constexpr const char* kBridgeBody = R"JS(
  const listeners = new Map();
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  function invoke(name, args) {
    const bytes = isBytes(args);
    const body = bytes ? args : JSON.stringify(args === undefined || args === null ? {} : args);
    return fetch("corvane://localhost/ipc/" + encodeURIComponent(String(name)), {
      method: "POST",
      headers: {
        "X-Corvane-Invoke-Key": invokeKey,
        "X-Corvane-Window": windowLabel,
        "Content-Type": bytes ? "application/octet-stream" : "application/json",
      },
      body,
    }).then(async (response) => {
      if (response.status === 403) throw "forbidden";
      const text = await response.text();
      const value = text.length ? JSON.parse(text) : null;
      if (response.ok) return value;
      throw value;
    });
  }
  function listen(event, callback) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = { callback };
    listeners.get(name).add(entry);
    return () => { const set = listeners.get(name); if (set) set.delete(entry); };
  }
  // How many listeners heard it, so the core can tell whether the page answers this event.
  function __emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return 0;
    const heard = Array.from(set);
    for (const entry of heard) {
      try { entry.callback({ event, payload }); } catch (e) { console.error(e); }
    }
    return heard.length;
  }
  Object.defineProperty(window, "__CORVANE__", {
    value: Object.freeze({
      invokeKey, windowLabel, mediaBase,
      mediaUrl: (id) => mediaBase + "/media/" + encodeURIComponent(String(id)),
      invoke, listen, __emit,
    }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

}  // namespace

std::string bridge_script(const std::string& invoke_key, const std::string& window_label, const std::string& media_base) {
    return "(() => {\n  const invokeKey = " + js_string(invoke_key) + ";\n  const windowLabel = " + js_string(window_label) +
           ";\n  const mediaBase = " + js_string(media_base) + ";" + kBridgeBody;
}

// preventDefault comes after the protocol test, so a blob: link, for one, keeps the web view's own
// handling.
std::string opener_script() {
    return R"JS((() => {
  const protocols = new Set(["http:", "https:", "mailto:", "tel:"]);
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.composedPath().find((el) => el instanceof HTMLAnchorElement || el instanceof HTMLAreaElement);
    if (!link || !link.href) return;
    const base = document.querySelector("base");
    const target = link.target || (base && base.target) || "";
    if (target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try { url = new URL(link.href); } catch (_) { return; }
    if (!protocols.has(url.protocol)) return;
    e.preventDefault();
    if (window.__CORVANE__) window.__CORVANE__.invoke("plugin:opener|open_url", { url: url.href }).catch(() => {});
  });
})();
)JS";
}

}  // namespace corvane::shell
