/*
 * Reads and writes the two lists as JSON arrays. Both loads go through load_list, which hands its
 * parser to read_store_file and tells through `loaded` whether a file was refused; the pin groups
 * then get their default entry if the list is empty.
 */
#include "state/small_stores.h"

#include "corvane/platform/atomic_file.h"
#include "corvane/json_list.h"
#include "corvane/platform/json_store_writer.h"

namespace corvane::app {

const RecordFields<PinGroupInfo>& json_fields(PinGroupInfo*) {
    using R = PinGroupInfo;
    // The in-class defaults, such as visible = true, do not fill in for a missing key, since every
    // row is Required.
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

// A file that cannot be used is kept aside (read_store_file), so the next write of the list does
// not destroy what it held.
template <class T>
std::vector<T> load_list(const std::filesystem::path& file, bool* loaded, std::string_view aside_tag = ".corrupt-") {
    std::vector<T> items;
    const auto read = platform::read_store_file(
        file, {platform::kSmallStoreFileMaxBytes},
        [&](std::string_view text) -> Status {
            // CORVANE_TRY leaves the lambda with the error before the assignment, so a text that
            // does not parse leaves `items` empty.
            items = CORVANE_TRY(parse_store_record<std::vector<T>>(text));
            return ok();
        },
        aside_tag);
    // An empty list alone is ambiguous: a missing file gives one with `loaded` true, a refused
    // file gives one with `loaded` false.
    if (loaded) *loaded = !read.kept_aside;
    return items;
}

}  // namespace

std::vector<PinGroupInfo> load_pin_groups(const std::filesystem::path& config_dir, bool* loaded) {
    auto groups = load_list<PinGroupInfo>(config_dir / "pin_groups.json", loaded);
    // The default is added in memory and not written back here. It also follows a refused file, so
    // a caller must look at `loaded`, not at the list, to learn of the refusal.
    if (groups.empty()) groups.push_back(default_pin_group());
    return groups;
}

Status write_pin_groups_file(const std::filesystem::path& config_dir, const std::vector<PinGroupInfo>& groups) {
    return platform::write_file_atomically(config_dir / "pin_groups.json", dump_json_pretty(json_write(groups)));
}

std::vector<ColorSwatchItem> load_color_swatches(const std::filesystem::path& config_dir, bool* loaded) {
    // Refused like settings.json, under the same mark.
    return load_list<ColorSwatchItem>(config_dir / "swatches.json", loaded, ".invalid-");
}

}  // namespace corvane::app
