// The tools on the studio's video: covers, the raw copy, GIFs of its start or of a segment, key
// frames for step guides (video_tools_frames.cpp), transcoding by profile and trimming with a
// speed change (video_transcode.cpp).
//
// Threads: the handlers run on the worker pool; the session and settings locks are taken only to
// copy, and all file and media work runs on the blocking pool with no lock held.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include "corvane/result.h"
#include "lib/command.h"
#include "settings/app_settings.h"

namespace corvane::app {

struct AppState;

std::vector<CommandSpec> video_frame_commands();
std::vector<CommandSpec> video_transcode_commands();

// A target path trimmed; one that is blank counts as none.
std::optional<std::string> trimmed_target_path(const std::optional<std::string>& target);

// How a key frame's PNG reaches its file; the command uses the plain file write. A test hands in
// one that fails part-way to see what the steps before it leave.
using KeyFrameWriter = std::function<Status(const std::filesystem::path&, std::string_view bytes)>;
Status write_key_frame_file(const std::filesystem::path& path, std::string_view bytes);

// The body of extract_video_sop_frames with the writer given.
CommandResult extract_video_sop_frames_with(AppState& state, const CommandArgs& args, KeyFrameWriter writer);

}  // namespace corvane::app
