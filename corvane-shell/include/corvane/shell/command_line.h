// Reading the program's command line: which argument names an image to open.
//
// Pure functions over texts and the file system; any thread may call them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvane/result.h"

namespace corvane::shell {

// Tells whether a path has an extension of an image the program opens (the caller passes the
// image codec's extension test, so this layer keeps no list of its own).
using ImagePathTest = std::function<bool(const std::filesystem::path&)>;

// Turns a command-line argument into a local path text. A "file://" address (any letter case)
// with an empty host or "localhost" is percent-decoded to its path; invalid UTF-8 after decoding
// becomes U+FFFD. A "file://" address naming another host yields nothing: it would reach a
// network share, which an argument must not do behind the user's back. Other texts come back
// unchanged.
std::optional<std::string> local_path_from_file_argument(std::string_view argument);

// The local path a text names, for every feature that takes a path or a file URL: the text
// trimmed of white space, then read as local_path_from_file_argument reads it. Fails, with an
// English detail naming the cause, for a URL of another host and for a path holding a NUL byte
// (which the file system would cut short).
Result<std::string> local_path_from_url(std::string_view text);

// The first argument, in order, that names an existing regular file with an image extension.
// Each argument is trimmed of white space and of double quotes at both ends; empty ones and
// options (a leading "-") are skipped. A relative path is resolved against caller_folder when
// one is given (a second launch's working folder), else against this process's working folder.
std::optional<std::filesystem::path> find_openable_file_argument(
    std::span<const std::string> arguments, std::optional<std::string> caller_folder,
    const ImagePathTest& is_image_path);

}  // namespace corvane::shell
