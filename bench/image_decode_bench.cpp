// Peak memory and time of decodes at the size limit (8192 x 16384 RGBA = 512 MiB), each in its own
// child process so that ru_maxrss is that decode's alone. Also the cost of refusing tiny files that
// declare such a picture, and of the hostile files of the decode tests (each given a minute).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "corvane/platform/image_codec.h"

namespace cp = corvane::platform;

namespace {

constexpr std::uint32_t kWidth = 8192, kHeight = 16384;

// Run-length 32-bit TGA of one colour: five bytes per 128 pixels.
std::vector<std::uint8_t> solid_tga() {
    std::vector<std::uint8_t> out = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, std::uint8_t(kWidth), std::uint8_t(kWidth >> 8),
                                     std::uint8_t(kHeight), std::uint8_t(kHeight >> 8), 32, 0x28};
    for (std::uint64_t done = 0; done < std::uint64_t(kWidth) * kHeight; done += 128)
        out.insert(out.end(), {0xFF, 40, 80, 120, 255});
    return out;
}

// Raw 8-bit grey TIFF with orientation 6, so the decode also turns the picture on its side.
std::vector<std::uint8_t> sideways_tiff() {
    const std::uint32_t data_at = 256;
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    const Entry entries[] = {{256, 4, kWidth}, {257, 4, kHeight}, {258, 3, 8},           {259, 3, 1},
                             {262, 3, 1},      {273, 4, data_at}, {274, 3, 6},           {277, 3, 1},
                             {278, 4, kHeight}, {279, 4, kWidth * kHeight}};
    out.push_back(std::uint8_t(std::size(entries)));
    out.push_back(0);
    for (const Entry& e : entries) {
        out.insert(out.end(), {std::uint8_t(e.tag), std::uint8_t(e.tag >> 8), std::uint8_t(e.type), 0, 1, 0, 0, 0});
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(e.value >> (8 * i)));
    }
    out.insert(out.end(), {0, 0, 0, 0});
    out.resize(data_at, 0);
    out.resize(data_at + std::size_t(kWidth) * kHeight);
    for (std::size_t i = data_at; i < out.size(); ++i) out[i] = std::uint8_t(i * 7);
    return out;
}

// Decodes the bytes as a file of that name would be (the extension steers the order of attempts).
void measure(const std::string& name, const std::function<std::vector<std::uint8_t>()>& make,
             std::optional<std::string> extension = std::nullopt) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(60);
        const std::vector<std::uint8_t> bytes = make();
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        auto decoded = cp::decode_image_with_hint({bytes.data(), bytes.size()}, extension);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        std::printf("%-38s %8.3f s  peak %6ld MiB (input held %ld MiB)  %s\n", name.c_str(), seconds,
                    after.ru_maxrss / 1024, before.ru_maxrss / 1024,
                    decoded ? (std::to_string(decoded->frame.width) + "x" + std::to_string(decoded->frame.height)).c_str()
                            : decoded.error().text().c_str());
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) std::printf("%-38s ended by signal %d (SIGALRM: still decoding after 60 s)\n", name.c_str(), WTERMSIG(status));
}

}  // namespace

int main() {
    measure("run-length TGA 8192x16384", solid_tga);
    measure("raw TIFF 8192x16384, orientation 6", sideways_tiff);
    measure("TGA header alone (18 bytes)", [] {
        return std::vector<std::uint8_t>{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0x40, 0x20, 0x08};
    });
    namespace fs = std::filesystem;
    std::vector<fs::path> hostile;
    for (const auto& entry : fs::directory_iterator(fs::path(CORVANE_SOURCE_DIR) / "corvane-platform/tests/fixtures/hostile"))
        if (entry.path().extension() != ".py") hostile.push_back(entry.path());
    std::ranges::sort(hostile);
    for (const fs::path& file : hostile)
        measure(file.filename().string(), [&] {
            std::ifstream in(file, std::ios::binary);
            return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
        }, file.extension().string().substr(1));
    return 0;
}
