#pragma once
// The snapshot the interface draws every page from: all deadlines, the latest completions, every
// setting, today's date and the platform.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "lib/json.h"

namespace kelvor {

inline constexpr const char* SNAPSHOT_PLATFORM = "linux";

struct HistoryEntry {
    int64_t id = 0;
    std::optional<int64_t> deadline_id;
    std::string kind;
    std::string title;
    std::string category;
    std::string due_date;
    std::string done_at;
};

// Reads every row of a statement selecting id, deadline_id, kind, title, category, due_date, done_at.
std::expected<std::vector<HistoryEntry>, std::string> collect_history_rows(Statement& stmt);
// The 200 newest completions, newest first.
std::expected<std::vector<HistoryEntry>, std::string> recent_history(sqlite3* db);
// Every setting, key to value.
std::expected<std::map<std::string, std::string>, std::string> read_all_settings(sqlite3* db);

Json history_entry_json(const HistoryEntry& entry);

// The same entry as compact text, appended to out.
void write_history_entry_json(const HistoryEntry& entry, std::string& out);

// Rolls weekly items forward (its failure is ignored), then reads the whole snapshot as compact text.
std::expected<std::string, std::string> write_snapshot_json(sqlite3* db);
// The same text carried as a raw JSON value (see raw_json): the reply of "get_snapshot".
std::expected<Json, std::string> get_snapshot(sqlite3* db);

}  // namespace kelvor
