/*
 * Exports history items either as one PDF or as separate files in a folder. Both commands check
 * their arguments, copy the items they need under the history lock, and do the slow part on the
 * blocking pool without it. For a PDF the images are loaded and encoded in parallel, assembled in
 * order and written to the chosen path, or under a templated name in the images folder. A folder
 * export copies file by file and counts successes and failures, so one bad file does not stop the
 * others, whereas one unreadable image fails the whole PDF.
 */
#include "commands/history_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <thread>
#include <unordered_set>

#include "corvane/pdf_export.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/file_access.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/local_time.h"
#include "corvane/platform/runtime.h"
#include "corvane/text_utils.h"
#include "state/app_state.h"
#include "state/history_ops.h"
#include "state/storage_paths.h"
#include "windows/toast.h"

namespace corvane::app {
namespace fs = std::filesystem;
namespace {

// Counts distinct ids. Those beyond the limit are left out without an error, unlike the PDF
// export, which refuses a selection that is too long.
constexpr std::size_t kFolderExportMaxIds = 200;
constexpr float kPdfMarginPt = 24;
constexpr std::uint8_t kPdfJpegQuality = 88;

// An item whose path does not resolve keeps its recorded path, so the failure shows up later, when
// the file is opened.
fs::path source_path_of(AppState& state, const CaptureHistoryItem& item) {
    auto resolved = resolve_stored_media_path(state, item.filePath, item.kind);
    return resolved ? *resolved : fs::path(item.filePath);
}

// " A4 " and "A4_Portrait" both match after trimming and lowering. Any other word gives false and
// is not reported as an error.
bool is_a4_word(std::string_view mode) {
    const std::string word = ascii_lower(trim_white_space(mode));
    return word == "a4" || word == "a4portrait" || word == "a4_portrait";
}

// Adapts the platform encoder to the callback encode_pdf_page takes, reducing its error to the
// detail text.
Result<std::vector<std::uint8_t>> codec_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h,
                                             std::uint8_t quality) {
    auto jpeg = platform::encode_rgb_jpeg(rgb, w, h, quality);
    if (!jpeg) return fail(jpeg.error().detail);
    return std::move(*jpeg);
}

// Returns a copy so that the settings lock is not held during the export. If the lock fails, the
// defaults are used and the export goes on.
AppSettings settings_copy(AppState& state) {
    if (auto settings = state.settings.lock()) return **settings;
    return default_app_settings();
}

// Loads and encodes the pages on a few threads at once, each page on its own, so that at most
// kPdfPageWorkers decoded frames are held at a time. The pages come out in order, the same bytes
// as one by one, and the failure reported is that of the first failing page.
constexpr std::size_t kPdfPageWorkers = 4;

Result<PdfPage> load_pdf_page(const fs::path& source, std::size_t number, std::uint8_t quality) {
    auto frame = platform::load_own_image_file(source);
    if (!frame) return fail("读取历史图片失败: " + frame.error().text());
    return encode_pdf_page(*frame, number, quality, codec_jpeg);
}

// Needs at least one source, since the helper count below subtracts one from a minimum that
// includes n; export_history_pdf_task returns early on an empty list.
Result<std::vector<PdfPage>> load_pdf_pages(const std::vector<fs::path>& sources, std::uint8_t quality) {
    const std::size_t n = sources.size();
    std::vector<std::optional<Result<PdfPage>>> done(n);
    // next hands each index to exactly one thread, so the slots of done need no lock of their own.
    // first_failure starts at n, meaning that no page has failed.
    std::atomic<std::size_t> next{0}, first_failure{n};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) {
            // Only pages after the lowest known failure are skipped. If index 5 has failed, a
            // thread holding index 3 still loads it, because 3 may fail as well and would then be
            // the one to report.
            if (i > first_failure.load()) return;  // an earlier page failed: the rest is not needed
            done[i] = load_pdf_page(sources[i], i + 1, quality);
            // Lowers first_failure to i but never raises it: the exchange is retried while i is
            // smaller than the value last seen. If indexes 5 and 2 both fail, it ends at 2 in
            // either order.
            if (!*done[i])
                for (std::size_t seen = first_failure.load(); i < seen && !first_failure.compare_exchange_weak(seen, i);) {}
        }
    };
    {
        // The calling thread works too, hence the minus one: 10 pages on 2 hardware threads give
        // min(4, 2, 10) - 1 = 1 helper. hardware_concurrency may return 0 when the number is
        // unknown, so it is raised to 1.
        const std::size_t helpers = std::min<std::size_t>({kPdfPageWorkers, std::max(1u, std::thread::hardware_concurrency()), n}) - 1;
        std::vector<std::jthread> workers;  // joined at the end of this block
        for (std::size_t k = 0; k < helpers; ++k) workers.emplace_back(work);
        work();
    }
    // Every page before the first failure was taken and finished before the workers were joined.
    std::vector<PdfPage> pages;
    pages.reserve(n);
    // Slots after the first failure may still be empty. Going in order returns at that failure
    // before such a slot is dereferenced.
    for (auto& page : done) {
        if (!*page) return fail(page->error());
        pages.push_back(std::move(**page));
    }
    return pages;
}


