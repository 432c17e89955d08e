// Committed record fixtures: each file holds the exact bytes a writer produces, so a test can read
// it, write it back and compare byte for byte. On a mismatch the bytes written are left under
// <build>/fixture-mismatch/ for a look with diff.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace corvane::testing {

inline std::string read_fixture(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void keep_mismatch(const std::filesystem::path& fixture, const std::string& written) {
    const auto dir = std::filesystem::path(CORVANE_BINARY_DIR) / "fixture-mismatch";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / fixture.filename(), std::ios::binary) << written;
}

}  // namespace corvane::testing
