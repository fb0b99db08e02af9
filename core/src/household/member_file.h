#pragma once
// The member file: one JSON file per computer in the household folder, carrying every deadline that
// has a uid, every tombstone and the agenda themes. Its text is exact (key order, two-space pretty
// form, numbers) so that every installation writes and reads it the same way.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/deadline.h"
#include "db/sqlite.h"
#include "lib/json.h"
#include "platform/ports.h"

namespace kelvor {

inline constexpr const char* MEMBER_APP = "kelvor-foyer";

struct Item {
    std::string uid;
    std::string kind;
    std::string title;
    std::string category;
    std::string due_date;
    std::optional<std::string> due_time;
    std::optional<std::string> start_date;
    std::optional<int64_t> recurrence_months;
    std::vector<int64_t> reminders;
    std::optional<std::string> hint;
    std::optional<std::string> notes;
    std::optional<double> amount;
    std::string status;
    std::optional<std::string> completed_at;
    std::vector<Step> checklist;
    std::string updated_at;
    std::optional<std::string> end_date;
    std::optional<std::string> theme;
    std::optional<int64_t> repeat_weeks;
    bool operator==(const Item&) const = default;
};

struct Tomb {
    std::string uid;
    std::string deleted_at;
    bool operator==(const Tomb&) const = default;
};

struct FileContent {
    std::string app;
    uint32_t version = 1;
    std::string device;
    std::string device_name;
    std::string exported_at;
    std::vector<Item> deadlines;
    std::vector<Tomb> tombstones;
    std::vector<Json> themes;
};

// This computer's member file in the folder: "kelvor-" + device id + ".json".
std::filesystem::path member_file_path(const std::filesystem::path& folder, MachinePort& machine);

// The temporary file next to a member file: the extension "json.tmp" in place of "json".
std::filesystem::path member_temp_path(const std::filesystem::path& member_file);

// The columns of the export, in the order read_export_item reads them.
inline constexpr const char* EXPORT_QUERY =
    "SELECT uid, kind, title, category, due_date, due_time, start_date, recurrence_months, reminders, hint, "
    "notes, amount, status, completed_at, checklist, updated_at, end_date, theme, repeat_weeks FROM deadlines "
    "WHERE uid IS NOT NULL ORDER BY uid";

// One row of EXPORT_QUERY as an Item; fails when a required text column is not text or a number
// column holds something else.
std::expected<Item, std::string> read_export_item(const Statement& row);

// household_hash of the export as it stands in the database (the items, read_tombstones, read_themes),
// without keeping the items; fails as export_items and read_tombstones do.
std::expected<std::string, std::string> export_digest(sqlite3* db);

// Every deadline with a uid, in uid order.
std::expected<std::vector<Item>, std::string> export_items(sqlite3* db);
// Every tombstone, in uid order.
std::expected<std::vector<Tomb>, std::string> read_tombstones(sqlite3* db);

// The largest "themes" setting the store reads back, and so the largest theme list a member file may
// bring (measured as the compact text the store would hold).
inline constexpr size_t THEMES_MAX_BYTES = 16u << 20;
inline constexpr const char* THEMES_UNREADABLE = "Thèmes de l’agenda illisibles : synchronisation du foyer arrêtée";

// The setting "themes" as a JSON array; absent is the empty list. Stored themes that cannot be read (not
// one JSON array, trailing text, too large, a database error) fail with THEMES_UNREADABLE or the
// database's text: they are never taken for no themes.
std::expected<std::vector<Json>, std::string> read_themes(sqlite3* db);
// The same rule on a text: nullopt when it is not one JSON array within THEMES_MAX_BYTES.
std::optional<std::vector<Json>> parse_themes(std::string_view text);
// The size of the compact text of a theme list, as the store writes it.
size_t themes_text_size(const std::vector<Json>& themes);

// The pretty text of a member file (two spaces, no final line feed).
std::string write_member_file(const FileContent& content);

// The file's content, or nullopt when it is unreadable (a theme list larger than the store can hold
// included).
std::optional<FileContent> parse_member_file(std::string_view text);

// Compact arrays, the same keys, order and values as in the file, without any white space.
std::string write_items_compact(const std::vector<Item>& items);
std::string write_tombs_compact(const std::vector<Tomb>& tombs);
// Compact JSON with object keys in ascending byte order at every level (themes).
std::string write_sorted_compact(const Json& value);

// "[" items "," tombstones "," themes "]".
std::string export_text(const std::vector<Item>& items, const std::vector<Tomb>& tombs, const std::vector<Json>& themes);

// Lower-case hexadecimal SHA-256 of the export text.
std::string household_hash(const std::vector<Item>& items, const std::vector<Tomb>& tombs,
                           const std::vector<Json>& themes);

// A finite double in the shortest form that reads back to the same value: "12.0", "0.1", "1e21",
// "1.5e-7" (non-finite values are written null).
std::string format_json_double(double value);

}  // namespace kelvor
