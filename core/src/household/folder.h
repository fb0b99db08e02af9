#pragma once
// The household folder: choosing it (with a write probe), leaving it, and the status shown on the
// settings page.
#include <sqlite3.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "platform/ports.h"

namespace kelvor {

inline constexpr const char* PROBE_FILE = ".kelvor-test";
inline constexpr const char* FOLDER_NOT_FOUND = "Ce dossier est introuvable";
inline constexpr const char* FOLDER_NOT_WRITABLE = "Kelvor ne peut pas écrire dans ce dossier";

struct HouseholdStatus {
    std::optional<std::string> folder;
    std::string device_name;
    std::vector<std::string> members;
    std::optional<std::string> last_sync;
    bool operator==(const HouseholdStatus&) const = default;
};

// The setting "household_dir" when it names an existing folder (links followed).
std::optional<std::filesystem::path> read_household_folder(sqlite3* db);

// Chooses the folder (nullopt: leaves the household).
std::expected<void, std::string> set_household_folder(sqlite3* db, MachinePort& machine,
                                                      const std::optional<std::string>& folder);

HouseholdStatus read_household_status(sqlite3* db, MachinePort& machine);

// {"folder":…,"deviceName":…,"members":[…],"lastSync":…}
Json household_status_json(const HouseholdStatus& status);
std::string serialize_household_status(const HouseholdStatus& status);

}  // namespace kelvor
