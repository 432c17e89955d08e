/*
 * Turns chosen history images into one guide document and reports its path, format, step count and
 * size. A request goes through resolve_guide_steps, which matches history ids to image files, then
 * prepare_guide_materials, which loads the pictures and settles the output path, and then
 * write_guide, which picks the writer for the format. Loading and writing run inside
 * platform::await_blocking, while uploads are called straight from the command. A default name is
 * claimed on disk before the writer runs, so a failed write has to be followed by
 * release_unfilled_claim. Errors travel as Result values whose text already carries the user's
 * message.
 */
#include "commands/sop_guide.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "corvane/clipboard_store.h"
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
#include "upload/upload_service.h"
#include "windows/toast.h"

namespace corvane::app {
namespace fs = std::filesystem;

// The unnamed pointer parameter is not read; it only selects the overload for the type. The table
// is static, so the returned reference stays valid after the call.
const RecordFields<OperationGuideStepInput>& json_fields(OperationGuideStepInput*) {
    using R = OperationGuideStepInput;
    static constexpr JsonField<R> fields[] = {
        field<&R::historyId>("historyId"),
        field<&R::title>("title"),
        field<&R::note>("note"),
    };
    static constexpr RecordFields<R> record{"OperationGuideStepInput", fields, ArrayForm::Accepted};
    return record;
}

const RecordFields<OperationGuideRequest>& json_fields(OperationGuideRequest*) {
    using R = OperationGuideRequest;
    static constexpr JsonField<R> fields[] = {
        field<&R::title>("title"),
        field<&R::subtitle>("subtitle"),
        field<&R::format>("format"),
        field<&R::steps>("steps"),
        field<&R::uploadImages>("uploadImages"),
        field<&R::targetPath>("targetPath"),
    };
    static constexpr RecordFields<R> record{"OperationGuideRequest", fields, ArrayForm::Accepted};
    return record;
}

const RecordFields<OperationGuideResult>& json_fields(OperationGuideResult*) {
    using R = OperationGuideResult;
    static constexpr JsonField<R> fields[] = {
        field<&R::outputPath>("outputPath", FieldRule::Required),
        field<&R::format>("format", FieldRule::Required),
        field<&R::stepCount>("stepCount", FieldRule::Required),
        field<&R::fileSizeBytes>("fileSizeBytes", FieldRule::Required),
    };
    static constexpr RecordFields<R> record{"OperationGuideResult", fields};
    return record;
}

namespace {

// Checked against the steps requested, before unusable ones are dropped: 51 requested steps are
// refused even if only 40 have a picture. It also bounds memory, since the decoded pictures of a
// guide are all held until it is written.
constexpr std::size_t kGuideMaxSteps = 50;
// A guide is a document the user hands on, so it gets the user's ordinary file mode.
constexpr auto kGuideAccess = platform::FileAccess::UserDefault;

// `failure` is put directly in front of the error text, so it must bring its own separator, as in
// "…失败: ".
Status write_guide_file(const fs::path& output, std::string_view bytes, std::string_view failure) {
    if (auto written = platform::write_file_atomically(output, bytes, kGuideAccess); !written)
        return fail(std::string(failure) + written.error());
    return ok();
}

// Copied into a string because the callers pass the bytes on to base64_encode and write_guide_file
// as text.
Result<std::string> png_bytes(const RgbaFrame& frame) {
    auto png = platform::encode_png_fast(frame);
    if (!png) return fail("编码步骤图片失败: " + png.error().text());
    return std::string(png->begin(), png->end());
}

// `encode` of every step, run on a few threads at once (the pictures are independent), in step
// order; the first step that fails decides the message.
constexpr std::size_t kEncodeWorkers = 4;

// The value type comes from decltype, which does not evaluate steps[0], so an empty list is
// allowed. The calling thread works too: 6 steps give min(4, 6) - 1 = 3 helpers plus the caller, 1
// step or none gives no helper. The results are read only after the block has joined the helpers.
// One failure does not stop the others, and the results are checked by index, so if step 5 fails
// before step 2 does, the message is still that of step 2.
template <class Encode>
auto encode_each(const std::vector<GuideStepMaterial>& steps, Encode encode)
    -> Result<std::vector<typename decltype(encode(steps[0], std::size_t{}))::value_type>> {
    using Value = typename decltype(encode(steps[0], std::size_t{}))::value_type;
    std::vector<std::optional<Result<Value>>> done(steps.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // fetch_add hands out each index once, so every slot of `done` has a single writer and
        // needs no lock. `encode` itself is shared by the threads and must not change common data.
        for (std::size_t i; (i = next.fetch_add(1)) < steps.size();) done[i] = encode(steps[i], i);
    };
    {
        const std::size_t helpers = std::min(kEncodeWorkers, std::max<std::size_t>(steps.size(), 1)) - 1;
        std::vector<std::jthread> workers;  // joined at the end of this block
        for (std::size_t k = 0; k < helpers; ++k) workers.emplace_back(work);
        work();
    }
    std::vector<Value> out;
    for (auto& result : done) out.push_back(CORVANE_TRY(std::move(*result)));
    return out;
}

Result<std::vector<std::string>> png_bytes_of(const std::vector<GuideStepMaterial>& steps) {
    return encode_each(steps, [](const GuideStepMaterial& step, std::size_t) { return png_bytes(step.image); });
}

// `source` is whatever the document should point at: a data URL, a relative file path or the
// address of an uploaded image. The size comes from the decoded picture.
GuideStepEntry entry_of(const GuideStepMaterial& step, std::string source) {
    return {step.title, step.note, std::move(source), step.number, step.image.width, step.image.height};
}

// Html leaves the switch to share the final return, which also covers a value outside the enum.
std::string_view extension_of(OperationGuideFormat format) {
    switch (format) {
        case OperationGuideFormat::Markdown: return "md";
        case OperationGuideFormat::Pdf: return "pdf";
        case OperationGuideFormat::LongImage: return "png";
        case OperationGuideFormat::Html: break;
    }
    return "html";
}

// Takes the word from the enum's JSON table, so the reply uses the same spelling as the request.
// It is not the file extension: LongImage gives "long_image" here and "png" in extension_of.
std::string format_word(OperationGuideFormat format) { return json_write(format).get<std::string>(); }

std::string date_stamp() {
    const LocalDateTime now = platform::local_now();
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", now.year, now.month, now.day);
    return text;
}

// Adapts the platform encoder to the callback that encode_pdf_page takes, reducing its error to
// the detail text.
Result<std::vector<std::uint8_t>> codec_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h,
                                             std::uint8_t quality) {
    auto jpeg = platform::encode_rgb_jpeg(rgb, w, h, quality);
    if (!jpeg) return fail(jpeg.error().detail);
    return std::move(*jpeg);
}

// A step matched to its history item but not yet loaded; the picture is read later, on the
// blocking side.
struct ResolvedGuideStep {
    fs::path source;
    std::string title;
    // Used only when `title` is blank after trimming.
    std::string history_title;
    std::string note;
};

// The guide's path, and whether it is a default name this export claimed (an empty file holding
// the name until the writer replaces it).
struct GuideOutput {
    fs::path path;
    bool claimed = false;
};

struct PreparedGuide {
    std::vector<GuideStepMaterial> steps;
    GuideOutput output;
};

// The first free default name, taken with O_EXCL so that a second export in the same second
// moves on to the next name instead of writing over this one.
Result<fs::path> claim_default_path(const fs::path& folder, const std::string& name) {
    // default_export_path proposes a name and open decides who owns it. EEXIST means the name was
    // taken in between, so the next round asks again; any other error, such as a missing folder,
    // would only repeat and ends the search at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = platform::default_export_path(folder, name);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              platform::new_file_mode(kGuideAccess));
        // Only the name is needed. The writer later replaces the file by its path, so the
        // descriptor is not kept.
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return fail("写入操作手册失败: " + std::string(std::strerror(errno)));
    }
    // Reached only after 100 collisions, so the reason is named directly instead of being read
    // from errno.
    return fail("写入操作手册失败: " + std::string(std::strerror(EEXIST)));
}

