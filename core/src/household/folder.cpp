/*
 * Keeps the choice of household folder in the settings table and builds the displayed status from
 * it. Readers go through read_household_folder, which treats a path that no longer leads to a
 * directory as no folder while leaving the setting in place. Choosing a folder proves it writable
 * before storing it; leaving removes this machine's member file and then the related settings.
 */
#include "household/folder.h"

#include <unistd.h>

#include "db/settings.h"
#include "db/sqlite.h"
#include "household/folder_io.h"
#include "household/member_file.h"
#include "lib/utf8.h"
#include "system/identity.h"

namespace kelvor {

std::optional<std::filesystem::path> read_household_folder(sqlite3* db) {
    auto text = read_setting(db, "household_dir");
    if (!text || text->empty()) return std::nullopt;
    std::filesystem::path folder(*text);
    std::error_code ec;
    // The error_code form returns false for an unreachable path where the other form would throw.
    if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

namespace {
// Best effort: a failed delete is not reported, and a missing key is no error.
void delete_setting(sqlite3* db, const char* key) {
    auto stmt = Statement::prepare(db, "DELETE FROM settings WHERE key = ?1");
    if (!stmt) return;
    stmt->bind(1, key);
    (void)stmt->run();
}
}  // namespace

std::expected<void, std::string> set_household_folder(sqlite3* db, MachinePort& machine,
                                                      const std::optional<std::string>& folder) {
    if (!folder) {
        // Must come before the settings are deleted, because the member file's path is built from
        // household_dir. If the folder is currently absent, the file is skipped and the settings
        // are still cleared.
        if (auto current = read_household_folder(db)) {
            (void)::unlink(member_file_path(*current, machine).c_str());
        }
        for (const char* key : {"household_dir", "household_hash", "household_last_sync", "household_members"}) {
            delete_setting(db, key);
        }
        return {};
    }
    std::error_code ec;
    const std::filesystem::path path(*folder);
    if (folder->empty() || !std::filesystem::is_directory(path, ec)) return std::unexpected(FOLDER_NOT_FOUND);
    const auto probe = path / PROBE_FILE;
    // Actually writing and syncing a file also catches read-only mounts and full disks, which
    // permission bits would not show.
    if (!create_file_exclusive(probe, "ok")) return std::unexpected(FOLDER_NOT_WRITABLE);
    (void)::unlink(probe.c_str());
    if (auto stored = store_setting(db, "household_dir", *folder); !stored) return std::unexpected(stored.error());
    // Runs only once the new path is stored, and even when the same folder is chosen again.
    delete_setting(db, "household_hash");
    return {};
}

HouseholdStatus read_household_status(sqlite3* db, MachinePort& machine) {
    HouseholdStatus status;
    // Linux paths may hold any bytes, while JSON text must be valid UTF-8.
    if (auto folder = read_household_folder(db)) status.folder = utf8_sanitized(folder->string());
    status.device_name = machine.host_name();
    if (auto members = read_setting(db, "household_members")) {
        // The stored list is bounded to 1 << 20 = 1,048,576 bytes and accepted whole or not at
        // all: ["a", 3] yields no members, not one.
        auto parsed = read_json(*members, JsonLimits{.max_depth = 4, .max_bytes = 1 << 20});
        if (parsed && parsed->is_array() &&
            std::all_of(parsed->begin(), parsed->end(), [](const Json& v) { return v.is_string(); })) {
            for (const auto& name : *parsed) status.members.push_back(name.get<std::string>());
        }
    }
    status.last_sync = read_setting(db, "household_last_sync");
    return status;
}

Json household_status_json(const HouseholdStatus& status) {
    // An explicit array makes an empty household serialize as [] instead of null.
    Json members = Json::array();
    for (const auto& name : status.members) members.push_back(name);
    return Json{{"folder", status.folder ? Json(*status.folder) : Json(nullptr)},
                {"deviceName", status.device_name},
                {"members", members},
                {"lastSync", status.last_sync ? Json(*status.last_sync) : Json(nullptr)}};
}

std::string serialize_household_status(const HouseholdStatus& status) { return to_text(household_status_json(status)); }

}  // namespace kelvor
