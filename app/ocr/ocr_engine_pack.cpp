/*
 * Installs, removes and describes the model pack, and lists the system OCR languages. An install
 * checks the digest, unpacks into a private stage folder, checks the required files, then swaps
 * the stage with the live folder and test-loads the models, swapping back if that fails.
 * Installing, removing and clearing stale stages are serialized by g_pack_changes; the engine
 * slot's lock is taken inside it and just around the folder change and load. Keep that order of
 * the two locks. Whatever ends up at the stage path, a failed new pack or the replaced old one, is
 * deleted when the install returns.
 */
#include "ocr/ocr_engine_pack.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <mutex>

#include "corvane/content_hash.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/system_ocr.h"
#include "corvane/text_utils.h"
#include "ocr/ocr_engine_choice.h"
#include "ocr/ocr_engine_download.h"
#include "state/app_state.h"

namespace corvane::app {
namespace fs = std::filesystem;
namespace {

std::mutex g_pack_changes;  // install and uninstall, one at a time

// Wraps the detail as a platform error, so install failures read like those of the engines
// themselves.
std::string ocr_fault(std::string_view detail) {
    return platform::PlatformError{platform::PlatformErrorKind::Ocr, std::string(detail)}.text();
}
std::string storage_fault(std::string_view detail) {
    return platform::PlatformError{platform::PlatformErrorKind::Storage, std::string(detail)}.text();
}

// The entries that are unpacked. The classifier, cls.onnx, is optional: install_ppocr_pack does
// not require it and may carry over the one already installed.
constexpr std::string_view kPackFiles[] = {"det.onnx", "rec.onnx", "cls.onnx", "dict.txt"};
// Runtime libraries of any platform: counted, never unpacked, since the runtime is the program's.
constexpr std::string_view kRuntimeNames[] = {"onnxruntime.dll", "libonnxruntime.dylib", "libonnxruntime.so",
                                              "libonnxruntime.so.1.20.1"};

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string zip_error_text(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text ? text : "unknown error";
}

// An owned stage folder, removed with everything in it unless released.
struct StageFolder {
    fs::path path;
    bool keep = false;
    // Uses the error-code overload because an exception leaving a destructor would end the
    // program; a folder that cannot be deleted stays for remove_stale_ppocr_stages.
    ~StageFolder() {
        if (keep || path.empty()) return;
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The pack's files are the user's alone, like everything of the configuration folder.
Status write_stage_file(const fs::path& path, std::string_view bytes) {
    // O_NOFOLLOW makes the open fail if the name is a symbolic link. O_TRUNC lets a later archive
    // entry with the same base name replace an earlier one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                          platform::new_file_mode(platform::FileAccess::OwnerOnly));
    std::unique_ptr<FILE, decltype(&fclose)> f(fd < 0 ? nullptr : fdopen(fd, "wb"), fclose);
    // When fdopen fails, no FILE owns the descriptor, so it has to be closed by hand.
    if (!f && fd >= 0) ::close(fd);
    // The flush brings buffered write errors out here, where they can be returned; the result of
    // the later fclose is dropped.
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() || fflush(f.get()) != 0)
        return fail(std::string(std::strerror(errno)));
    return ok();
}

// Reads one accepted entry whole, stopping at its declared size, the entry cap and the total cap.
Result<std::string> read_entry(zip_file_t* file, std::uint64_t declared, std::uint64_t& total,
                               std::string_view name) {
    const auto too_large = [&] { return fail(ocr_fault("读取 " + std::string(name) + " 失败: 解压后体积超过安全上限")); };
    // The declared size is held to the cap before it is used to reserve memory.
    if (declared > kPackEntryCap) return too_large();
    std::string bytes;
    bytes.reserve(std::size_t(declared));
    char chunk[1 << 16];
    for (;;) {
        const zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
        if (n < 0) return fail(ocr_fault("读取 " + std::string(name) + " 失败: " + zip_error_text(zip_file_get_error(file))));
        if (n == 0) break;
        total += std::uint64_t(n);
        // The declared size is only a claim, so the real output is counted as it is inflated. An
        // entry declaring 100 bytes is refused as soon as 101 appear. The total runs across all
        // unpacked entries, so many moderate files cannot add up past the cap.
        if (bytes.size() + std::uint64_t(n) > declared || total > kPackTotalCap) return too_large();
        bytes.append(chunk, std::size_t(n));
    }
    return bytes;
}

// Unpacks the accepted entries flat into the stage; returns how many it took.
Result<std::uint64_t> unpack_entries(zip_t* archive, const fs::path& stage) {
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    if (entries < 0 || std::uint64_t(entries) > kPackMaxEntries)
        return fail(ocr_fault("读取 ZIP 条目失败: 条目数量超过安全上限"));
    std::uint64_t extracted = 0, total = 0;
    for (zip_uint64_t i = 0; i < zip_uint64_t(entries); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return fail(ocr_fault("读取 ZIP 条目失败: " + zip_error_text(zip_get_error(archive))));
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive, i, 0), zip_fclose);
        if (!file) return fail(ocr_fault("读取 ZIP 条目失败: " + zip_error_text(zip_get_error(archive))));
        std::string name = st.name;
        // Folder entries are skipped; the stage is flat and needs no subfolders.
        if (name.ends_with('/') || name.ends_with('\\')) continue;
        std::replace(name.begin(), name.end(), '\\', '/');
        // Any ".." in the name rejects the whole archive, even inside a file name such as "a..b".
        if (name.find("..") != std::string::npos) return fail(ocr_fault("检测到非法压缩包路径，已拒绝解压"));
        // Keeps what follows the last slash: "models/v5/det.onnx" becomes "det.onnx". Output names
        // therefore come from the fixed list, not from the archive's folders.
        const std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
        if (is_one_of(base, kRuntimeNames)) {
            // Counted although not written, so the file count in the later error message can
            // exceed what is in the stage.
            ++extracted;
            continue;
        }
        if (!is_one_of(base, kPackFiles)) continue;
        // An entry without a known size is treated as declaring 0, so its first byte makes
        // read_entry refuse it.
        const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        auto bytes = CORVANE_TRY(read_entry(file.get(), declared, total, base));
        if (auto written = write_stage_file(stage / base, bytes); !written)
            return fail(storage_fault("写入 " + base + " 失败: " + written.error()));
        ++extracted;
    }
    return extracted;
}

std::optional<std::uint64_t> regular_size(const fs::path& path) {
    std::error_code ec;
    // Looks at the link itself and does not follow it, so a symbolic link gives no size, like a
    // missing file.
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    return ec ? std::nullopt : std::optional(size);
}

std::string meta_json(std::string_view version, std::string_view digest) {
    Json meta = Json::object();
    meta["version"] = std::string(version);
    meta["packSha256"] = std::string(digest);
    // A clock before the epoch is stored as 0; cast directly, a negative value would wrap to a
    // huge unsigned one.
    meta["installedAt"] = std::uint64_t(std::max<std::int64_t>(platform::now_ms(), 0));
    return dump_json_pretty(meta);
}

// Exchanges two folders in one step; a plain rename when `to` does not exist yet. A file system
// without the exchange gets two renames, leaving the live name empty only between them.
Status swap_folders(const fs::path& from, const fs::path& to, bool to_exists) {
    if (!to_exists) {
        if (::rename(from.c_str(), to.c_str()) != 0) return fail(std::string(std::strerror(errno)));
        return ok();
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) return ok();
    // These two codes mean the exchange is unsupported and lead to the fallback; any other error
    // is final and leaves both folders in place.
    if (errno != EINVAL && errno != ENOSYS) return fail(std::string(std::strerror(errno)));
    // Made from the stage's name, so it keeps the ".stage_" prefix and remove_stale_ppocr_stages
    // can find it if the process stops midway.
    const fs::path aside = from.string() + ".old";
    if (::rename(to.c_str(), aside.c_str()) != 0) return fail(std::string(std::strerror(errno)));
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // Saved before the undo below, because that rename may overwrite errno.
        const std::string why = std::strerror(errno);
        (void)::rename(aside.c_str(), to.c_str());
        return fail(why);
    }
    if (::rename(aside.c_str(), from.c_str()) != 0) return fail(std::string(std::strerror(errno)));
    return ok();
}

