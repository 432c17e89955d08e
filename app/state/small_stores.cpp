#include "state/small_stores.h"

#include "corvane/platform/atomic_file.h"

namespace corvane::app {

const RecordFields<PinGroupInfo>& json_fields(PinGroupInfo*) {
    using R = PinGroupInfo;
    static constexpr JsonField<R> fields[] = {
        field<&R::id>("id", FieldRule::Required),
        field<&R::name>("name", FieldRule::Required),
        field<&R::visible>("visible", FieldRule::Required),
        field<&R::createdAt>("createdAt", FieldRule::Required),
    };
    static constexpr RecordFields<R> record{"PinGroupInfo", fields};
    return record;
}

const RecordFields<ColorSwatchItem>& json_fields(ColorSwatchItem*) {
    using R = ColorSwatchItem;
    static constexpr JsonField<R> fields[] = {
        field<&R::id>("id", FieldRule::Required),
        field<&R::hex>("hex", FieldRule::Required),
        field<&R::rgb>("rgb", FieldRule::Required),
        field<&R::hsl>("hsl", FieldRule::Required),
        field<&R::createdAt>("createdAt", FieldRule::Required),
    };
    static constexpr RecordFields<R> record{"ColorSwatchItem", fields};
    return record;
}

PinGroupInfo default_pin_group() { return {"default", "默认分组", true, 0}; }

namespace {

template <class T>
std::vector<T> load_list(const std::filesystem::path& file) {
    auto text = platform::read_file(file);
    if (!text) return {};
    auto items = parse_record<std::vector<T>>(*text);
    return items ? std::move(*items) : std::vector<T>{};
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
