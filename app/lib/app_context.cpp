#include "lib/app_context.h"

#include "corvane/platform/ids.h"
#include "corvane/shell/application.h"
#include "settings/updater_config.h"

namespace corvane::app {

AppContext generate_app_context(const AssetStore& assets) {
    AppContext ctx;
    ctx.product_name = std::string(kProductName);
    ctx.version = std::string(kVersion);
    ctx.identifier = std::string(kApplicationIdentifier);
    // The update check and installation read the same configuration.
    const UpdaterConfig updater = updater_config();
    ctx.updater.endpoints = {updater.manifest_url};
    ctx.updater.public_key = updater.public_key;
    ctx.package = {std::string(kProductName), current_version(), std::string(kAuthors), std::string(kDescription),
                   std::string(kPackageName)};
    ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                        "icons/icon.png",  "icons/icon.icns",   "icons/icon.ico"};
    ctx.access = build_shell_access_table();
    ctx.assets = &assets;
    return ctx;
}

std::string content_security_policy(std::string_view style_nonce, std::span<const std::string> script_hashes,
                                    std::string_view media_origin) {
    const std::string page(kPageOrigin);
    std::string script_src = "script-src 'self'";
    for (const auto& hash : script_hashes) script_src += " " + hash;
    std::string style_src = "style-src 'self' 'unsafe-inline'";
    if (!style_nonce.empty()) style_src += " 'nonce-" + std::string(style_nonce) + "'";
    const std::string directives[] = {
        "default-src 'self'",
        script_src,
        style_src,
        "img-src 'self' data: blob: corvane: " + page + " asset:",
        "font-src 'self' data:",
        "media-src 'self' corvane: " + page + " blob: data: asset:" +
            (media_origin.empty() ? std::string() : " " + std::string(media_origin)),
        "connect-src 'self' ipc: corvane: " + page + " " + std::string(kMakerOrigin),
        "object-src 'none'",
        "base-uri 'self'",
        "form-action 'none'",
    };
    std::string policy;
    for (const auto& d : directives) {
        if (!policy.empty()) policy += "; ";
        policy += d;
    }
    return policy;
}

std::string content_security_policy(std::string_view style_nonce) {
    auto hashes = embedded_asset_store().script_hashes_for("/index.html");
    const auto* app = shell::Application::current();
    return content_security_policy(style_nonce, hashes, app ? app->media_origin() : std::string());
}

std::string new_style_nonce() { return platform::new_uuid_hex(); }

std::string with_style_nonce(std::string_view html, std::string_view nonce) {
    std::string out;
    out.reserve(html.size());
    for (;;) {
        auto at = html.find(kStyleNoncePlaceholder);
        if (at == std::string_view::npos) break;
        out.append(html.substr(0, at)).append(nonce);
        html.remove_prefix(at + kStyleNoncePlaceholder.size());
    }
    out.append(html);
    return out;
}

}  // namespace corvane::app