fs::path new_stage_path(const fs::path& config_dir) {
    // A rename cannot cross file systems, so the stage is made under the same configuration folder
    // from which the live path is derived. The random part keeps installs from meeting in one
    // folder.
    return config_dir / "ocr_models" / (".stage_" + platform::new_uuid_hex());
}

// Swaps the stage in under the slot lock and test-loads it; a pack that does not load goes back
// out. On success the old pack is left at the stage path for the caller to delete.
Status swap_in_and_load(const fs::path& stage, const fs::path& live) {
    // Held until the function returns, so other users of the slot wait and do not meet a
    // half-changed folder.
    auto slot = platform::ppocr_engine_slot().lock_ignoring_poison();
    // Drops the loaded sessions first, as they belong to the pack about to be replaced.
    slot->reset();
    std::error_code ec;
    const bool had_pack = fs::exists(live, ec);
    if (auto swapped = swap_folders(stage, live, had_pack); !swapped)
        return fail(storage_fault("安装模型文件 ppocrv5 失败: " + swapped.error()));
    platform::reset_onnx_runtime_failure();
    auto loaded = platform::load_ppocr_sessions(slot, live);
    if (loaded) return ok();
    // Clears whatever the failed load left, then undoes the swap: a second exchange restores the
    // earlier pack, or a rename moves a first pack back to the stage. The slot stays empty; the
    // earlier pack is not reloaded here.
    slot->reset();
    if (had_pack) (void)swap_folders(stage, live, true);
    else (void)swap_folders(live, stage, false);
    return fail(loaded.error().text());
}

}  // namespace

