/*
 * Runs the household sync and turns its outcome into command replies, events and follow-up work.
 * The paths that sync share one shape: take the database lock in an inner scope, keep the outcome
 * in a local declared outside it, release the lock, then announce. Events, alert passes and
 * background refreshes therefore run without the lock. When the app state or the lock is
 * unavailable, commands answer DB_UNAVAILABLE and the tick simply returns.
 */
#include "household/household.h"

#include "household/folder.h"
#include "i18n/texts.h"
#include "kernel/threads.h"
#include "lib/utf8.h"
#include "notify/alerts.h"
#include "system/identity.h"

namespace kelvor {

void emit_data_changed(App& app, const SyncResult& result) {
    if (!app.ports.events) return;
    try {
        app.ports.events->emit("data-changed", sync_result_json(result));
    } catch (...) {
    }
}

namespace {

MachinePort& machine_of(App& app) {
    // Built once, on first use without a machine port, and kept for the life of the process, so
    // the returned reference stays valid.
    static LinuxMachine* fallback = new LinuxMachine();
    return app.ports.machine ? *app.ports.machine : *fallback;
}

// A sync under a lock the caller already holds. When a failure came after the merge committed, what
// arrived is still announced (after the unlock) before the failure is reported.
std::expected<SyncResult, SyncFailure> locked_sync(App& app, sqlite3* db) {
    try {
        return household_sync(db, machine_of(app));
    } catch (const std::exception& error) {
        // An exception carries no merge result, so the failure gets an empty one beside the error
        // text.
        return std::unexpected(SyncFailure{error.what(), {}});
    }
}

void announce_merge_of_failure(App& app, const SyncFailure& failure) {
    if (!failure.merged.changed()) return;
    emit_data_changed(app, failure.merged);
    (void)alert_pass(app);
}

// Takes the lock itself, which is why choose_folder calls it after its own guard has gone out of
// scope.
Reply status_reply(App& app) {
    if (!app.state) return std::unexpected(DB_UNAVAILABLE);
    auto guard = lock_database(*app.state);
    if (!guard) return std::unexpected(DB_UNAVAILABLE);
    return household_status_json(read_household_status(guard->db(), machine_of(app)));
}

Reply choose_folder(App& app) {
    // The dialog is awaited without the database lock.
    std::optional<std::filesystem::path> chosen;
    if (app.ports.folder_picker) chosen = app.ports.folder_picker->pick_folder(translate(FOLDER_DIALOG_TITLE));
    // A closed dialog and a missing picker both end here, before any setting is touched.
    if (!chosen) return std::unexpected(CANCELLED);
    const std::string folder = utf8_sanitized(chosen->string());

    if (!app.state) return std::unexpected(DB_UNAVAILABLE);
    std::expected<SyncResult, SyncFailure> synced;
    {
        auto guard = lock_database(*app.state);
        if (!guard) return std::unexpected(DB_UNAVAILABLE);
        // The folder is stored before the sync and under the same lock, so no other lock holder
        // can come between the two. If the sync then fails, the stored choice is not undone here.
        if (auto set = set_household_folder(guard->db(), machine_of(app), folder); !set) return std::unexpected(set.error());
        synced = locked_sync(app, guard->db());
    }
    if (!synced) {
        announce_merge_of_failure(app, synced.error());
        return std::unexpected(synced.error().text);
    }
    if (synced->changed()) emit_data_changed(app, *synced);
    // Runs even when the first sync changed nothing, unlike in sync_now.
    start_background_refresh(app);
    return status_reply(app);
}

Reply leave_folder(App& app) {
    if (!app.state) return std::unexpected(DB_UNAVAILABLE);
    auto guard = lock_database(*app.state);
    if (!guard) return std::unexpected(DB_UNAVAILABLE);
    // nullopt clears the folder. No sync runs, and the status below is read under the same guard,
    // so it reflects the change.
    if (auto left = set_household_folder(guard->db(), machine_of(app), std::nullopt); !left) {
        return std::unexpected(left.error());
    }
    return household_status_json(read_household_status(guard->db(), machine_of(app)));
}

Reply sync_now(App& app) {
    if (!app.state) return std::unexpected(DB_UNAVAILABLE);
    std::expected<SyncResult, SyncFailure> synced;
    {
        auto guard = lock_database(*app.state);
        if (!guard) return std::unexpected(DB_UNAVAILABLE);
        synced = locked_sync(app, guard->db());
    }
    if (!synced) {
        announce_merge_of_failure(app, synced.error());
        return std::unexpected(synced.error().text);
    }
    if (synced->changed()) {
        emit_data_changed(app, *synced);
        start_background_refresh(app);
    }
    return sync_result_json(*synced);
}

CommandSpec command(const char* name, Runs runs, Reply (*work)(App&)) {
    // The planning step ignores its arguments and does no work; it only hands `work` on as the
    // plan's `after`.
    return {name, runs, [work](App&, const Args&) {
                Plan plan;
                // Each takes the lock itself: the sync's outcome decides what follows the unlock.
                plan.after = [work](App& app, Json) { return work(app); };
                return plan;
            }};
}

}  // namespace

void household_tick(App& app) {
    if (!app.state) return;
    std::expected<SyncResult, SyncFailure> synced;
    {
        auto guard = lock_database(*app.state);
        if (!guard) return;
        synced = locked_sync(app, guard->db());
    }
    if (!synced) {
        announce_merge_of_failure(app, synced.error());
        return;
    }
    if (synced->changed()) {
        emit_data_changed(app, *synced);
        (void)alert_pass(app);
    }
}

void register_household_commands(CommandTable& table) {
    // This command waits for the folder dialog, and it alone is registered as Runs::Task.
    table.push_back(command("household_choose", Runs::Task, choose_folder));
    table.push_back(command("household_status", Runs::Call, status_reply));
    table.push_back(command("household_leave", Runs::Call, leave_folder));
    table.push_back(command("household_sync_now", Runs::Call, sync_now));
}

}  // namespace kelvor
