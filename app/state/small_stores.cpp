#include "state/small_stores.h"

#include "corvane/platform/json_store_writer.h"

namespace corvane::app {

Status json_read(const Json& j, PinGroupInfo& out) {
    PinGroupInfo v;
    CORVANE_TRY(RecordReader(j, "PinGroupInfo")
                    .required("id", v.id)
                    .required("name", v.name)
                    .required("visible", v.visible)
                    .required("createdAt", v.createdAt)
                    .finish());
    out = std::move(v);
    return ok();
}

Json json_write(const PinGroupInfo& v) {
    return Json{{"id", v.id}, {"name", v.name}, {"visible", v.visible}, {"createdAt", v.createdAt}};
}

Status json_read(const Json& j, ColorSwatchItem& out) {
    ColorSwatchItem v;
    CORVANE_TRY(RecordReader(j, "ColorSwatchItem")
                    .required("id", v.id)
                    .required("hex", v.hex)
                    .required("rgb", v.rgb)
                    .required("hsl", v.hsl)
                    .required("createdAt", v.createdAt)
                    .finish());
    out = std::move(v);
    return ok();
}

Json json_write(const ColorSwatchItem& v) {
    return Json{{"id", v.id}, {"hex", v.hex}, {"rgb", v.rgb}, {"hsl", v.hsl}, {"createdAt", v.createdAt}};
}

PinGroupInfo default_pin_group() { return {"default", "默认分组", true, 0}; }

namespace {

// A file that cannot be used is kept aside (read_store_file), so the next write of the list does
// not destroy what it held.
template <class T>
std::vector<T> load_list(const std::filesystem::path& file) {
    std::vector<T> items;
    (void)platform::read_store_file(file, {platform::kSmallStoreFileMaxBytes}, [&](std::string_view text) -> Status {
        items = CORVANE_TRY(parse_record<std::vector<T>>(text));
        return ok();
    });
    return items;
}

}  // namespace

std::vector<PinGroupInfo> load_pin_groups(const std::filesystem::path& config_dir) {
    auto groups = load_list<PinGroupInfo>(config_dir / "pin_groups.json");
    if (groups.empty()) groups.push_back(default_pin_group());
    return groups;
}

std::vector<ColorSwatchItem> load_color_swatches(const std::filesystem::path& config_dir) {
    return load_list<ColorSwatchItem>(config_dir / "swatches.json");
}

}  // namespace corvane::app