// A claimed name the writer never filled is given back.
void release_unfilled_claim(const GuideOutput& output) {
    // Both conditions matter: a path given in the request is not marked as claimed and stays
    // untouched even when its file is empty, and a file with content is left alone. If the size
    // cannot be read, nothing is removed.
    std::error_code ec;
    if (output.claimed && fs::file_size(output.path, ec) == 0 && !ec) fs::remove(output.path, ec);
}

// Pictures are loaded before the output path is touched, so an unreadable image ends the export
// without leaving a claimed file or a new folder behind.
Result<PreparedGuide> prepare_guide_materials(const std::vector<ResolvedGuideStep>& resolved,
                                              const OperationGuideRequest& request, const AppSettings& settings,
                                              const fs::path& images_dir) {
    PreparedGuide prepared;
    for (const auto& step : resolved) {
        auto image = platform::load_own_image_file(step.source);
        if (!image) return fail("读取步骤图片失败: " + image.error().text());
        // Counts the steps prepared so far, so steps dropped earlier leave no gap: if the second
        // of three requested steps was unusable, the other two become 1 and 2.
        const auto n = std::uint32_t(prepared.steps.size() + 1);
        std::string title(trim_white_space(step.title));
        // The title falls back in order: the request's, the history item's, then a numbered one.
        // With both blank, the third step is called "步骤 3".
        if (title.empty()) title = trim_white_space(step.history_title);
        if (title.empty()) title = "步骤 " + std::to_string(n);
        prepared.steps.push_back({std::move(title), std::string(trim_white_space(step.note)), std::move(*image), n});
    }
    if (prepared.steps.empty()) return fail("所选步骤中不包含可用的图片素材");
    // A target of white space only counts as no target. The view points into `request`, which
    // outlives this call.
    const std::string_view target = request.targetPath ? trim_white_space(*request.targetPath) : std::string_view();
    std::error_code ec;
    if (!target.empty()) {
        prepared.output.path = fs::path(std::string(target));
        // A bare name such as "guide.pdf" has no parent to create. The outcome is ignored here
        // because the writer reports an unusable folder with its own message.
        if (const fs::path parent = prepared.output.path.parent_path(); !parent.empty())
            (void)platform::create_folders(parent, kGuideAccess);
        return prepared;
    }
    (void)platform::create_folders(images_dir, platform::FileAccess::OwnerOnly);
    const std::string name = expand_filename_template(settings.filenameTemplate, "Guide", platform::local_now()) + "." +
                             std::string(extension_of(request.format));
    // The one place that sets `claimed`, so that cleanup applies to default names only.
    prepared.output = {CORVANE_TRY(claim_default_path(images_dir, name)), true};
    return prepared;
}

