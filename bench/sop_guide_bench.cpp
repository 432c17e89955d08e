// Operation guides of fifty 1920x1080 step screenshots: the time and peak memory of each writer,
// the long image beside ImageMagick (convert -resize 1280x -append) and the PDF beside img2pdf on
// the same PNG files. Each writer runs in a child process of its own, so that its peak resident
// size is its own. Goal: at most 2 s per format; memory well under fifty frames beyond the inputs.
//
// Usage: sop_guide_bench [steps]   (figures on standard output)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/sop_guide.h"
#include "corvane/platform/image_codec.h"

namespace fs = std::filesystem;
using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

// A screenshot-like picture: flat panels, text-like stripes and a gradient, different per step.
RgbaFrame step_picture(std::uint32_t n) {
    RgbaFrame f{1920, 1080, std::vector<std::uint8_t>(std::size_t(1920) * 1080 * 4)};
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
            std::uint8_t* p = f.at(x, y);
            const bool panel = (x / 240 + y / 135 + n) % 3 == 0;
            const bool text = (y % 18 < 2) && (x % 7 < 5) && (x / 300) % 2 == n % 2;
            p[0] = text ? 20 : panel ? 230 : std::uint8_t((x + n * 13) / 8);
            p[1] = text ? 20 : panel ? 235 : std::uint8_t(y / 5);
            p[2] = text ? 30 : panel ? 240 : std::uint8_t(128 + n);
            p[3] = 255;
        }
    return f;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs `work` in a child; its wall time (as the child measured it) and peak RSS in MiB.
void in_child(const std::string& name, const std::function<double()>& work) {
    int pipe_fd[2];
    if (::pipe(pipe_fd) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fd[0]);
        const double s = work();
        (void)!::write(pipe_fd[1], &s, sizeof s);
        ::_exit(0);
    }
    ::close(pipe_fd[1]);
    double s = -1;
    (void)!::read(pipe_fd[0], &s, sizeof s);
    ::close(pipe_fd[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    std::printf("%-28s %7.3f s   peak RSS %7.1f MiB\n", name.c_str(), s, double(usage.ru_maxrss) / 1024.0);
}

double run_shell(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t steps = argc > 1 ? std::uint32_t(std::atoi(argv[1])) : 50;
    const fs::path dir = fs::temp_directory_path() / ("corvane-sop-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::string> pngs;
    for (std::uint32_t n = 1; n <= steps; ++n) {
        const auto png = platform::encode_png_fast(step_picture(n));
        const fs::path file = dir / ("step_" + std::to_string(n) + ".png");
        std::FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(png->data(), 1, png->size(), out);
        std::fclose(out);
        pngs.push_back(file.string());
    }
    const double frames_mib = double(steps) * 1920 * 1080 * 4 / (1024.0 * 1024.0);
    std::printf("%u steps of 1920x1080; the decoded inputs alone take %.1f MiB\n", steps, frames_mib);

    // As the export does: every step PNG decoded once.
    auto materials = [&] {
        std::vector<app::GuideStepMaterial> m;
        for (std::uint32_t n = 1; n <= steps; ++n) m.push_back({"步骤", "", *platform::load_own_image_file(pngs[n - 1]), n});
        return m;
    };
    struct Writer {
        const char* name;
        std::function<Result<std::uint64_t>(const std::vector<app::GuideStepMaterial>&)> write;
    };
    const Writer writers[] = {
        {"html", [&](const auto& m) { return app::write_html_guide(m, "基准", "", "2026-01-01", dir / "g.html"); }},
        {"markdown", [&](const auto& m) { return app::write_markdown_guide_with_assets(m, "基准", "", "2026-01-01", dir / "g.md"); }},
        {"pdf", [&](const auto& m) { return app::write_pdf_guide(m, dir / "g.pdf"); }},
        {"long_image", [&](const auto& m) { return app::render_long_image_guide(m, dir / "g.png"); }},
    };
    in_child("inputs only (baseline)", [&] {
        const auto start = Clock::now();
        const auto m = materials();
        return seconds_since(start);
    });
    for (const auto& w : writers)
        in_child(std::string("corvane ") + w.name, [&] {
            const auto start = Clock::now();
            const auto m = materials();
            const auto written = w.write(m);
            const double s = seconds_since(start);
            if (!written) std::fprintf(stderr, "%s failed: %s\n", w.name, written.error().c_str());
            return s;
        });

    std::string files;
    for (const auto& p : pngs) files += " '" + p + "'";
    // Debian's ImageMagick policy stops at 16K pixels a side; the appended image is taller.
    {
        std::FILE* policy = std::fopen((dir / "policy.xml").c_str(), "w");
        std::fputs("<policymap><policy domain=\"resource\" name=\"width\" value=\"64KP\"/>"
                   "<policy domain=\"resource\" name=\"height\" value=\"64KP\"/>"
                   "<policy domain=\"resource\" name=\"area\" value=\"1GP\"/>"
                   "<policy domain=\"resource\" name=\"memory\" value=\"4GiB\"/></policymap>\n", policy);
        std::fclose(policy);
    }
    in_child("ImageMagick -resize -append", [&] {
        return run_shell("MAGICK_CONFIGURE_PATH='" + dir.string() + "' convert" + files + " -resize 1280x -append '" + (dir / "im.png").string() + "'");
    });
    in_child("img2pdf (A4)", [&] {
        return run_shell("img2pdf --pagesize A4" + files + " -o '" + (dir / "i2p.pdf").string() + "' 2>/dev/null");
    });
    std::printf("(every figure is a whole run from the PNG files, decoding included: the writers'\n"
                " with the decoding of the step PNGs, as the export runs them; peak RSS includes the decoded inputs)\n");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