Result<std::string> export_history_pdf_task(const std::vector<fs::path>& sources, const PdfExportOptions& options,
                                            const std::optional<std::string>& target, const AppSettings& settings,
                                            const fs::path& images_dir) {
    if (sources.empty()) return fail("所选历史记录中不包含可导出的图片素材");
    CORVANE_TRY(check_pdf_page_count(sources.size()));
    std::vector<PdfPage> pages = CORVANE_TRY(load_pdf_pages(sources, options.jpegQuality));
    const std::string pdf = CORVANE_TRY(assemble_images_pdf(pages, options));
    // The encoded pages are already in pdf, so they are released before the file is written.
    pages.clear();

    // A target of white space only counts as none. The view points into target, which outlives it
    // here.
    const std::string_view chosen = target ? trim_white_space(*target) : std::string_view();
    if (!chosen.empty()) {
        // An existing file is replaced whole: a failed write leaves the old one as it was.
        if (auto written = platform::write_file_atomically(fs::path(std::string(chosen)), pdf,
                                                           platform::FileAccess::UserDefault);
            !written)
            return fail("写入 PDF 文件失败: " + written.error());
        return std::string(chosen);
    }
    const std::string name = expand_filename_template(settings.filenameTemplate, "Export", platform::local_now()) + ".pdf";
    auto written = platform::write_export_file(
        images_dir, platform::ByteView(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()), name);
    if (!written) return fail("保存 PDF 文件失败: " + written.error().text());
    return written->string();
}

CommandResult export_history_to_pdf(AppState& state, const CommandArgs& args) {
    auto ids = CORVANE_TRY(args.required<std::vector<std::string>>("historyIds"));
    auto mode = CORVANE_TRY(args.required<std::string>("pageSizeMode"));
    auto target = CORVANE_TRY(args.optional<std::string>("targetPath"));
    if (ids.empty()) return fail("请至少选择 1 张历史图片导出 PDF");
    if (ids.size() > kPdfMaxPages) return fail("单次最多支持导出 " + std::to_string(kPdfMaxPages) + " 页 PDF");
    std::vector<CaptureHistoryItem> items;
    {
        auto list = CORVANE_TRY(lock_history_store(state));
        // Copies the whole list so that the lookups and path resolution below run without the
        // lock.
        items = *list;
    }
    const AppSettings settings = settings_copy(state);
    const fs::path images_dir = images_storage_dir(state);
    std::vector<fs::path> sources;
    for (const auto& id : ids) {
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id == id; });
        // Unknown ids, recordings and items without a path are skipped silently; GIF items stay
        // in. Pages follow the order of ids and repeats are kept, so c, a, c gives three pages. If
        // nothing is left, the task reports that there is no image to export.
        if (it == items.end() || it->kind == CaptureHistoryKind::Recording || it->filePath.empty()) continue;
        sources.push_back(source_path_of(state, *it));
    }
    const PdfExportOptions options{kPdfMarginPt, kPdfJpegQuality, is_a4_word(mode)};
    // The lambda captures by reference, which relies on await_blocking returning only once the
    // task is done.
    auto path = CORVANE_TRY(platform::await_blocking(
        [&]() -> Result<std::string> { return export_history_pdf_task(sources, options, target, settings, images_dir); },
        "导出 PDF 线程异常: "));
    notify_corner_toast(state, "PDF 导出成功",
                        "已合并 " + std::to_string(sources.size()) + " 页并保存至 " + path, "success");
    return path;
}

std::string_view default_extension(CaptureHistoryKind kind) {
    switch (kind) {
    case CaptureHistoryKind::Recording: return "mp4";
    case CaptureHistoryKind::Gif: return "gif";
    default: return "png";
    }
}