// Keeps the order of the request, and an id given twice yields two steps. Unknown ids, GIFs,
// recordings and items without a file are skipped silently; if nothing remains,
// prepare_guide_materials turns that into an error.
std::vector<ResolvedGuideStep> resolve_guide_steps(AppState& state, const std::vector<CaptureHistoryItem>& items,
                                                   const std::vector<OperationGuideStepInput>& steps) {
    std::vector<ResolvedGuideStep> out;
    for (const auto& step : steps) {
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id == step.historyId; });
        if (it == items.end() || it->kind == CaptureHistoryKind::Gif || it->kind == CaptureHistoryKind::Recording ||
            it->filePath.empty())
            continue;
        // When the stored path cannot be resolved, the raw path is kept and loading it decides
        // whether the step is readable.
        auto source = resolve_stored_media_path(state, it->filePath, it->kind);
        out.push_back({source ? *source : fs::path(it->filePath), step.title, it->title, step.note});
    }
    return out;
}

bool uploads_configured(const AppSettings& settings) {
    return settings.imageUpload.enabled && settings.imageUpload.provider != UploadProvider::None;
}

// Pads to two places, 7 to "07" and 12 to "12", so with at most 50 steps the names sort in step
// order.
std::string two_digit(std::uint32_t n) {
    std::string d = std::to_string(n);
    return d.size() < 2 ? "0" + d : d;
}

// Uploads the step images one after another; the first failure ends the export.
Result<std::vector<GuideStepEntry>> upload_guide_steps(AppState& state, const std::vector<GuideStepMaterial>& steps) {
    std::vector<GuideStepEntry> entries;
    for (const auto& step : steps) {
        const UploadResult uploaded =
            CORVANE_TRY(upload_image_bytes(state, step.image, "GuideStep" + two_digit(step.number), false, true));
        entries.push_back(entry_of(step, uploaded.url));
    }
    return entries;
}

