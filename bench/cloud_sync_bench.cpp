// The storage sync as sync_storage_to_cloud_nas runs it, on a private data folder: "images DIR
// ENDPOINT" files every PNG of DIR as a history image and syncs the images once, printing the
// wall time; "video FILE ENDPOINT" files one recording and syncs the videos, for its peak memory;
// "idle" builds the state only, for the footprint without a run. Run by cloud_sync_bench.sh.
// Usage: cloud_sync_bench idle | images DIR ENDPOINT | video FILE ENDPOINT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "corvane/platform/ids.h"
#include "state/app_state.h"
#include "upload/cloud_sync.h"

using namespace corvane;
using namespace corvane::app;
namespace fs = std::filesystem;

namespace {

CaptureHistoryItem item_of(const fs::path& file, CaptureHistoryKind kind) {
    CaptureHistoryItem item;
    item.id = "hist_" + platform::new_uuid_hex();
    item.filePath = file.string();
    item.title = "bench";
    item.kind = kind;
    return item;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const fs::path home = fs::temp_directory_path() / ("corvane-syncbench-" + platform::new_uuid_hex());
    auto state = init_app_state(home / "config", home / "data", false);
    if (mode == "idle") return fs::remove_all(home), 0;
    if (argc != 4 || (mode != "images" && mode != "video"))
        return std::fprintf(stderr, "usage: cloud_sync_bench idle | images DIR ENDPOINT | video FILE ENDPOINT\n"), 2;
    {
        auto list = state->history->lock_ignoring_poison();
        if (mode == "images") {
            for (const auto& f : fs::directory_iterator(argv[2]))
                if (f.path().extension() == ".png") list->push_back(item_of(f.path(), CaptureHistoryKind::Screenshot));
        } else {
            list->push_back(item_of(argv[2], CaptureHistoryKind::Recording));
        }
        auto settings = state->settings.lock_ignoring_poison();
        settings->imageUpload.enabled = true;
        settings->imageUpload.provider = UploadProvider::Webdav;
        settings->imageUpload.endpoint = argv[3];
    }
    const auto start = std::chrono::steady_clock::now();
    const auto done = run_cloud_sync_job(*state, mode == "images" ? "images" : "videos");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.reset();
    fs::remove_all(home);
    if (!done) return std::fprintf(stderr, "%s\n", done.error().c_str()), 1;
    std::printf("%.3f %u %u\n", seconds, done->imagesUploaded, done->videosUploaded);
    return 0;
}
