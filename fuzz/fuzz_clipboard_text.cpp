// The clipboard's text transforms (timestamps, Base64, JSON, line merging, case) and its text
// classification, on any text.
#include <cstdint>
#include <string_view>

#include "corvane/clipboard_store.h"

// The results are thrown away: an input fails only by crashing, hanging or setting off a
// sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using corvane::ClipboardTransform;
    // The bytes go in unchecked, so the text may hold NULs or invalid UTF-8 and has no terminator.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Listed by hand: a new transform is not fuzzed until it is added here.
    for (ClipboardTransform t : {ClipboardTransform::PlainText, ClipboardTransform::PdfMergeLines, ClipboardTransform::JsonPretty,
                                 ClipboardTransform::JsonMinify, ClipboardTransform::RemoveEmptyLines, ClipboardTransform::Uppercase,
                                 ClipboardTransform::Lowercase, ClipboardTransform::Base64Decode, ClipboardTransform::Base64Encode,
                                 ClipboardTransform::TimestampConvert})
        (void)corvane::apply_text_transform(text, t);
    (void)corvane::classify_clipboard_text(text);
    (void)corvane::clipboard_line_count(text);
    return 0;
}
