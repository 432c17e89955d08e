// The windows a screen recording may target.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "corvane/platform/window_system.h"
#include "corvane/text_utils.h"

namespace corvane::platform {
namespace {

constexpr std::size_t kMaxRecordableWindows = 40;

// Empty when the process has ended or its entry cannot be read; the kernel keeps only the first 15
// characters of the name.
std::string process_name(std::uint32_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Halves round away from zero: origin 10 and size 5 give 12.5, so 13. The sum is clamped while
// still a double, because converting an out-of-range double to an integer is undefined.
std::int32_t rounded_centre(std::int32_t origin, std::uint32_t size) {
    const double c = std::round(double(origin) + double(size) * 0.5);
    return std::int32_t(std::clamp(c, double(std::numeric_limits<std::int32_t>::min()), double(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

// The unnamed pointer only selects the overload by type and is never read. The tables are static,
// so the returned reference stays valid.
const RecordFields<RecordableWindowInfo>& json_fields(RecordableWindowInfo*) {
    using W = RecordableWindowInfo;
    static constexpr JsonField<W> fields[] = {
        field<&W::window_id>("windowId"), field<&W::title>("title"), field<&W::app_name>("appName"),
        field<&W::x>("x"),                field<&W::y>("y"),         field<&W::width>("width"),
        field<&W::height>("height"),      field<&W::display_id>("displayId"),
    };
    static constexpr RecordFields<W> record{"RecordableWindow", fields};
    return record;
}

// A failed window listing gives an empty list, while a failed display listing still gives the
// windows, with display id 0.
std::vector<RecordableWindowInfo> list_recordable_windows(WindowSystem& windows, ScreenSource& screens) {
    auto listed = windows.list_windows();
    if (!listed) return {};
    auto displays_listed = list_display_infos(screens);
    const std::vector<DisplayInfo> displays = displays_listed ? *displays_listed : std::vector<DisplayInfo>{};
    std::uint32_t default_display = 0;
    if (!displays.empty()) {
        auto primary = std::find_if(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.is_default; });
        default_display = (primary != displays.end() ? *primary : displays.front()).display_id;
    }
    const std::uint32_t own_pid = std::uint32_t(::getpid());
    std::vector<RecordableWindowInfo> out;
    for (const RawWindow& w : *listed) {
        if (out.size() >= kMaxRecordableWindows) break;
        // A missing height drops the window here, so the later dereference is valid; a missing
        // width becomes 0 and fails the minimum size instead.
        if (w.minimized || !w.height) continue;
        const auto pid = windows.window_pid(w.id);
        // A window whose process is unknown passes this test; the title test further down is the
        // second filter for own windows.
        if (pid && *pid == own_pid) continue;
        if (windows.is_shell_window(w.id) || !windows.is_visible(w.id)) continue;
        const std::uint32_t width = w.width.value_or(0), height = *w.height;
        if (width < 120 || height < 80) continue;
        RecordableWindowInfo info;
        info.window_id = w.id;
        info.x = w.x.value_or(0);
        info.y = w.y.value_or(0);
        info.width = width;
        info.height = height;
        info.title = std::string(trim_white_space(w.title.value_or("")));
        std::string app = windows.window_class(w.id).value_or("");
        if (app.empty() && pid) app = process_name(*pid);
        info.app_name = std::string(trim_white_space(app));
        if (info.title.empty() && info.app_name.empty()) continue;
        if (is_own_window_title(info.title)) continue;
        if (info.title.empty()) info.title = info.app_name;
        // The window belongs to the display that holds its centre, and to the default display when
        // the centre lies on none.
        const ScreenPoint centre{rounded_centre(info.x, width), rounded_centre(info.y, height)};
        info.display_id = default_display;
        for (const DisplayInfo& d : displays) {
            // Summed in 64 bits so that the edge cannot overflow, and exclusive: with displays at
            // 0 and 1920, each 1920 wide, a centre at 1920 falls on the second only.
            const std::int64_t right = std::int64_t(d.x) + d.width_px, bottom = std::int64_t(d.y) + d.height_px;
            if (centre.x >= d.x && centre.x < right && centre.y >= d.y && centre.y < bottom) {
                info.display_id = d.display_id;
                break;
            }
        }
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace corvane::platform
