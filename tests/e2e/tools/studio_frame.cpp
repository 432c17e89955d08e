// The export's own picture of one moment: the studio renderer's 720p frame of a project at a
// source time, the way the export draws it (the probed frame size, no stamps), as a PNG.
//
//   corvane-e2e-studio-frame <video> <project.json> <time ms> <out.png>
//
// Prints the layout as JSON on success; exits 1 with the reason on standard error otherwise.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "corvane/json.h"
#include "corvane/media/frames_at.h"
#include "corvane/media/video_decoder.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/image_codec.h"
#include "corvane/studio_render.h"
#include "corvane/video_studio.h"

namespace {

int failed(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    if (argc != 5) return failed("usage: corvane-e2e-studio-frame <video> <project.json> <time ms> <out.png>");
    const std::filesystem::path video = argv[1];
    const std::uint64_t t = std::strtoull(argv[3], nullptr, 10);
    auto text = platform::read_file(argv[2]);
    if (!text) return failed("project unreadable: " + text.error());
    auto project = parse_studio_project(std::string_view(*text));
    if (!project) return failed("not a project: " + project.error());
    auto probe = media::probe_video_file(video);
    if (!probe) return failed(media::format_media_error(probe.error()));
    if (probe->width >= 16 && probe->height >= 16) {
        project->sourceWidth = probe->width;
        project->sourceHeight = probe->height;
    }
    auto frame = media::decode_frame_at(video, t, 0);
    if (!frame) return failed(media::format_media_error(frame.error()));

    const StudioRenderContext ctx = layout_studio_canvas(*project, "720p", {});
    RgbaFrame out{ctx.canvas_width, ctx.canvas_height, std::vector<std::uint8_t>(std::size_t(ctx.canvas_width) * ctx.canvas_height * 4)};
    render_studio_frame(ctx, frame->pixels, frame->width, frame->height, t, out.pixels);
    auto png = platform::encode_png_fast(out);
    if (!png) return failed("png: " + png.error().text());
    const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
    if (auto written = platform::write_file_atomically(argv[4], bytes, platform::FileAccess::UserDefault); !written)
        return failed("write: " + written.error());
    const Json layout = {{"canvasWidth", ctx.canvas_width}, {"canvasHeight", ctx.canvas_height}, {"videoX", ctx.video_x},
                         {"videoY", ctx.video_y},           {"videoWidth", ctx.video_width},     {"videoHeight", ctx.video_height}};
    std::printf("%s\n", layout.dump().c_str());
    return 0;
}
