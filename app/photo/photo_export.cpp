/*
 * Turns one save request into a picture file on disk and, when wanted, a history entry.
 * save_edited_photo drives the rest in a fixed order: parse and decode the body, choose the
 * destination, encode in memory, write, then file in history. The destination is settled before
 * encoding because a path's extension can override the requested format. Writes to a named path go
 * through a temporary file and a rename; the images folder has its own writer. The shared state is
 * the AppState, read for the editor session, settings and storage folder, and changed by the
 * history insert.
 */
#include "photo/photo_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>

#include "corvane/pdf_export.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/image_export_formats.h"
#include "corvane/platform/local_time.h"
#include "corvane/text_utils.h"
#include "photo/photo_editor_session.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state/history_ops.h"
#include "state/storage_paths.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

// Adapter with the shape write_images_pdf takes as its JPEG callback: it reduces the platform
// error to its detail text, so a failed page reads like the other encoding errors.
Result<std::vector<std::uint8_t>> encode_rgb_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                  std::uint32_t height, std::uint8_t quality) {
    auto jpeg = platform::encode_rgb_jpeg(rgb, width, height, quality);
    if (!jpeg) return fail(jpeg.error().detail);
    return std::move(*jpeg);
}

std::string os_error(int code) { return std::strerror(code); }

// Writes and flushes the whole buffer to a new file; the caller removes it on failure.
Status write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    // O_EXCL makes the open fail when the name already exists, so this can't truncate someone
    // else's file or write through a link left at that name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return fail(os_error(errno));
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the loop resumes at done. An interrupted call is
    // simply repeated. A return of zero counts as an I/O error, since retrying it could loop
    // forever.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved first because close may overwrite it.
            const int code = n < 0 ? errno : EIO;
            ::close(fd);
            return fail(os_error(code));
        }
        done += std::size_t(n);
    }
    // The data must reach the disk before the caller renames the file into place; otherwise a
    // crash could leave the final name pointing at incomplete content.
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(os_error(code));
    }
    // Some file systems report a delayed write error only at close, so its result counts as part
    // of the write.
    if (::close(fd) != 0) return fail(os_error(errno));
    return ok();
}

// Compares resolved paths, so a link or a ".." segment still matches its target. canonical fails
// for a path that doesn't exist; then the plain path comparison decides.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    const fs::path ca = fs::canonical(a, ea), cb = fs::canonical(b, eb);
    return !ea && !eb ? ca == cb : a == b;
}

// The opened file may be written back only while the editor shows it whole.
Status check_overwrite_allowed(AppState& state, const fs::path& destination) {
    auto session = copy_photo_editor_session(state);
    // The order of the tests matters: the outer result fails when the session lock is poisoned,
    // the inner optional is empty when no editor is open, and either must be ruled out before the
    // fields are read.
    if (!session || !*session || !(*session)->canOverwriteOriginal || !(*session)->sourcePath)
        return fail(std::string(kOriginalNotOverwritable));
    // The path in the request is not enough by itself: it must name the file that the active
    // session holds. A request left over from an earlier photo is therefore refused once another
    // one is open.
    const std::string own = local_path_from_url(*(*session)->sourcePath);
    if (own.empty() || !same_file(fs::path(own), destination)) return fail(std::string(kOriginalNotOverwritable));
    return ok();
}

// For Replace, path is the full target. For ImagesFolder, path stays empty and the name is made at
// write time. The format here is the one to encode, which may differ from the request's.
struct Destination {
    enum class Kind { Replace, ImagesFolder } kind = Kind::ImagesFolder;
    fs::path path;
    PhotoExportFormat format = PhotoExportFormat::Png;
};

// Overwriting the original wins over a target path, and a target path wins over the images folder.
// A target that is blank after trimming counts as absent.
Result<Destination> choose_destination(AppState& state, const PhotoSaveBinaryMeta& meta) {
    if (meta.overwriteOriginal.value_or(false)) {
        if (!meta.sourcePath) return fail(std::string(kNoOriginalPath));
        const std::string local = local_path_from_url(*meta.sourcePath);
        if (local.empty()) return fail(std::string(kNoOriginalPath));
        const fs::path path(local);
        // extension() includes the dot, which substr drops; the has_extension test keeps substr(1)
        // from throwing on an empty string.
        const std::string ext = path.has_extension() ? path.extension().string().substr(1) : std::string();
        const auto format = is_valid_utf8(ext) ? photo_format_from_extension(ext) : std::nullopt;
        // The original's own extension picks the format and meta.format is ignored: overwriting
        // photo.png with a request for jpeg still writes PNG, so name and content agree. PDF is
        // refused although it can be exported.
        if (!format || *format == PhotoExportFormat::Pdf) return fail(std::string(kReadOnlyOriginal));
        CORVANE_TRY(check_overwrite_allowed(state, path));
        return Destination{Destination::Kind::Replace, path, *format};
    }
    if (meta.targetPath) {
        const std::string_view trimmed = trim_white_space(*meta.targetPath);
        if (!trimmed.empty()) {
            auto [path, format] = resolve_chosen_target(trimmed, meta.format);
            return Destination{Destination::Kind::Replace, std::move(path), format};
        }
    }
    return Destination{Destination::Kind::ImagesFolder, {}, meta.format};
}

