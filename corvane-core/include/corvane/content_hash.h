// SHA-256 content identity. The clipboard watcher compares these keys, so every component that
// puts text or an image on the system clipboard records the same form.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

// One SHA-256 over the parts fed one after the other ("ab" + "c" hashes as "abc"), as 64
// lower-case hexadecimal digits.
std::string sha256_hex_of_parts(std::span<const std::string_view> parts);
std::string sha256_hex_of_parts(std::initializer_list<std::string_view> parts);

// SHA-256 over "cb:text:v1:" and the text.
std::string text_content_hash(std::string_view text);
// SHA-256 over "cb:rgba:v1:", width and height as 32-bit little-endian integers, and the pixels.
std::string rgba_content_hash(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

}  // namespace corvane