// The date is taken once, before any upload or encoding, so a guide finished after midnight
// carries the day it was started.
Result<std::uint64_t> write_guide(AppState& state, const OperationGuideRequest& request, const AppSettings& settings,
                                  const std::vector<GuideStepMaterial>& steps, const fs::path& output) {
    const std::string date = date_stamp();
    // The lambdas below capture parameters and locals by reference. That relies on await_blocking
    // handing back their result before this function returns.
    auto blocking = [](auto fn, std::string_view failure) { return platform::await_blocking(std::move(fn), failure); };
    switch (request.format) {
        case OperationGuideFormat::Html:
            return blocking([&] { return write_html_guide(steps, request.title, request.subtitle, date, output); },
                            "导出 HTML 操作手册线程异常: ");
        case OperationGuideFormat::Markdown:
            // Asking for uploads without a configured provider is not an error: the guide falls
            // through to pictures stored beside it.
            if (request.uploadImages && uploads_configured(settings)) {
                // All uploads finish before the text is written, so a failed upload ends the
                // export with no Markdown file written.
                const auto entries = CORVANE_TRY(upload_guide_steps(state, steps));
                return blocking([&] { return write_markdown_guide(entries, request.title, request.subtitle, date, output); },
                                "写入 Markdown 操作手册线程异常: ");
            }
            return blocking(
                [&] { return write_markdown_guide_with_assets(steps, request.title, request.subtitle, date, output); },
                "导出 Markdown 操作手册线程异常: ");
        case OperationGuideFormat::Pdf:
            return blocking([&] { return write_pdf_guide(steps, output); }, "导出 PDF 操作手册线程异常: ");
        case OperationGuideFormat::LongImage:
            return blocking([&] { return render_long_image_guide(steps, output); }, "导出竖版长图 SOP 线程异常: ");
    }
    // Reached only if `format` holds a value outside the four cases.
    return fail("unknown guide format");
}

// Returns a copy, so the lock is released before the slow work and the whole export sees one set
// of settings. If the lock cannot be had, the defaults are used.
AppSettings settings_snapshot(AppState& state) {
    if (auto settings = state.settings.lock()) return **settings;
    return default_app_settings();
}

CommandResult export_operation_guide(AppState& state, const CommandArgs& args) {
    const auto request = CORVANE_TRY(args.required<OperationGuideRequest>("request"));
    if (request.steps.empty()) return fail("请至少选择 1 张截图生成操作手册");
    if (request.steps.size() > kGuideMaxSteps)
        return fail("单次最多支持导出 " + std::to_string(kGuideMaxSteps) + " 个步骤");
    std::vector<CaptureHistoryItem> items;
    {
        // The list is copied inside this block so that the history store is not locked while
        // pictures are loaded, encoded or uploaded.
        auto list = CORVANE_TRY(lock_history_store(state));
        items = *list;
    }
    const AppSettings settings = settings_snapshot(state);
    const fs::path images_dir = images_storage_dir(state);
    const auto resolved = resolve_guide_steps(state, items, request.steps);
    auto prepared = CORVANE_TRY(platform::await_blocking(
        [&] { return prepare_guide_materials(resolved, request, settings, images_dir); }, "准备操作手册素材线程异常: "));
    // Not wrapped in CORVANE_TRY, since an early return would skip giving back the claimed name.
    auto size = write_guide(state, request, settings, prepared.steps, prepared.output.path);
    if (!size) {
        release_unfilled_claim(prepared.output);
        return fail(size.error());
    }
    OperationGuideResult result{prepared.output.path.string(), format_word(request.format),
                                std::uint32_t(prepared.steps.size()), *size};
    // A POSIX file name may hold any bytes, but the JSON reply and the toast need valid UTF-8. The
    // path is rebuilt character by character, with next_utf8_char advancing `pos`. Only the
    // reported text changes; the file keeps its name.
    if (!is_valid_utf8(result.outputPath)) {
        std::string clean;
        for (std::size_t pos = 0; pos < result.outputPath.size();) append_utf8(clean, next_utf8_char(result.outputPath, pos));
        result.outputPath = std::move(clean);
    }
    notify_corner_toast(state, "操作手册已导出",
                        "共 " + std::to_string(result.stepCount) + " 个步骤 · " + result.outputPath, "success");
    return json_write(result);
}

}  // namespace

Result<std::uint64_t> write_html_guide(const std::vector<GuideStepMaterial>& steps, std::string_view title,
                                       std::string_view subtitle, std::string_view date_stamp, const fs::path& output) {
    // Every picture is encoded before the output is written, so an encoding error leaves an
    // earlier guide of that name as it was.
    const std::vector<std::string> pngs = CORVANE_TRY(png_bytes_of(steps));
    std::vector<GuideStepEntry> entries;
    for (std::size_t i = 0; i < steps.size(); ++i)
        entries.push_back(entry_of(steps[i], "data:image/png;base64," + base64_encode(pngs[i])));
    const std::string page = build_html_guide(title, subtitle, date_stamp, entries);
    CORVANE_TRY(write_guide_file(output, page, "写入 HTML 操作手册失败: "));
    // Includes the embedded pictures, which base64 makes about a third larger: 3 bytes become 4
    // characters.
    return page.size();
}

