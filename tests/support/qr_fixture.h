// QR codes drawn by the qrencode program (an encoder independent of the scanner under test) into
// RGBA pictures: each code is read from qrencode's text output and painted black on white, a few
// pixels per module, so tests can put several codes side by side in one picture.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace corvane::testing {

struct QrPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    QrPicture(std::uint32_t w, std::uint32_t h) : width(w), height(h), rgba(std::size_t(w) * h * 4, 255) {}

    void set(std::uint32_t x, std::uint32_t y, std::uint8_t value) {
        std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
        p[0] = p[1] = p[2] = value;
    }
};

// The module rows of the code for `payload` ('#' dark, ' ' light), quiet zone included. The
// payload goes to qrencode as an argument, so any byte but NUL reaches it unchanged.
inline std::vector<std::string> qrencode_modules(const std::string& payload) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string arg0 = "qrencode", t = "-t", ascii = "ASCII", m = "-m", margin = "4", o = "-o", dash = "-", end = "--";
    std::string data = payload;
    char* argv[] = {arg0.data(), t.data(), ascii.data(), m.data(), margin.data(), o.data(), dash.data(),
                    end.data(), data.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "qrencode", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("qrencode failed for: " + payload);
    // Each module is two characters wide in the text form.
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string row;
        for (std::size_t i = start; i + 1 < nl; i += 2) row.push_back(text[i] == '#' ? '#' : ' ');
        if (!row.empty()) rows.push_back(std::move(row));
        start = nl + 1;
    }
    return rows;
}

// Paints the code for `payload` with its top-left corner at (left, top), `scale` pixels per module.
inline void paint_qr(QrPicture& picture, const std::string& payload, std::uint32_t left, std::uint32_t top,
                     std::uint32_t scale = 4) {
    const auto rows = qrencode_modules(payload);
    for (std::size_t my = 0; my < rows.size(); ++my)
        for (std::size_t mx = 0; mx < rows[my].size(); ++mx)
            for (std::uint32_t dy = 0; dy < scale; ++dy)
                for (std::uint32_t dx = 0; dx < scale; ++dx) {
                    const std::uint32_t x = left + std::uint32_t(mx) * scale + dx;
                    const std::uint32_t y = top + std::uint32_t(my) * scale + dy;
                    if (x < picture.width && y < picture.height) picture.set(x, y, rows[my][mx] == '#' ? 0 : 255);
                }
}

// One picture with the codes for `payloads` in a row, each in a cell of `cell` pixels.
inline QrPicture qr_row(const std::vector<std::string>& payloads, std::uint32_t cell = 320, std::uint32_t scale = 4) {
    QrPicture picture(std::uint32_t(std::max<std::size_t>(payloads.size(), 1)) * cell, cell);
    for (std::size_t i = 0; i < payloads.size(); ++i) paint_qr(picture, payloads[i], std::uint32_t(i) * cell + 8, 8, scale);
    return picture;
}

}  // namespace corvane::testing
