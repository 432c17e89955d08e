// The application context: everything about the application settled at start-up, handed to the
// desktop shell whole and read-only afterwards (any thread may read it without locking).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/rgba_frame.h"
#include "lib/app_identity.h"
#include "lib/asset_store.h"
#include "lib/shell_access_table.h"

namespace corvane::app {

inline constexpr std::string_view kWindowTitle = "珂梵 Corvane";
inline constexpr std::string_view kDescription =
    "珂梵 Corvane 桌面版 — 跨平台原生截图、置顶贴图、滚动长截图、高清录屏、区域 GIF 与 0 MB 离线 OCR 工具";
inline constexpr std::string_view kAuthors = "Corvane <support@corvane.com>";

// The maker's https origin: the only remote address the page may connect to.
inline constexpr std::string_view kMakerOrigin = "https://corvane.com";
// The page's origin.
inline constexpr std::string_view kPageOrigin = "corvane://localhost";
// Replaced in index.html by the response's style nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__CORVANE_STYLE_NONCE__";

// The one window the shell creates by itself at start-up.
struct WindowDeclaration {
    std::string label = "main";
    std::string page = "index.html";  // no query: the page shows its main view
    std::string title = std::string(kWindowTitle);
    int width = 1120, height = 740;
    int min_width = 960, min_height = 620;
    bool centered = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool maximized = false, fullscreen = false;
    bool decorations = true, shadow = true, transparent = false;
    bool always_on_top = false, always_on_bottom = false;
    bool skip_taskbar = false;
    bool visible = true, focus = true, focusable = true;
    bool browser_accelerator_keys = true, zoom_hotkeys = false, autofill = true;
    bool extensions = false, incognito = false, javascript = true;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string public_key;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowDeclaration main_window;
    UpdaterSettings updater;
    PackageInfo package;
    std::vector<std::string> bundle_icons;
    ShellAccessTable access;
    const AssetStore* assets = nullptr;
    std::optional<RgbaFrame> default_window_icon;  // none on this platform's build
};

// Reads no files and uses no network.
AppContext generate_app_context(const AssetStore& assets);

// The policy text of a page with these script hashes and `style_nonce`. Media may also come from
// `media_origin`, the loopback media server's "http://127.0.0.1:<port>", when it is not empty.
std::string content_security_policy(std::string_view style_nonce, std::span<const std::string> script_hashes,
                                    std::string_view media_origin);
// The same for "/index.html" of the embedded assets, with the running application's media server.
std::string content_security_policy(std::string_view style_nonce);

// A fresh nonce for one response (128 random bits as hex).
std::string new_style_nonce();
// The page text with every style-nonce placeholder replaced.
std::string with_style_nonce(std::string_view html, std::string_view nonce);

}  // namespace corvane::app