// The last stage of both Markdown routes; the entries must already point at their pictures. The
// returned size is that of the text alone.
Result<std::uint64_t> write_markdown_guide(const std::vector<GuideStepEntry>& entries, std::string_view title,
                                           std::string_view subtitle, std::string_view date_stamp, const fs::path& output) {
    const std::string text = build_markdown_guide(title, subtitle, date_stamp, entries);
    CORVANE_TRY(write_guide_file(output, text, "写入 Markdown 操作手册失败: "));
    return text.size();
}

Result<std::uint64_t> write_markdown_guide_with_assets(const std::vector<GuideStepMaterial>& steps,
                                                       std::string_view title, std::string_view subtitle,
                                                       std::string_view date_stamp, const fs::path& output) {
    const std::string stem = output.stem().string();
    // The folder name is also written into the Markdown text, so a stem that is not valid UTF-8 is
    // replaced by "guide". For "/a/manual.md" the stem is "manual".
    const std::string folder_name = guide_assets_folder_name(is_valid_utf8(stem) ? stem : "guide");
    // A bare file name has an empty parent, which stands for the current folder.
    const fs::path parent = output.parent_path().empty() ? fs::path(".") : output.parent_path();
    const fs::path folder = parent / folder_name;
    if (const std::error_code ec = platform::create_folders(folder, kGuideAccess))
        return fail("创建操作手册图片目录失败: " + ec.message());
    const std::vector<std::string> pngs = CORVANE_TRY(png_bytes_of(steps));
    std::vector<GuideStepEntry> entries;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string file = "step_" + two_digit(steps[i].number) + ".png";
        // Pictures go first and the text last, so a newly written guide does not point at pictures
        // that failed to be saved.
        CORVANE_TRY(write_guide_file(folder / file, pngs[i], "保存步骤图片失败: "));
        // The link is relative, so the guide and its folder can be moved together.
        entries.push_back(entry_of(steps[i], "./" + folder_name + "/" + file));
    }
    return write_markdown_guide(entries, title, subtitle, date_stamp, output);
}

Result<std::uint64_t> write_pdf_guide(const std::vector<GuideStepMaterial>& steps, const fs::path& output) {
    // The two stages of write_images_pdf, the pages encoded side by side and the frames not copied.
    const PdfExportOptions options{24.0f, 88, true};
    // Checked before the costly encoding, so a refused page count is reported at once.
    CORVANE_TRY(check_pdf_page_count(steps.size()));
    const std::vector<PdfPage> pages = CORVANE_TRY(encode_each(steps, [&](const GuideStepMaterial& step, std::size_t i) {
        return encode_pdf_page(step.image, i + 1, options.jpegQuality, codec_jpeg);
    }));
    // Needs the pages in step order, which encode_each keeps whichever thread finishes first.
    const std::string pdf = CORVANE_TRY(assemble_images_pdf(pages, options));
    CORVANE_TRY(write_guide_file(output, pdf, "写入 PDF 操作手册失败: "));
    return pdf.size();
}

// `images` holds pointers into `steps`, not copies, so `steps` must stay unchanged until the
// canvas is drawn. The two lists run in parallel: numbers[i] belongs to images[i].
Result<std::uint64_t> render_long_image_guide(const std::vector<GuideStepMaterial>& steps, const fs::path& output) {
    std::vector<const RgbaFrame*> images;
    std::vector<std::uint32_t> numbers;
    for (const auto& step : steps) images.push_back(&step.image), numbers.push_back(step.number);
    const RgbaFrame canvas = CORVANE_TRY(render_long_image_canvas(images, numbers));
    auto png = platform::encode_png_fast(canvas);
    if (!png) return fail("编码竖版长图 SOP 失败: " + png.error().text());
    // Views the encoded bytes as text without copying them; `png` has to live until the write
    // returns.
    CORVANE_TRY(write_guide_file(output, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()),
                                 "写入竖版长图 SOP 失败: "));
    return png->size();
}

std::vector<CommandSpec> sop_guide_commands() {
    return {{"export_operation_guide", CommandKind::Async, export_operation_guide}};
}

}  // namespace corvane::app
