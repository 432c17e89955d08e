// One video file to a WebDAV target as the history upload sends it: streamed from the file by the
// upload transport. "idle" only starts the transport, for the footprint without a transfer; "shot"
// encodes a screen-like 1920x1080 capture as PNG and stores it, as the overlay's upload does
// before the link is copied, and prints the median of 10 runs. Run by upload_stream_bench.sh.
// Usage: upload_stream_bench idle | ENDPOINT FILE | shot ENDPOINT
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "corvane/platform/image_codec.h"
#include "upload/upload_transport.h"

using namespace corvane;
using namespace corvane::app;

namespace {

// Flat panels with rows of short dark strokes, like a desktop with windows of text.
RgbaFrame screen_like_frame() {
    constexpr std::uint32_t w = 1920, h = 1080;
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool panel = (x / 480 + y / 270) % 2 == 0;
            const bool stroke = (y % 18) < 2 && ((x * 7 + y) % 23) < 15 && x % 480 > 20;
            const std::uint8_t v = stroke ? 40 : panel ? 245 : 226;
            std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
            p[0] = v, p[1] = v, p[2] = std::uint8_t(panel ? v : 250), p[3] = 255;
        }
    return *platform::make_rgba_frame(w, h, std::move(px));
}

int upload_shots(UploadClient& client, const char* endpoint) {
    ImageUploadConfig config;
    config.enabled = true;
    config.provider = UploadProvider::Webdav;
    config.endpoint = endpoint;
    const RgbaFrame frame = screen_like_frame();
    std::vector<double> ms;
    for (int i = 0; i < 10; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto png = platform::encode_rgba_image(frame, platform::ExportFormat::Png, 90);
        if (!png) return std::fprintf(stderr, "%s\n", png.error().text().c_str()), 1;
        const std::string bytes(png->begin(), png->end());
        const auto link = upload_object(client, config, "", "", "shot_" + std::to_string(i) + ".png", "image/png", bytes);
        if (!link) return std::fprintf(stderr, "%s\n", link.error().c_str()), 1;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.1f\n", (ms[4] + ms[5]) / 2);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto client = build_upload_http_client(600);
    if (!client) return std::fprintf(stderr, "%s\n", client.error().c_str()), 1;
    if (argc == 2 && std::string(argv[1]) == "idle") return 0;
    if (argc == 3 && std::string(argv[1]) == "shot") return upload_shots(*client, argv[2]);
    if (argc != 3) return std::fprintf(stderr, "usage: upload_stream_bench idle | ENDPOINT FILE\n"), 2;
    ImageUploadConfig config;
    config.enabled = true;
    config.provider = UploadProvider::Webdav;
    config.endpoint = argv[1];
    auto body = UploadBody::of_file(argv[2]);
    if (!body) return std::fprintf(stderr, "%s\n", body.error().c_str()), 1;
    const auto start = std::chrono::steady_clock::now();
    const auto link = upload_object(*client, config, "", "videos", "bench.mp4", "video/mp4", *body);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!link) return std::fprintf(stderr, "%s\n", link.error().c_str()), 1;
    std::printf("%.2f\n", seconds);
    return 0;
}
