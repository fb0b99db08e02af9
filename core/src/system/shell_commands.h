#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "kernel/commands.h"

namespace kelvor {

// The folder exports are written to: Downloads, else Documents, else home; created when missing.
std::expected<std::filesystem::path, std::string> choose_export_folder(const App& app);
// The same folder without creating it; empty when no folder is known.
std::filesystem::path export_folder_path(const Paths& paths);

// "app_info", "device_info", "open_file".
void register_shell_commands(CommandTable& table);

}  // namespace kelvor
