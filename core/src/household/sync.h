#pragma once
// The household sync: merges the other computers' member files into this database (deletions, newer
// edits, new agenda themes) in one transaction, then rewrites this computer's member file when its
// content changed. The caller holds the database lock for the whole call; the sync emits nothing.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ports.h"

namespace kelvor {

struct SyncResult {
    uint64_t added = 0;
    uint64_t updated = 0;
    uint64_t deleted = 0;
    std::vector<std::string> members;
    bool changed() const { return added + updated + deleted > 0; }
    bool operator==(const SyncResult&) const = default;
};

// A failed sync. When the failure came after the merge was committed, `merged` holds what the merge
// changed, so that the caller can still tell the interface and the reminders.
struct SyncFailure {
    std::string text;
    SyncResult merged;
};

inline constexpr size_t MAX_THEMES = 60;

// {"added":…,"updated":…,"deleted":…,"members":[…]}
std::string serialize_sync_result(const SyncResult& result);
Json sync_result_json(const SyncResult& result);

// The candidate member files among a folder's entry names: valid UTF-8, "kelvor-…json", no "conflict",
// not this computer's own file; sorted by path.
std::vector<std::filesystem::path> member_files(const std::filesystem::path& folder, const std::vector<std::string>& names,
                                                const std::filesystem::path& own);

std::expected<SyncResult, SyncFailure> household_sync(sqlite3* db, MachinePort& machine);

}  // namespace kelvor
