#pragma once
// Start-up shared by the desktop application and the headless driver: data folder, database, settings
// defaults, language, application state, tray, window, update leftovers and the background loops.
#include <expected>
#include <string>
#include <vector>

#include "kernel/app_state.h"

namespace kelvor {

inline constexpr const char* HIDDEN_ARG = "--hidden";

// True when any argument (the program path included) is exactly "--hidden".
bool has_hidden_flag(const std::vector<std::string>& args);

// Writes the defaults for absent keys; switches start at login on the first time.
void write_settings_defaults(sqlite3* db, AutostartPort& autostart);

// Removes the updater's leftovers: the old bundle "<bundle>.ancienne" beside the running bundle (when
// the executable lies in one) and the private "kelvor-update" folder.
void remove_update_leftovers(const std::filesystem::path& executable, const std::filesystem::path& private_tmp);

// The whole start-up sequence; the error text is fatal. With start_loops false the background loops are
// not started (the headless driver without --loops, tests).
std::expected<void, std::string> setup_core(App& app, bool start_loops);

// The updater's work folder inside the private temporary folder.
std::filesystem::path update_work_dir(const Paths& paths);

}  // namespace kelvor
