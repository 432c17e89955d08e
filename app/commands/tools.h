// Commands of the image tools: beautified previews kept as frames, and the offline scan for
// sensitive data behind automatic redaction (the page covers each finding with a mosaic).
#pragma once

#include <string_view>
#include <vector>

#include "lib/command.h"

namespace corvane::app {

inline constexpr std::string_view kBeautifyPreviewTaskFailed = "美化预览线程异常: ";
inline constexpr std::string_view kBeautifyPreviewMetaFailed = "解析美化预览元数据失败: ";
inline constexpr std::string_view kSmartRedactTaskFailed = "智能脱敏扫描线程异常: ";
// The recognition tag of the scan; it names no stored frame.
inline constexpr std::string_view kPiiScanTag = "pii_scan";

std::vector<CommandSpec> tool_commands();

}  // namespace corvane::app
