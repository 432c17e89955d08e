#include "settings/update_check.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <filesystem>

#include "corvane/platform/clock.h"
#include "lib/app_identity.h"
#include "settings/autostart.h"
#include "settings/https_fetch.h"

namespace corvane::app {
namespace {

std::string trim(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string strip_one_v(std::string s) {
    if (s.starts_with('v') || s.starts_with('V')) s.erase(0, 1);
    return s;
}

// The manifest's refusals keep the words they had before its fields were a list: the fields with
// their own reader word their whole refusal, and the record's name is not put in front.
std::string manifest_fault_text(const RecordFault& fault) {
    switch (fault.kind) {
        case RecordFault::Kind::NotRecord: return "manifest is not an object";
        case RecordFault::Kind::DuplicateField: return "duplicate field `" + fault.key + "`";
        case RecordFault::Kind::BadValue:
            if (fault.own_reader) return fault.detail;
            break;
        default: break;
    }
    return record_fault_text(fault);
}

Status read_release_address(const Json& j, std::optional<std::string>& out) { return json_read(j, out); }

Status read_platforms(const Json& j, std::map<std::string, RemotePlatformEntry>& out) {
    if (!j.is_object()) return fail("platforms: expected map");
    std::map<std::string, RemotePlatformEntry> platforms;
    for (auto p = j.begin(); p != j.end(); ++p) {
        RemotePlatformEntry entry;
        if (auto s = json_read(p.value(), entry); !s) return fail("platforms." + p.key() + ": " + s.error());
        platforms[p.key()] = std::move(entry);
    }
    out = std::move(platforms);
    return ok();
}

// A refused asset is reported by itself, without its place in the list.
Status read_assets(const Json& j, std::vector<RemoteAssetEntry>& out) {
    if (!j.is_array()) return fail("assets: expected array");
    std::vector<RemoteAssetEntry> assets;
    for (const auto& a : j) {
        RemoteAssetEntry entry;
        CORVANE_TRY(json_read(a, entry));
        assets.push_back(std::move(entry));
    }
    out = std::move(assets);
    return ok();
}

std::optional<std::string> usable(std::string_view address, bool allow_loopback) {
    std::string t = trim(address);
    if (t.empty() || !is_acceptable_update_address(t, allow_loopback)) return std::nullopt;
    return t;
}

}  // namespace

const RecordFields<RemotePlatformEntry>& json_fields(RemotePlatformEntry*) {
    using R = RemotePlatformEntry;
    static constexpr JsonField<R> fields[] = {
        field<&R::url>("url"),
        field<&R::signature>("signature"),
    };
    static constexpr RecordFields<R> record{"RemotePlatformEntry", fields};
    return record;
}

const RecordFields<RemoteAssetEntry>& json_fields(RemoteAssetEntry*) {
    using R = RemoteAssetEntry;
    static constexpr JsonField<R> fields[] = {
        field<&R::name>("name", FieldRule::Required),
        field<&R::browser_download_url>("browser_download_url"),
        field<&R::size>("size"),
        field<&R::url>("url"),
    };
    static constexpr RecordFields<R> record{"RemoteAssetEntry", fields};
    return record;
}

const RecordFields<RemoteLatestManifest>& json_fields(RemoteLatestManifest*) {
    using R = RemoteLatestManifest;
    // The release page goes by five names; giving two of them is a repeated key.
    static constexpr std::string_view release_aliases[] = {"url", "releaseUrl", "downloadUrl", "download_url"};
    static constexpr JsonField<R> fields[] = {
        field<&R::release_url, read_release_address>("release_url", FieldRule::None, release_aliases),
        field<&R::version>("version"),
        field<&R::notes>("notes"),
        field<&R::platforms, read_platforms>("platforms"),
        field<&R::assets, read_assets>("assets"),
    };
    static constexpr RecordFields<R> record{
        .name = "RemoteLatestManifest", .fields = fields, .fault_text = manifest_fault_text};
    return record;
}

Result<RemoteLatestManifest> parse_release_manifest(std::string_view body) {
    JsonParseOptions options;
    options.is_map = [](std::string_view) { return false; };
    const JsonTree j = CORVANE_TRY(parse_json_strict(body, options));
    RemoteLatestManifest m;
    CORVANE_TRY(json_read(*j, m));
    return m;
}

const RecordFields<UpdateCheckResult>& json_fields(UpdateCheckResult*) {
    using R = UpdateCheckResult;
    static constexpr JsonField<R> fields[] = {
        field<&R::currentVersion>("currentVersion"),
        field<&R::latestVersion>("latestVersion"),
        field<&R::hasUpdate>("hasUpdate"),
        field<&R::releaseUrl>("releaseUrl"),
        field<&R::notes>("notes"),
        field<&R::checkedAt>("checkedAt"),
        field<&R::assetUrl>("assetUrl"),
        field<&R::assetName>("assetName"),
        field<&R::assetSize>("assetSize"),
    };
    static constexpr RecordFields<R> record{"UpdateCheckResult", fields};
    return record;
}

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
    std::string s = strip_one_v(trim(text));
    s = trim(s.substr(0, s.find_first_of("-+")));
    std::uint64_t parts[3] = {0, 0, 0};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        if (start > s.size()) break;  // minor and patch may be missing
        auto end = s.find('.', start);
        std::string_view part(s.data() + start, (end == std::string::npos ? s.size() : end) - start);
        if (!part.empty() && part[0] == '+') part.remove_prefix(1);
        if (part.empty()) return std::nullopt;
        auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
        if (ec != std::errc{} || p != part.data() + part.size()) return std::nullopt;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return ReleaseVersion{parts[0], parts[1], parts[2]};
}

bool has_x64_arch_tag(std::string_view name) {
    return name.find("x64") != std::string_view::npos || name.find("x86_64") != std::string_view::npos ||
           name.find("amd64") != std::string_view::npos;
}

bool is_portable_build() {
    auto path = current_program_path();
    if (!path) return false;
    return lower_ascii(path->filename().string()).find("portable") != std::string::npos;
}

std::optional<ChosenAsset> choose_update_asset(const RemoteLatestManifest& m, bool portable, bool allow_loopback) {
    constexpr std::string_view deb = ".deb", tarball = "-portable.tar.gz";
    struct Pass {
        std::string_view suffix;
        bool tagged;
    };
    const Pass installed[] = {{deb, true}, {tarball, true}, {deb, false}};
    const Pass portable_passes[] = {{tarball, true}, {deb, true}, {tarball, false}, {deb, false}};
    auto passes = portable ? std::span<const Pass>(portable_passes) : std::span<const Pass>(installed);
    for (const auto& pass : passes) {
        auto it = std::find_if(m.assets.begin(), m.assets.end(), [&](const RemoteAssetEntry& a) {
            auto n = lower_ascii(a.name);
            return n.ends_with(pass.suffix) && (!pass.tagged || has_x64_arch_tag(n));
        });
        if (it == m.assets.end()) continue;
        std::string address = trim(it->browser_download_url).empty() ? it->url : it->browser_download_url;
        if (auto u = usable(address, allow_loopback)) return ChosenAsset{*u, it->name, it->size};
        break;  // the chosen asset's address decides; no other asset is tried
    }
    if (portable || m.platforms.empty()) return std::nullopt;
    auto entry = m.platforms.find(kUpdatePlatformKey);
    if (entry == m.platforms.end() || !entry->second.url) return std::nullopt;
    auto u = usable(*entry->second.url, allow_loopback);
    if (!u) return std::nullopt;
    return ChosenAsset{*u, u->substr(u->rfind('/') + 1), 0};
}

UpdateCheckResult evaluate_release_manifest(const RemoteLatestManifest& m, std::uint64_t checked_at, bool portable,
                                            const UpdaterConfig& config) {
    const std::string current(kVersion);
    UpdateCheckResult r;
    r.currentVersion = current;
    r.checkedAt = checked_at;
    r.latestVersion = m.version ? strip_one_v(trim(*m.version)) : std::string();
    if (r.latestVersion.empty()) r.latestVersion = current;
    auto latest = parse_release_version(r.latestVersion);
    auto mine = parse_release_version(current);
    r.hasUpdate = latest && mine && *latest > *mine;
    auto release = m.release_url ? usable(*m.release_url, config.allow_loopback) : std::nullopt;
    r.releaseUrl = release ? *release : config.release_page_url;
    std::string notes = m.notes ? trim(*m.notes) : std::string();
    if (!notes.empty()) {
        r.notes = notes;
    } else {
        r.notes = r.hasUpdate ? "发现新版本 v" + r.latestVersion + "，可前往官网下载最新安装包" : "当前已是最新版本 v" + current;
    }
    if (auto asset = choose_update_asset(m, portable, config.allow_loopback)) {
        r.assetUrl = asset->url;
        r.assetName = asset->name;
        r.assetSize = asset->size;
    }
    return r;
}

Result<UpdateCheckResult> check_for_updates(const UpdaterConfig& config) {
    const auto checked_at = static_cast<std::uint64_t>(platform::now_ms());
    HttpsRequest request;
    request.url = config.manifest_url + "?t=" + std::to_string(checked_at / 1000);
    request.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
    request.timeout_seconds = 8;
    request.max_body_bytes = 1 << 20;
    auto response = https_get(request, config);
    if (!response) return fail("检查更新失败，请确认网络连接正常 (" + response.error() + ")");
    if (response->status == 404) {
        UpdateCheckResult r;
        r.currentVersion = r.latestVersion = std::string(kVersion);
        r.releaseUrl = config.release_page_url;
        r.notes = "当前已是最新版本 v" + std::string(kVersion);
        r.checkedAt = checked_at;
        return r;
    }
    if (response->status < 200 || response->status > 299)
        return fail("更新服务器响应异常 (HTTP " + std::to_string(response->status) + ")");
    auto manifest = parse_release_manifest(response->body);
    if (!manifest) return fail("解析远端更新清单失败: " + manifest.error());
    return evaluate_release_manifest(*manifest, checked_at, is_portable_build(), config);
}

}  // namespace corvane::app
