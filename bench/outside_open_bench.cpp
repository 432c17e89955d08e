// What opening a normal picture from outside costs now that every decoder of it runs in the
// decoder child (kept started, a fresh one after each use), against decoding it in the program's
// own process as outside files were before: a 1600x1200 JPEG, PNG (8 and 16 bits a sample), HEIC,
// SVG and DNG, and a copied 1920x1080 PNG on its way to the clipboard history. Medians of 9, the
// two roads alternating, with a pause between opens as a user's are (the spare is started again in
// it); and the child road once more at once after the other, when the spare has just been taken
// and the next one is still starting, which is what a child's start costs. Then the peak memory of
// tiny files that declare a huge picture, in the child that refused them.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "corvane/platform/image_codec.h"
#include "dng_fixture.h"

namespace cp = corvane::platform;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::uint8_t> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
}

template <class Decode>
double time_ms(Decode decode, bool& ok) {
    const auto start = Clock::now();
    ok = bool(decode());
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void open_time(const std::string& name, const fs::path& file) {
    const std::vector<std::uint8_t> bytes = read_file(file);
    const std::string ext = file.extension().string().substr(1);
    const cp::ByteView view(bytes.data(), bytes.size());
    std::vector<double> own, outside, at_once;
    for (int run = 0; run < 9; ++run) {
        bool a = false, b = false, c = false;
        own.push_back(time_ms([&] { return cp::decode_own_image(view, ext); }, a));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        outside.push_back(time_ms([&] { return cp::decode_outside_image(view, ext); }, b));
        at_once.push_back(time_ms([&] { return cp::decode_outside_image(view, ext); }, c));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!a || !b || !c) {
            std::printf("%-36s could not be decoded (%s road)\n", name.c_str(), !a ? "own" : "outside");
            return;
        }
    }
    const double x = median(own), y = median(outside), z = median(at_once);
    std::printf("%-36s in process %7.1f ms  child kept started %7.1f ms  (%+.1f ms)  child starting %7.1f ms\n", name.c_str(),
                x, y, y - x, z);
}

// The outside road's decode in a process of its own, so that the children's peak is this file's.
void peak(const std::string& name, const std::vector<std::uint8_t>& bytes, const std::string& ext) {
    const pid_t pid = fork();
    if (pid == 0) {
        const auto start = Clock::now();
        auto decoded = cp::decode_outside_image({bytes.data(), bytes.size()}, ext);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rusage self{}, children{};
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        std::printf("%-36s %6.2f s  program %4ld MiB  child %5ld MiB  %s\n", name.c_str(), seconds, self.ru_maxrss / 1024,
                    children.ru_maxrss / 1024, decoded ? "decoded" : decoded.error().detail.c_str());
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace

int main() {
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("peak memory of a tiny file declaring a huge picture, outside road:\n");
    std::fflush(stdout);
    const std::string big_svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8192" height="8192"><rect width="8192" height="8192" fill="#123"/></svg>)";
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* ext;
    } tiny[] = {
        {"PNG header 11585x11585, no data", from_hex("89504e470d0a1a0a0000000d4948445200002d4100002d4108060000006d9553c9"), "png"},
        {"GIF header 11585x11585", from_hex("474946383961412d412d800000000000ffffff2c00000000412d412d0002003b3b"), "gif"},
        {"BMP header 8192x16384", from_hex("424d3a000000000000003600000028000000002000000040000001002000000000000000000000000000000000000000000000000000"), "bmp"},
        {"PPM header 8192x16384", from_hex("50360a383139322031363338340a3235350a00000000"), "ppm"},
        {"PSD header 8192x16384", from_hex("38425053000100000000000000030000400000002000000800030000000000000000000000000000000000000000"), "psd"},
        {"TGA 8-bit grey header 11000x11000", from_hex("000003000000000000000000f82af82a0800"), "tga"},
        {"ICO of one 256x256 entry, no data", from_hex("00000100010000000000010020000000000016000000"), "ico"},
        {"SVG 8192x8192 one rectangle", std::vector<std::uint8_t>(big_svg.begin(), big_svg.end()), "svg"},
        {"RAW that faults LibRaw (64 bytes)", read_file(fs::path(CORVANE_SOURCE_DIR) / "corvane-platform/tests/fixtures/hostile/raw-libraw-fault-64.dng"), "dng"},
    };
    for (const auto& t : tiny) peak(t.name, t.bytes, t.ext);

    const fs::path work = fs::temp_directory_path() / ("corvane-open-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    const std::string pattern = "-size 1600x1200 gradient:#c81e1e-#1e3cc8 ";
    // PNGs as screenshots and browsers write them, 8 bits a sample; ImageMagick's own default for a
    // gradient, 16 bits, as one more row.
    const bool made = std::system(("convert " + pattern + "-quality 90 " + (work / "n.jpg").string() + " && convert " + pattern +
                                   "-depth 8 PNG24:" + (work / "n.png").string() + " && convert " + pattern + "-depth 16 " +
                                   (work / "n16.png").string() + " && convert -size 1920x1080 gradient:#1e3cc8-#c8c81e -depth 8 PNG32:" +
                                   (work / "copied.png").string() + " && heif-enc -q 80 " + (work / "n.png").string() + " -o " +
                                   (work / "n.heic").string() + " >/dev/null")
                                      .c_str()) == 0;
    if (!made || !corvane::testing::write_linear_dng(work / "n.dng", 1600, 1200, 1)) {
        std::printf("convert, heif-enc or libtiff could not write the pictures\n");
        return 1;
    }
    std::ofstream(work / "n.svg") << R"(<svg xmlns="http://www.w3.org/2000/svg" width="1600" height="1200"><circle cx="800" cy="600" r="500" fill="#c81e1e"/></svg>)";
    std::printf("open time, 1600x1200 unless named:\n");
    cp::start_image_decoder_ahead();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const char* name : {"n.jpg", "n.png", "n16.png", "n.heic", "n.svg", "n.dng"}) open_time(name, work / name);
    open_time("copied 1920x1080 PNG (clipboard)", work / "copied.png");
    fs::remove_all(work);
    return 0;
}
