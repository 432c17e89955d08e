// Saving the photo editor's finished pixels: the save command's metadata, the seven export
// formats, the choice of destination (a chosen path, the images folder, or the opened file) and
// the write that replaces a file whole through a temporary file beside it.
//
// Everything here blocks (encoding, file work): call it from the blocking pool.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/binary_image_payload.h"
#include "corvane/json.h"
#include "corvane/rgba_frame.h"

namespace corvane::app {

struct AppState;

enum class PhotoExportFormat { Png, Jpeg, Webp, Bmp, Tiff, Ico, Pdf };

constexpr auto json_enum_table(PhotoExportFormat*) {
    return std::to_array<std::pair<PhotoExportFormat, std::string_view>>({
        {PhotoExportFormat::Png, "png"},
        {PhotoExportFormat::Jpeg, "jpeg"},
        {PhotoExportFormat::Webp, "webp"},
        {PhotoExportFormat::Bmp, "bmp"},
        {PhotoExportFormat::Tiff, "tiff"},
        {PhotoExportFormat::Ico, "ico"},
        {PhotoExportFormat::Pdf, "pdf"},
    });
}

// "png", "jpg", "webp", "bmp", "tiff", "ico", "pdf".
std::string_view photo_export_extension(PhotoExportFormat format);
// The format an extension names (any case; jpg, jpeg, jpe, jfif; bmp, dib; tif, tiff; …).
std::optional<PhotoExportFormat> photo_format_from_extension(std::string_view extension);

// `format` absent reads as png; null or another name is refused.
struct PhotoSaveBinaryMeta {
    std::optional<std::string> title;
    std::optional<std::string> sourcePath;
    PhotoExportFormat format = PhotoExportFormat::Png;
    std::optional<std::string> targetPath;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> pixelFormat;
    std::optional<std::uint8_t> quality;
    std::optional<bool> overwriteOriginal;
    std::optional<bool> saveToHistory;
};
const RecordFields<PhotoSaveBinaryMeta>& json_fields(PhotoSaveBinaryMeta*);

struct EncodedPhoto {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;  // of the picture written (an icon may be smaller than the frame)
    std::uint32_t height = 0;
};

// `quality` is the effective JPEG quality, 50..100.
Result<EncodedPhoto> encode_photo_export(const RgbaFrame& frame, PhotoExportFormat format, std::uint8_t quality);

// Writes `bytes` to ".corvane_tmp_<32 hex>.<extension>" beside `destination` (creating its
// folders), flushes it and renames it over the destination. On any failure the destination keeps
// its content, the temporary file is gone, and the error is "写入照片文件失败: …" (writing) or
// "保存照片文件失败: …" (the rename). A replaced file keeps its permission bits.
Status write_file_replacing(const std::filesystem::path& destination, std::string_view extension,
                            std::span<const std::uint8_t> bytes);

// A chosen target's path: kept when its extension names one of the seven formats (which then
// decides the format), else the format's extension is appended.
std::pair<std::filesystem::path, PhotoExportFormat> resolve_chosen_target(std::string_view trimmed_target,
                                                                          PhotoExportFormat format);

struct PhotoSaveOutcome {
    std::string savedPath;
    std::uint32_t width = 0;   // of the picture written
    std::uint32_t height = 0;
    std::uint64_t byteSize = 0;
};

// The whole save of one request body: parse, decode, choose, encode, write, file in history.
Result<PhotoSaveOutcome> save_edited_photo(AppState& state, ByteSpan body);

// "W×H (x.x KB) · path".
std::string photo_saved_subtitle(const PhotoSaveOutcome& outcome);

inline constexpr std::string_view kPhotoSaveMetaFailed = "解析照片导出参数失败: ";
inline constexpr std::string_view kNoOriginalPath = "当前图片无原始文件路径，请使用「另存为」";
inline constexpr std::string_view kReadOnlyOriginal = "原图格式为只读格式（如 HEIC / RAW / SVG），请使用「另存为」导出新文件";
inline constexpr std::string_view kOriginalNotOverwritable =
    "原图无法完整写回（已按尺寸上限缩小、含多页或多尺寸图像，或不是当前编辑的文件），请使用「另存为」导出新文件";
inline constexpr std::string_view kInvalidExportSize = "invalid photo dimensions for export";
inline constexpr std::string_view kPhotoEncodeFailed = "编码导出照片失败: ";
inline constexpr std::string_view kPhotoWriteFailed = "写入照片文件失败: ";
inline constexpr std::string_view kPhotoReplaceFailed = "保存照片文件失败: ";
inline constexpr std::string_view kPhotoImagesDirFailed = "保存照片到默认目录失败: ";
inline constexpr std::string_view kPhotoSaveTaskFailed = "保存编辑后照片线程异常: ";
inline constexpr std::string_view kPhotoSavedTitle = "照片已保存";

}  // namespace corvane::app