Result<platform::PpocrInstallState> install_ppocr_pack(const fs::path& config_dir, std::string_view pack,
                                                       const std::optional<std::string>& expected_sha256,
                                                       const std::optional<std::string>& version) {
    const std::string digest = sha256_hex_of_parts({pack});
    if (expected_sha256) {
        const std::string expected(trim_white_space(*expected_sha256));
        // Surrounding white space and upper-case digits in the expected digest are accepted. An
        // absent digest skips the comparison, but a present blank one fails it by length.
        if (expected.size() != digest.size() || ascii_lower(expected) != digest)
            return fail(ocr_fault("高精度离线 OCR 引擎包 SHA-256 校验失败（期望 " + expected + "，实际 " + digest +
                                  "），已拒绝安装"));
    }
    zip_error_t error;
    zip_error_init(&error);
    // The 0 means libzip does not take over the buffer, so the caller's pack bytes must outlive
    // the archive.
    zip_source_t* source = zip_source_buffer_create(pack.data(), pack.size(), 0, &error);
    zip_t* opened = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!opened) {
        // libzip takes ownership of the source only when the open succeeds; after a failure it is
        // still ours to free.
        if (source) zip_source_free(source);
        const std::string why = zip_error_text(&error);
        zip_error_fini(&error);
        return fail(ocr_fault("无法解压 OCR 引擎包（非有效 ZIP 文件）: " + why));
    }
    zip_error_fini(&error);
    // Discarding closes the archive without trying to write anything back.
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(opened, zip_discard);

    // Taken after the digest and ZIP checks, so a bad pack is refused without waiting for another
    // change.
    std::lock_guard serial(g_pack_changes);
    const fs::path live = platform::ppocr_engine_dir(config_dir);
    // Declared after the lock and so destroyed before it is released: the cleanup still counts as
    // part of this change.
    StageFolder stage{new_stage_path(config_dir)};
    std::error_code ec;
    if (ec = platform::create_folders(stage.path, platform::FileAccess::OwnerOnly); ec) {
        // With an empty path the destructor has nothing to delete.
        stage.path.clear();
        return fail(storage_fault("创建 OCR 临时目录失败: " + ec.message()));
    }
    const std::uint64_t extracted = CORVANE_TRY(unpack_entries(archive.get(), stage.path));
    // Each file must be a regular one of more than 1024 bytes: 1024 is refused, 1025 passes. This
    // runs before the swap, so an incomplete pack does not disturb the live one.
    for (const char* name : {"det.onnx", "rec.onnx", "dict.txt"}) {
        const auto size = regular_size(stage.path / name);
        if (!size || *size <= 1024)
            return fail(ocr_fault("引擎包缺少当前平台必需文件 `" + std::string(name) + "`（共解压 " +
                                  std::to_string(extracted) + " 个文件），请确认下载与本机系统/架构匹配的高精度 OCR 包"));
    }
    // A classifier of the earlier pack stays when the new pack brings none. Copied, not moved, so
    // the live pack stays whole whatever happens to this install.
    if (!fs::exists(stage.path / "cls.onnx", ec) && regular_size(live / "cls.onnx"))
        if (fs::copy_file(live / "cls.onnx", stage.path / "cls.onnx", ec))
            fs::permissions(stage.path / "cls.onnx", fs::perms::owner_read | fs::perms::owner_write, ec);
    // A missing or blank version is recorded as the default one. The write's result is ignored, so
    // failing to store this record does not stop the install.
    const std::string given(trim_white_space(version.value_or("")));
    (void)write_stage_file(stage.path / "installed.json",
                           meta_json(given.empty() ? platform::kPpocrDefaultVersion : given, digest));
    CORVANE_TRY(swap_in_and_load(stage.path, live));
    return platform::inspect_ppocr_install(config_dir);
}

