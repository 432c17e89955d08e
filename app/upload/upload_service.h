// One image to the configured target: encoded in the export format, named by the file-name
// template with a random suffix, stored by the transport, its link formatted and optionally put
// on the clipboard.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/json.h"
#include "corvane/result.h"
#include "corvane/rgba_frame.h"
#include "settings/app_settings.h"

namespace corvane::app {

struct AppState;

struct UploadResult {
    std::string url;
    std::string formattedLink;
    UploadLinkFormat format = UploadLinkFormat::Markdown;
    bool copiedToClipboard = false;
    UploadProvider provider = UploadProvider::None;
    std::string fileName;
    std::uint64_t byteSize = 0;

    bool operator==(const UploadResult&) const = default;
};
const RecordFields<UploadResult>& json_fields(UploadResult*);

inline constexpr long kImageUploadTimeoutSeconds = 30;

// The remote name of an upload: the file-name template with the type word, "_", six hex digits
// of a fresh UUID, "." and the extension.
std::string upload_file_name(const AppSettings& settings, std::string_view type_word, std::string_view extension);

// Puts the link on the clipboard from the blocking pool, keyed first so the clipboard history
// does not take the program's own copy for the user's (the old key goes back when the write
// fails). True when the clipboard holds it.
bool copy_upload_link(AppState& state, const std::string& link);

// Runs on the caller's (asynchronous) thread; the settings read, the encoding and the clipboard
// write go to the blocking pool. The frame is only read.
Result<UploadResult> upload_image_bytes(AppState& state, const RgbaFrame& frame, std::string_view type_word,
                                        bool copy_link, bool require_enabled);

}  // namespace corvane::app
