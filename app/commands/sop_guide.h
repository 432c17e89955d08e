// export_operation_guide: chosen history images written as an operation guide, one HTML page, a
// Markdown text with its images (beside it or uploaded), an A4 PDF or one long PNG.
//
// Every guide file is written atomically (a failed write keeps an earlier guide of that name),
// and a default name is claimed exclusively, so two exports in one second get two files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvane/json.h"
#include "corvane/rgba_frame.h"
#include "corvane/sop_stamp.h"
#include "lib/command.h"

namespace corvane::app {

std::vector<CommandSpec> sop_guide_commands();

enum class OperationGuideFormat { Html, Markdown, Pdf, LongImage };
constexpr auto json_enum_table(OperationGuideFormat*) {
    return std::to_array<std::pair<OperationGuideFormat, std::string_view>>({
        {OperationGuideFormat::Html, "html"},
        {OperationGuideFormat::Markdown, "markdown"},
        {OperationGuideFormat::Pdf, "pdf"},
        {OperationGuideFormat::LongImage, "long_image"},
    });
}

struct OperationGuideStepInput {
    std::string historyId;
    std::string title;
    std::string note;
};
const RecordFields<OperationGuideStepInput>& json_fields(OperationGuideStepInput*);

struct OperationGuideRequest {
    std::string title;
    std::string subtitle;
    OperationGuideFormat format = OperationGuideFormat::Html;
    std::vector<OperationGuideStepInput> steps;
    bool uploadImages = false;
    std::optional<std::string> targetPath;
};
const RecordFields<OperationGuideRequest>& json_fields(OperationGuideRequest*);

struct OperationGuideResult {
    std::string outputPath;
    std::string format;
    std::uint32_t stepCount = 0;
    std::uint64_t fileSizeBytes = 0;
};
const RecordFields<OperationGuideResult>& json_fields(OperationGuideResult*);

// One prepared step, numbered from 1 among the usable steps.
struct GuideStepMaterial {
    std::string title;
    std::string note;
    RgbaFrame image;
    std::uint32_t number = 0;
};

// The writers; each returns the byte length of the main file or the user-facing message. Blocking.
Result<std::uint64_t> write_html_guide(const std::vector<GuideStepMaterial>& steps, std::string_view title,
                                       std::string_view subtitle, std::string_view date_stamp,
                                       const std::filesystem::path& output);
Result<std::uint64_t> write_markdown_guide_with_assets(const std::vector<GuideStepMaterial>& steps,
                                                       std::string_view title, std::string_view subtitle,
                                                       std::string_view date_stamp, const std::filesystem::path& output);
Result<std::uint64_t> write_markdown_guide(const std::vector<GuideStepEntry>& entries, std::string_view title,
                                           std::string_view subtitle, std::string_view date_stamp,
                                           const std::filesystem::path& output);
Result<std::uint64_t> write_pdf_guide(const std::vector<GuideStepMaterial>& steps, const std::filesystem::path& output);
Result<std::uint64_t> render_long_image_guide(const std::vector<GuideStepMaterial>& steps,
                                              const std::filesystem::path& output);

}  // namespace corvane::app
