#include "settings/updater_config.h"

#include <mutex>

namespace corvane::app {
namespace {

std::mutex g_mutex;
UpdaterConfig g_config;

}  // namespace

UpdaterConfig updater_config() {
    std::lock_guard lock(g_mutex);
    return g_config;
}

void set_updater_config(UpdaterConfig config) {
    std::lock_guard lock(g_mutex);
    g_config = std::move(config);
}

}  // namespace corvane::app
