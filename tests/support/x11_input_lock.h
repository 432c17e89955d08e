// Keyboard, pointer and what the monitors show are one per X server: a test that injects input,
// opens a menu (which grabs both), grabs keys or paints the desktop must not overlap another such
// test of the same test world. Such tests hold this lock, a file lock in the world's runtime
// folder, for as long as they touch the desktop.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class X11InputLock {
public:
    X11InputLock() {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string path = std::string(runtime ? runtime : "/tmp") + "/corvane-test-x11-input.lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~X11InputLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    X11InputLock(const X11InputLock&) = delete;
    X11InputLock& operator=(const X11InputLock&) = delete;

private:
    int m_fd = -1;
};
