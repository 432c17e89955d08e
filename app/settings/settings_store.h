// settings.json on disk: the start-up load and the synchronous writes.
//
// Settings are written whole and synchronously (no debounced writer), under the settings lock,
// so two writes of settings.json never overlap.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "corvane/result.h"
#include "settings/app_settings.h"

namespace corvane::app {

inline constexpr const char* kSettingsFileName = "settings.json";

// Where settings.json lives: always the configuration folder; in portable mode also the data root.
struct SettingsLocations {
    std::filesystem::path config_dir;
    std::filesystem::path data_root;
    bool portable = false;
};

// Answers whether the credential store holds a non-blank secret for an entry. Only called when
// consent is accepted.
using SecretPresence = std::function<bool(std::string_view entry)>;

struct SettingsLoadReport {
    AppSettings settings;
    // The settings.json that was found but refused: unreadable, not a regular file (a link is
    // followed to a regular file only), larger than its cap, or malformed.
    std::optional<std::filesystem::path> rejected_file;
    // Where the refused file was moved ("settings.json.invalid-<ms>" beside it). When the move
    // failed, the first write over the refused file moves it first.
    std::optional<std::filesystem::path> kept_aside;
    bool wrote_back = false;
};

// Start-up load, called once by init_app_state before the state is shared: picks the data root's
// settings.json when it is a regular file, else the configuration folder's; reads it strictly;
// merges missing default hotkeys; settles the two explicit flags; writes the file back where
// needed; then sets the hasSecret flags (false without consent). Never fails: a missing file
// gives the defaults; so does a refused one, which is moved aside first.
SettingsLoadReport load_settings_at_startup(const SettingsLocations& where, bool consent_accepted,
                                            const SecretPresence& secret_present);

// Appends the default bindings whose action has no binding (disabled, with the conflict text, when
// an enabled binding already holds the shortcut). Returns whether anything was appended.
bool merge_default_hotkeys(std::vector<HotkeyBinding>& hotkeys);

// Writes the file form atomically. When `path` is a settings.json refused at start and still in
// place, it is first moved to "settings.json.invalid-<ms>" beside it (once); the kept path is
// appended to `kept_copies` so the caller can tell the user.
Status write_settings_file(const std::filesystem::path& path, const AppSettings& settings,
                           std::vector<std::filesystem::path>* kept_copies = nullptr);

// Writes settings.json in the data root first when it is another folder in portable mode (the copy
// start-up reads), then the configuration folder's. Both writes are attempted; the first failure
// is returned.
Status persist_settings_to(const SettingsLocations& where, const AppSettings& settings,
                           std::vector<std::filesystem::path>* kept_copies = nullptr);

// Marks a settings.json refused at start so that the first write over it keeps a copy.
void remember_rejected_settings_file(const std::filesystem::path& path);

}  // namespace corvane::app
