// Helpers for the codec tests: a temporary folder per test and running the fixture tools
// (ImageMagick, heif-enc, exiftool, python3) with an argument vector.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corvane/rgba_frame.h"

extern char** environ;

namespace corvane::testing {

inline std::filesystem::path make_temp_dir(const char* tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string("corvane-") + tag + "-XXXXXX")).string();
    char* made = ::mkdtemp(pattern.data());
    return made ? std::filesystem::path(made) : std::filesystem::path();
}

struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const char* tag) : path(make_temp_dir(tag)) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// Runs a program found on PATH; true when it exits with status 0. Output goes to /dev/null.
inline bool run_tool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool have_tool(const std::string& name) {
    return run_tool({"sh", "-c", "command -v \"$0\"", name});
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A small frame with distinct colours per pixel, so any flip, turn or channel swap shows.
inline RgbaFrame pattern_frame(std::uint32_t w, std::uint32_t h, bool with_alpha) {
    RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = f.at(x, y);
            p[0] = std::uint8_t(x * 37 + 11);
            p[1] = std::uint8_t(y * 53 + 7);
            p[2] = std::uint8_t((x * 7 + y * 13) * 5);
            p[3] = with_alpha ? std::uint8_t(255 - ((x + y * w) * 29) % 256) : 255;
        }
    return f;
}

// A binary PPM (P6) of the frame's RGB, which every tool reads.
inline std::vector<std::uint8_t> to_ppm(const RgbaFrame& f) {
    std::string header = "P6\n" + std::to_string(f.width) + " " + std::to_string(f.height) + "\n255\n";
    std::vector<std::uint8_t> out(header.begin(), header.end());
    for (std::size_t i = 0; i < f.pixels.size(); i += 4) out.insert(out.end(), &f.pixels[i], &f.pixels[i] + 3);
    return out;
}

// A PAM (P7) with alpha, for tools that must see transparency.
inline std::vector<std::uint8_t> to_pam(const RgbaFrame& f) {
    std::string header = "P7\nWIDTH " + std::to_string(f.width) + "\nHEIGHT " + std::to_string(f.height) +
                         "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<std::uint8_t> out(header.begin(), header.end());
    out.insert(out.end(), f.pixels.begin(), f.pixels.end());
    return out;
}

inline std::uint32_t crc32_of(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0xFFFFFFFFu) {
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

// A PNG chunk with its length and CRC.
inline void append_png_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
    auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
    };
    be32(std::uint32_t(data.size()));
    std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be32(crc32_of(out.data() + start, out.size() - start) ^ 0xFFFFFFFFu);
}

}  // namespace corvane::testing
