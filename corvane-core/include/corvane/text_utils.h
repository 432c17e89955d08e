// Small pure text functions shared by many features: Unicode trimming, image formats by
// extension, HTML escaping, web-address checks and safe file names. None touches the disk or a
// clock; every function may run on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Removes white space (Unicode White_Space) at both ends.
std::string_view trim_white_space(std::string_view text);
// Changes only A to Z.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Decodes one UTF-8 character at `pos` and advances `pos`; an invalid byte decodes as U+FFFD and
// advances by one, so every loop over a text ends.
char32_t next_utf8_char(std::string_view text, std::size_t& pos);
bool is_valid_utf8(std::string_view text);
// Number of characters (Unicode scalar values; an invalid byte counts as one).
std::size_t utf8_char_count(std::string_view text);
// The first `max_chars` characters of the text.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);
void append_utf8(std::string& out, char32_t c);

enum class ImageFormat { Png, Jpeg, Webp, Bmp, Tiff, Ico, Pdf };

// "png", ".JPG", "..jfif" → a format; a whole file name such as "a.png" → none.
std::optional<ImageFormat> image_format_from_extension(std::string_view extension);

// Replaces & < > " ' by their entities; an entity already in the text is escaped again.
std::string escape_html(std::string_view text);

// An http or https address of at most 2048 bytes with a plain ASCII host and no user part.
bool is_valid_http_url(std::string_view text);

struct LocalDateTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

inline constexpr std::string_view kDefaultFilenameTemplate = "Corvane_{type}_{yyyyMMdd}_{HHmmss}";

// Expands the tokens {type} {yyyyMMdd} {HHmmss} {yyyy} {MM} {dd} {HH} {mm} {ss} {seq} of the
// user's template at the given local time. {seq} is always "001". No extension is added.
std::string expand_filename_template(std::string_view file_template, std::string_view label, const LocalDateTime& at);

// Forbidden and white-space characters become one "_" per run; leading and trailing ". _" and
// spaces go; at most 96 characters remain.
std::string sanitize_file_name(std::string_view text);

// None for none or a text that is blank after trimming; any other text unchanged.
std::optional<std::string> non_blank_text(const std::optional<std::string>& text);

// True only for the names the program gives its own media files ("hist_…png", "rec_…mp4", …).
// Looks at the name only.
bool is_managed_media_file_name(std::string_view name);

// An id as the program makes them: a lower-case tag ("cap", "pin_cb"), "_" and the 32 lower-case
// hexadecimal digits of a fresh UUID.
bool is_generated_id(std::string_view id);

// True only for a media file name exactly as the program writes one: a managed prefix, the 32
// lower-case hexadecimal digits of a fresh UUID and a lower-case managed extension
// ("hist_<32 hex>.png"). Names that only look like it (another case, blanks, a shorter or worded
// id such as "rec_holiday-2019.mp4") are a user's: nothing that no record names is deleted unless
// its name passes this.
bool is_generated_media_file_name(std::string_view name);

// A thumbnail the program writes: a cached "<generated id>.jpg", or a generated media name.
bool is_generated_thumbnail_file_name(std::string_view name);

}  // namespace corvane
