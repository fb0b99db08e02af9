#pragma once
// Household sharing joined to the application: the tick that syncs in the background, the event that
// tells the interface, and the four household commands.
#include "household/sync.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"

namespace kelvor {

inline constexpr const char* CANCELLED = "CANCELLED";
inline constexpr const char* FOLDER_DIALOG_TITLE =
    "Dossier partagé du foyer (iCloud Drive, OneDrive, Dropbox, Google Drive…)";

// "data-changed" with the sync result; a failure to emit is ignored.
void emit_data_changed(App& app, const SyncResult& result);

// One background pass: sync under the lock, then (unlocked) the event and an alert pass when the sync
// changed deadlines. Reports nothing.
void household_tick(App& app);

// "household_choose", "household_status", "household_leave", "household_sync_now".
void register_household_commands(CommandTable& table);

}  // namespace kelvor
