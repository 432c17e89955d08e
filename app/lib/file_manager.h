// Showing files and folders in the desktop's file manager: org.freedesktop.FileManager1 over the
// session bus, else the default handler of the folder's file:// URI. Neither goes through a shell.
// Blocks for at most a few seconds on the bus; call from a worker thread.
#pragma once

#include <filesystem>

#include "corvane/result.h"

namespace corvane::app {

// ShowFolders: the folder opened.
Status show_folder_in_file_manager(const std::filesystem::path& folder);

// ShowItems: the file's folder opened with the file selected; without the interface, the file's
// folder opened. The error is the platform's text, for the caller to prefix.
Status show_item_in_file_manager(const std::filesystem::path& file);

}  // namespace corvane::app