// Makes the text that is reported and stored as savedPath. Invalid UTF-8 is rebuilt character by
// character, so the text may then differ from the name on disk; file work must keep using the path
// itself.
std::string path_text(const fs::path& path) {
    std::string text = path.string();
    if (is_valid_utf8(text)) return text;
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) append_utf8(out, next_utf8_char(text, pos));
    return out;
}

// The new id doubles as the item's frameId. The size and byte count come from the outcome, so they
// describe the written picture, not the edited frame.
void file_in_history(AppState& state, const std::optional<std::string>& title, const PhotoSaveOutcome& outcome) {
    const auto named = non_blank_text(title);
    CaptureHistoryItem item;
    item.id = "photo_" + platform::new_uuid_hex();
    item.frameId = item.id;
    item.filePath = outcome.savedPath;
    item.title = named ? "照片精修 · " + std::string(trim_white_space(*named)) : std::string("照片精修导出");
    item.kind = CaptureHistoryKind::Screenshot;
    item.width = outcome.width;
    item.height = outcome.height;
    item.createdAt = std::uint64_t(platform::now_ms());
    item.fileSizeBytes = outcome.byteSize;
    insert_history_item(state, std::move(item));
}

}  // namespace

// The pointer parameter is unnamed and never read; its type alone selects this overload. The
// strings are the keys of the request's JSON, so renaming one changes what callers must send.
const RecordFields<PhotoSaveBinaryMeta>& json_fields(PhotoSaveBinaryMeta*) {
    using R = PhotoSaveBinaryMeta;
    static constexpr JsonField<R> fields[] = {
        field<&R::title>("title"),
        field<&R::sourcePath>("sourcePath"),
        field<&R::format>("format"),
        field<&R::targetPath>("targetPath"),
        field<&R::width>("width"),
        field<&R::height>("height"),
        field<&R::pixelFormat>("pixelFormat"),
        field<&R::quality>("quality"),
        field<&R::overwriteOriginal>("overwriteOriginal"),
        field<&R::saveToHistory>("saveToHistory"),
    };
    static constexpr RecordFields<R> record{"PhotoSaveBinaryMeta", fields};
    return record;
}

// The extension for JPEG is "jpg", while its JSON name is "jpeg"; the two are not interchangeable.
// The final return covers a value outside the enum.
std::string_view photo_export_extension(PhotoExportFormat format) {
    switch (format) {
        case PhotoExportFormat::Png: return "png";
        case PhotoExportFormat::Jpeg: return "jpg";
        case PhotoExportFormat::Webp: return "webp";
        case PhotoExportFormat::Bmp: return "bmp";
        case PhotoExportFormat::Tiff: return "tiff";
        case PhotoExportFormat::Ico: return "ico";
        case PhotoExportFormat::Pdf: return "pdf";
    }
    return "png";
}

std::optional<PhotoExportFormat> photo_format_from_extension(std::string_view extension) {
    // Callers pass the extension without its dot, so ".png" is refused here, as is an empty one.
    if (extension.empty() || extension.front() == '.') return std::nullopt;
    const auto format = image_format_from_extension(extension);
    if (!format) return std::nullopt;
    switch (*format) {
        case ImageFormat::Png: return PhotoExportFormat::Png;
        case ImageFormat::Jpeg: return PhotoExportFormat::Jpeg;
        case ImageFormat::Webp: return PhotoExportFormat::Webp;
        case ImageFormat::Bmp: return PhotoExportFormat::Bmp;
        case ImageFormat::Tiff: return PhotoExportFormat::Tiff;
        case ImageFormat::Ico: return PhotoExportFormat::Ico;
        case ImageFormat::Pdf: return PhotoExportFormat::Pdf;
    }
    return std::nullopt;
}

