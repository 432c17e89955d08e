// One video file to a WebDAV or S3-less target as the history upload sends it: streamed from the
// file by the upload transport. "idle" only starts the transport, for the footprint without a
// transfer. Run by upload_stream_bench.sh, which measures the peak RSS of both.
// Usage: upload_stream_bench idle | upload_stream_bench ENDPOINT FILE
#include <chrono>
#include <cstdio>
#include <string>

#include "upload/upload_transport.h"

using namespace corvane;
using namespace corvane::app;

int main(int argc, char** argv) {
    auto client = build_upload_http_client(600);
    if (!client) return std::fprintf(stderr, "%s\n", client.error().c_str()), 1;
    if (argc == 2 && std::string(argv[1]) == "idle") return 0;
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