// Prefers the sanitized title, then the file's own name, then the item's id. A title "Plan" for a
// source 123.png gives "Plan.png".
std::string export_file_name(const CaptureHistoryItem& item, const fs::path& source) {
    std::string extension = source.extension().string();
    // extension() includes the dot, which is removed here. A name ending in a bare dot leaves an
    // empty string, and the default for the item's kind is used instead.
    if (!extension.empty()) extension.erase(0, 1);
    if (extension.empty() || !is_valid_utf8(extension)) extension = default_extension(item.kind);
    const std::string title = sanitize_file_name(item.title);
    if (!trim_white_space(title).empty()) return title + "." + extension;
    const std::string own = source.filename().string();
    if (!own.empty() && is_valid_utf8(own)) return own;
    return "Corvane_" + item.id + "." + extension;
}

// Copies the source into a free name of the folder, taking the name exclusively (O_EXCL, which
// also refuses a symbolic link left at that name), so that nothing but the file this copy created
// is ever removed on failure.
bool copy_into_new_file(const fs::path& source, const fs::path& folder, const std::string& name) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat info {};
    // Checks the opened descriptor, not the path, so the file tested is the same one that is read.
    // Directories and devices are refused.
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return false;
    }
    fs::path destination = platform::default_export_path(folder, name);
    int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Another program may take the proposed name between the proposal and the open, so a new name
    // is asked for, up to 100 more times. Any error other than EEXIST ends the loop at once.
    for (int attempt = 0; out < 0 && errno == EEXIST && attempt < 100; ++attempt) {
        destination = platform::default_export_path(folder, name);
        out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool copied = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file and means success; a negative value is a read error.
        if (n <= 0) {
            copied = n == 0;
            break;
        }
        // write may take fewer bytes than offered. If 40000 of 65536 are accepted, the next round
        // offers the remaining 25536.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                copied = false;
                break;
            }
            done += w;
        }
        if (!copied) break;
    }
    ::close(in);
    // Closing can report a write error that came late, so the copy counts as done only if this
    // succeeds too.
    if (::close(out) != 0) copied = false;
    if (!copied) ::unlink(destination.c_str());
    return copied;
}

CommandResult export_history_items_to_folder(AppState& state, const CommandArgs& args) {
    auto ids = CORVANE_TRY(args.required<std::vector<std::string>>("historyIds"));
    auto target_arg = CORVANE_TRY(args.required<std::string>("targetDir"));
    const std::string target_dir(trim_white_space(target_arg));
    std::error_code ec;
    if (target_dir.empty() || !fs::is_directory(target_dir, ec)) return fail("请选择一个已存在的文件夹");
    if (ids.empty()) return fail("请先选择要导出的记录");

    std::vector<std::pair<CaptureHistoryItem, fs::path>> taken;
    {
        auto list = CORVANE_TRY(lock_history_store(state));
        std::unordered_set<std::string> seen;
        for (const auto& id : ids) {
            // seen also holds ids that match no item, so unknown ids use up the limit while
            // repeated ones do not.
            if (seen.size() >= kFolderExportMaxIds) break;
            if (!seen.insert(id).second) continue;
            auto it = std::find_if(list->begin(), list->end(), [&](const auto& i) { return i.id == id; });
            if (it == list->end()) continue;
            // Both values are taken under the lock because the iterator points into the shared
            // list; the copying later needs only taken.
            taken.emplace_back(clone_history_item_without_full_text(*it), source_path_of(state, *it));
        }
    }
    return platform::await_blocking(
        [&]() -> CommandResult {
            // Ids that matched no item appear in neither count: exported and failed together cover
            // only the entries of taken.
            HistoryExportResult result{0, 0, target_dir};
            constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
            for (const auto& [item, source] : taken) {
                const bool copied = copy_into_new_file(source, target_dir, export_file_name(item, source));
                std::uint32_t& count = copied ? result.exported : result.failed;
                if (count < kMax) ++count;
            }
            return json_write(result);
        },
        "导出历史记录线程异常: ");
}

}  // namespace

const RecordFields<HistoryExportResult>& json_fields(HistoryExportResult*) {
    using R = HistoryExportResult;
    static constexpr JsonField<R> fields[] = {
        field<&R::exported>("exported", FieldRule::Required),
        field<&R::failed>("failed", FieldRule::Required),
        field<&R::targetDir>("targetDir", FieldRule::Required),
    };
    static constexpr RecordFields<R> record{"HistoryExportResult", fields};
    return record;
}

// Both handlers wait for the blocking pool, so they are registered as Async.
std::vector<CommandSpec> history_export_commands() {
    return {
        {"export_history_to_pdf", CommandKind::Async, export_history_to_pdf},
        {"export_history_items_to_folder", CommandKind::Async, export_history_items_to_folder},
    };
}

}  // namespace corvane::app