void remove_ppocr_pack(const fs::path& config_dir) {
    std::lock_guard serial(g_pack_changes);
    const fs::path live = platform::ppocr_engine_dir(config_dir);
    const fs::path away = new_stage_path(config_dir);
    std::error_code ec;
    {
        auto slot = platform::ppocr_engine_slot().lock_ignoring_poison();
        slot->reset();
        if (!fs::exists(live, ec)) return;
        // Under the slot lock the folder is just renamed, which is quick; the slow deletion
        // follows once the lock is released. If the rename fails, the live folder is deleted in
        // place.
        fs::rename(live, away, ec);
    }
    fs::remove_all(ec ? live : away, ec);
}

void remove_stale_ppocr_stages(const fs::path& config_dir) {
    // Without this lock the sweep could delete the stage of an install in progress. A missing
    // ocr_models folder simply gives an empty loop.
    std::lock_guard serial(g_pack_changes);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(config_dir / "ocr_models", ec)) {
        std::error_code entry_ec;
        if (entry.path().filename().string().starts_with(".stage_") && entry.is_directory(entry_ec))
            fs::remove_all(entry.path(), entry_ec);
    }
}

std::vector<OcrLanguageOption> native_ocr_languages() {
    // Named for what "auto" reads here (kSystemOcrAutoOrder), not for the session's locale.
    std::vector<OcrLanguageOption> out{{"auto", "自动（简体中文 + 英文）"}};
    for (const std::string& tag : platform::installed_system_ocr_tags()) {
        UChar name[128];
        UErrorCode status = U_ZERO_ERROR;
        // ICU returns the length in UTF-16 units. At most 128 of them fit, and each needs no more
        // than 3 bytes in UTF-8, so 384 bytes fit the 512-byte buffer below.
        const int32_t n = uloc_getDisplayName(tag.c_str(), "zh", name, 128, &status);
        std::string display;
        if (U_SUCCESS(status) && n > 0) {
            char utf8[512];
            int32_t len = 0;
            UErrorCode conv = U_ZERO_ERROR;
            u_strToUTF8(utf8, sizeof utf8, &len, name, n, &conv);
            if (U_SUCCESS(conv)) display.assign(utf8, std::size_t(len));
        }
        // Falls back to the tag when ICU has no name or a conversion failed, so the label is not
        // blank.
        if (trim_white_space(display).empty()) display = tag;
        const std::string suffix = ascii_lower(tag).starts_with("en") ? " · 纯代码推荐" : "";
        out.push_back({tag, display + " (" + tag + ")" + suffix});
    }
    return out;
}

Json build_ocr_engine_status(AppState& state) {
    const auto install = platform::inspect_ppocr_install(state.config_dir);
    // One copy of the settings serves the whole status, and their lock is already released while
    // languages are listed and the system engine is probed.
    const OcrOptions options = read_ocr_options_from_settings(state);
    Json languages = Json::array();
    for (const auto& l : native_ocr_languages()) languages.push_back({{"code", l.code}, {"label", l.label}});
    Json status = Json::object();
    status["activeMode"] = json_write(options.engineMode);
    status["nativeAvailable"] = platform::probe_system_ocr();
    status["nativeEngineLabel"] = std::string(kNativeEngineLabel);
    status["nativeLanguages"] = std::move(languages);
    status["preferredLanguage"] = options.preferredLanguage;
    status["enhancePreprocessing"] = options.enhancePreprocessing;
    status["ppocrInstalled"] = install.installed;
    status["ppocrVersion"] = install.version;
    status["ppocrModelDir"] = install.model_dir.string();
    status["ppocrDiskBytes"] = install.disk_bytes;
    status["ppocrPackSizeLabel"] = std::string(kPpocrPackSizeLabel);
    status["ppocrManifestUrl"] = ocr_download_config().manifest_url;
    status["platformPackKey"] = std::string(kPlatformPackKey);
    return status;
}

}  // namespace corvane::app
