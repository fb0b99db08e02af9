#pragma once
// Erasing the household's data and preferences ("reset_all").
#include <sqlite3.h>

#include <array>
#include <expected>
#include <string>

namespace kelvor {

// The settings that survive a reset.
inline constexpr std::array<const char*, 1> RESET_KEEP_KEYS = {"autostart_initialized"};

// In one transaction: every deadline, attachment, tombstone, history entry and notice record, the
// identifier counters of deadlines, history and attachments, and every setting outside RESET_KEEP_KEYS.
// On failure the transaction is rolled back (everything stays as it was) and its text returned.
std::expected<void, std::string> erase_all_data(sqlite3* db);

// After the erase: VACUUM (its failure ignored), then the defaults "notifications" = "1" and
// "notify_hour" = "9"; the first failing default write is returned.
std::expected<void, std::string> compact_and_write_defaults(sqlite3* db);

}  // namespace kelvor
