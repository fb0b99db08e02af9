/*
 * Takes the process from bare arguments and paths to a running application, each step using what
 * the one before it made: the folder holds the database, the database supplies defaults and
 * language, and its connection then moves into the application state. A failure of the folder, the
 * database or the tray stops the sequence with an error text. Failed default writes and leftover
 * removals are ignored, so they never block a start.
 */
#include "wiring/startup.h"

#include <algorithm>
#include <system_error>

#include "db/backup.h"
#include "db/database.h"
#include "db/settings.h"
#include "i18n/language.h"
#include "lib/files.h"
#include "wiring/loops.h"
#include "notify/tray_menu.h"
#include "system/shell_commands.h"
#include "update/install.h"

namespace kelvor {

bool has_hidden_flag(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), HIDDEN_ARG) != args.end();
}

void write_settings_defaults(sqlite3* db, AutostartPort& autostart) {
    // The marker is stored even when enabling fails. Start at login is thus tried once, and a user
    // who switches it off later is not overruled at the next start.
    if (!read_setting(db, "autostart_initialized")) {
        (void)autostart.enable();
        (void)store_setting(db, "autostart_initialized", "1");
    }
    // Only a missing row counts: a stored "0" is a value and stays.
    if (!read_setting(db, "notifications")) (void)store_setting(db, "notifications", "1");
    if (!read_setting(db, "notify_hour")) (void)store_setting(db, "notify_hour", "9");
}

std::filesystem::path update_work_dir(const Paths& paths) { return paths.private_tmp / "kelvor-update"; }

void remove_update_leftovers(const std::filesystem::path& executable, const std::filesystem::path& private_tmp) {
    std::error_code ignored;
    // A bundle swapped by an update whose old copy could not be removed.
    if (!executable.empty()) {
        if (auto bundle = bundle_of_executable(executable)) {
            // Appending to the string names a sibling of the bundle; the path operator "/" would
            // name something inside it.
            auto old = bundle->string() + OLD_SUFFIX;
            std::filesystem::remove_all(old, ignored);
        }
    }
    // Without the check, an empty path would leave a relative "kelvor-update", removed from
    // whatever the current folder is. The name must match update_work_dir.
    if (!private_tmp.empty()) std::filesystem::remove_all(private_tmp / "kelvor-update", ignored);
}

std::expected<void, std::string> setup_core(App& app, bool start_loops) {
    // 1. Data folder.
    if (app.paths.data_dir.empty()) return std::unexpected("Dossier de données introuvable");
    std::error_code ec;
    std::filesystem::create_directories(app.paths.data_dir, ec);
    // A folder that already exists sets no error here.
    if (ec) return std::unexpected(ec.message());
    keep_folder_private(app.paths.data_dir);

    // 2. Database.
    auto connection = open_database(app.paths.data_dir);
    if (!connection) return std::unexpected(connection.error());

    // 3. Settings defaults (no lock exists yet: the connection is ours alone).
    write_settings_defaults(connection->get(), *app.ports.autostart);

    // 4. The core's language.
    set_language(read_setting(connection->get(), "lang").value_or(""));

    // 5. Application state; lives as long as the process.
    app.state = new AppState(std::move(*connection));

    // 7. Tray.
    if (app.ports.tray) {
        if (auto ok = app.ports.tray->create(build_tray_menu()); !ok) return std::unexpected(ok.error());
    }

    // 8. Window.
    if (!has_hidden_flag(app.args)) show_main_window(app);

    // 9. Update leftovers.
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the empty path skips the bundle step while the private folder is
    // still cleared.
    remove_update_leftovers(ec ? std::filesystem::path() : executable, app.paths.private_tmp);
    // Temporary files of backup exports that were killed half-way.
    if (auto exports = export_folder_path(app.paths); !exports.empty()) remove_backup_leftovers(exports);

    // 10. Background loops.
    if (start_loops) start_background_loops(app);
    return {};
}

}  // namespace kelvor