// "a.png" with format Jpeg stays "a.png" and becomes PNG. "trip.v2" with format Jpeg becomes
// "trip.v2.jpg", because "v2" names no format and is kept as part of the name.
std::pair<fs::path, PhotoExportFormat> resolve_chosen_target(std::string_view trimmed, PhotoExportFormat format) {
    const fs::path path{std::string(trimmed)};
    const std::string ext = path.has_extension() ? path.extension().string().substr(1) : std::string();
    if (auto named = photo_format_from_extension(ext)) return {path, *named};
    return {fs::path(std::string(trimmed) + "." + std::string(photo_export_extension(format))), format};
}

Result<EncodedPhoto> encode_photo_export(const RgbaFrame& frame, PhotoExportFormat format, std::uint8_t quality) {
    // Widened before multiplying: 70000 × 70000 is 4.9 billion, which would wrap in 32 bits and
    // defeat the size checks below.
    const std::size_t pixels = std::size_t(frame.width) * frame.height;
    auto codec = [&](platform::ExportFormat f, const RgbaFrame& source) -> Result<EncodedPhoto> {
        auto bytes = platform::encode_rgba_image(source, f, quality);
        if (!bytes) return fail(bytes.error().detail);
        return EncodedPhoto{std::move(*bytes), frame.width, frame.height};
    };
    switch (format) {
        case PhotoExportFormat::Png: return codec(platform::ExportFormat::Png, frame);
        case PhotoExportFormat::Webp: return codec(platform::ExportFormat::Webp, frame);
        case PhotoExportFormat::Jpeg: {
            // The encoder ignores alpha, so transparency is flattened onto white first.
            RgbaFrame opaque{frame.width, frame.height, std::vector<std::uint8_t>(pixels * 4, 255)};
            const auto rgb = platform::rgba_to_rgb(frame);
            // The buffer starts filled with 255 and three of every four bytes are copied, which
            // leaves alpha opaque. Pixel 2 goes from offset 6 to offset 8.
            for (std::size_t i = 0; i < rgb.size() / 3; ++i) std::memcpy(&opaque.pixels[i * 4], &rgb[i * 3], 3);
            return codec(platform::ExportFormat::Jpeg, opaque);
        }
        case PhotoExportFormat::Bmp: {
            const auto rgb = platform::rgba_to_rgb(frame);
            if (rgb.size() < pixels * 3) return fail(std::string("invalid RGB dimensions for BMP"));
            auto bytes = platform::encode_bmp24(rgb, frame.width, frame.height);
            if (!bytes) return fail("BMP encode failed: " + bytes.error());
            return EncodedPhoto{std::move(*bytes), frame.width, frame.height};
        }
        case PhotoExportFormat::Tiff: {
            if (frame.pixels.size() < pixels * 4) return fail(std::string("invalid RGBA dimensions for TIFF"));
            auto bytes = platform::encode_tiff_rgba(frame);
            if (!bytes) return fail("TIFF encode failed: " + bytes.error());
            return EncodedPhoto{std::move(*bytes), frame.width, frame.height};
        }
        case PhotoExportFormat::Ico: {
            if (frame.pixels.size() < pixels * 4) return fail(std::string("invalid RGBA dimensions for ICO"));
            // Declared outside the if because source may point to it until the encoding is done.
            RgbaFrame icon;
            const RgbaFrame* source = &frame;
            if (frame.width > 256 || frame.height > 256) {
                // The longer side becomes 256 and the other follows: 1024×512 gives a scale of
                // 0.25 and 256×128. For 5000×5 the short side rounds to 0, so the lower clamp
                // raises it to 1.
                const double s = 256.0 / double(std::max(frame.width, frame.height));
                const auto side = [s](std::uint32_t v) {
                    return std::uint32_t(std::clamp<double>(std::round(double(v) * s), 1.0, 256.0));
                };
                icon = platform::resize_rgba(frame, side(frame.width), side(frame.height));
                source = &icon;
            }
            auto bytes = platform::encode_ico_rgba(*source);
            if (!bytes) return fail("ICO encode failed: " + bytes.error());
            return EncodedPhoto{std::move(*bytes), source->width, source->height};
        }
        case PhotoExportFormat::Pdf: {
            // The PDF's JPEG quality has a narrower range than the save's: 50 becomes 60 and 100
            // becomes 98.
            auto document = write_images_pdf({frame}, {0.0f, std::clamp<std::uint8_t>(quality, 60, 98), false}, encode_rgb_jpeg);
            if (!document) return fail(document.error());
            return EncodedPhoto{std::vector<std::uint8_t>(document->begin(), document->end()), frame.width, frame.height};
        }
    }
    return fail(std::string("unknown export format"));
}

