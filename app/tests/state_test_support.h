// A private HOME and data folders per test, so state tests never touch the user's files.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "corvane/platform/atomic_file.h"

namespace corvane::app::testing {

// Makes sure the variables TempHome sets already exist. Call it before a test starts a GTK or
// WebKit thread: a later TempHome then only replaces their values, where adding a variable moves
// the environment array and a thread reading it at that moment reads freed memory.
// XDG_CONFIG_HOME gets the value it defaults to.
inline void name_home_variables() {
    if (!getenv("HOME")) setenv("HOME", "/", 1);
    if (!getenv("XDG_CONFIG_HOME")) setenv("XDG_CONFIG_HOME", (std::string(getenv("HOME")) + "/.config").c_str(), 1);
}

struct TempHome {
    std::filesystem::path root;
    std::filesystem::path config;
    std::filesystem::path data;
    TempHome() {
        char tmpl[] = "/tmp/corvane-state-XXXXXX";
        root = mkdtemp(tmpl);
        config = root / "config" / "com.corvane.corvane.desktop";
        data = root / "data";
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    void write(const std::filesystem::path& file, const std::string& text) const { write_to(file, text); }
    static void write_to(const std::filesystem::path& file, const std::string& text) {
        (void)platform::write_file_atomically(file, text);
    }
};

}  // namespace corvane::app::testing