Status write_file_replacing(const fs::path& destination, std::string_view extension,
                            std::span<const std::uint8_t> bytes) {
    // A bare file name has no parent path, so the current folder stands in. The temporary file
    // must be in the destination's folder because rename can't cross file systems.
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows in the write below
    const fs::path temporary =
        folder / (".corvane_tmp_" + platform::new_uuid_hex() + "." + std::string(extension));
    // A new file gets 0666 narrowed by the umask, like the user's other files; a replaced one keeps
    // its own bits.
    struct stat existing {};
    const bool replacing = ::stat(destination.c_str(), &existing) == 0;
    if (auto written = write_new_file(temporary, bytes, 0666); !written) {
        fs::remove(temporary, ec);
        return fail(std::string(kPhotoWriteFailed) + written.error());
    }
    // Done before the rename, so the file never appears under its final name with the wrong bits.
    // The mask drops the file type from st_mode: 0100640 becomes 0640. A failed chmod doesn't stop
    // the save.
    if (replacing) (void)::chmod(temporary.c_str(), existing.st_mode & 07777);
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
        const int code = errno;
        fs::remove(temporary, ec);
        return fail(std::string(kPhotoReplaceFailed) + os_error(code));
    }
    // Flushing the folder makes the rename itself last through a crash. It is best effort, as the
    // new content is already in place and reporting a failure would be misleading.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return ok();
}

Result<PhotoSaveOutcome> save_edited_photo(AppState& state, ByteSpan body) {
    const auto parts = CORVANE_TRY(split_binary_payload(body));
    const auto meta = CORVANE_TRY(parse_binary_meta<PhotoSaveBinaryMeta>(parts.meta, kPhotoSaveMetaFailed));
    const RgbaFrame frame =
        CORVANE_TRY(decode_payload_pixels(parts.pixels, meta.pixelFormat, meta.width, meta.height, decode_outside_image_to_frame));
    // An absent quality means 92; a given one is pulled into range, so 30 becomes 50 and 255
    // becomes 100.
    const std::uint8_t quality = meta.quality ? std::clamp<std::uint8_t>(*meta.quality, 50, 100) : 92;
    const Destination destination = CORVANE_TRY(choose_destination(state, meta));
    if (frame.width == 0 || frame.height == 0) return fail(std::string(kInvalidExportSize));
    // Encoding finishes in memory before any file is touched, so a failure here leaves an existing
    // destination as it was.
    auto encoded = encode_photo_export(frame, destination.format, quality);
    if (!encoded) return fail(std::string(kPhotoEncodeFailed) + encoded.error());
    const AppSettings settings = load_settings_snapshot(state);
    const std::string_view extension = photo_export_extension(destination.format);

    PhotoSaveOutcome outcome{"", encoded->width, encoded->height, encoded->bytes.size()};
    if (destination.kind == Destination::Kind::Replace) {
        CORVANE_TRY(write_file_replacing(destination.path, extension, encoded->bytes));
        outcome.savedPath = path_text(destination.path);
    } else {
        const std::string name = expand_filename_template(settings.filenameTemplate, "Photo", platform::local_now()) +
                                 "." + std::string(extension);
        // savedPath comes from the path the writer returns, not from the name proposed here.
        auto written = platform::write_export_file(images_storage_dir(state), encoded->bytes, name);
        if (!written) return fail(std::string(kPhotoImagesDirFailed) + written.error().detail);
        outcome.savedPath = path_text(*written);
    }
    // History needs both the request's flag, which counts as true when absent, and the user's
    // setting. PDF exports are left out whatever those say. This runs after the write, so a failed
    // save files nothing.
    if (destination.format != PhotoExportFormat::Pdf && meta.saveToHistory.value_or(true) && settings.autoSaveToHistory)
        file_in_history(state, meta.title, outcome);
    return outcome;
}

// The size is divided by 1024: 1536 bytes show as "1.5 KB". Even the largest 64-bit count needs 19
// characters, so the buffer of 32 is enough.
std::string photo_saved_subtitle(const PhotoSaveOutcome& outcome) {
    char kib[32];
    std::snprintf(kib, sizeof kib, "%.1f", double(outcome.byteSize) / 1024.0);
    return std::to_string(outcome.width) + "×" + std::to_string(outcome.height) + " (" + kib + " KB) · " +
           outcome.savedPath;
}

}  // namespace corvane::app
