#pragma once
// The deadline record: how a row of "deadlines" is read, and the JSON forms of the record and of its
// two JSON columns (reminders, checklist).
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "lib/json.h"

namespace kelvor {

// One checklist step.
struct Step {
    std::string text;
    bool done = false;
    bool operator==(const Step&) const = default;
};

struct Deadline {
    int64_t id = 0;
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
    bool has_photo = false;
    std::string uid;
    std::vector<Step> checklist;
    int64_t attachments = 0;
    std::string status;
    std::optional<std::string> completed_at;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> end_date;
    std::optional<std::string> theme;
    std::optional<int64_t> repeat_weeks;
};

// The reader's fallback for a reminders text that cannot be read (also the column's SQL default).
inline const std::vector<int64_t> DEFAULT_REMINDERS = {30, 7, 1, 0};

// The reminders column as the record reader reads it: a text that cannot be read gives DEFAULT_REMINDERS.
std::vector<int64_t> read_reminders_column(std::string_view text);

// The select list of every query that builds a Deadline; read by position 0 to 22.
// clang-format off
inline constexpr const char* DEADLINE_COLUMNS = "id, kind, title, category, due_date, start_date, recurrence_months, reminders, hint, notes, amount, photo IS NOT NULL, status, completed_at, created_at, updated_at, due_time, uid, checklist, (SELECT COUNT(*) FROM attachments a WHERE a.deadline_id = deadlines.id), end_date, theme, repeat_weeks";
// clang-format on

// Builds a Deadline from the current row of a statement selecting DEADLINE_COLUMNS; a column holding a
// value of another storage type fails the row.
std::expected<Deadline, std::string> read_deadline_row(const Statement& stmt);

// Active deadlines by due date.
std::expected<std::vector<Deadline>, std::string> list_active_deadlines(sqlite3* db);
// Every deadline: active ones first, each group by due date.
std::expected<std::vector<Deadline>, std::string> list_all_deadlines(sqlite3* db);
// The same rows in the same order, each handed over as soon as it is read (no list is kept).
std::expected<void, std::string> for_each_deadline(sqlite3* db, const std::function<void(Deadline&&)>& take);
// The deadlines matching a fixed condition of the store's own ("status = 'active' ORDER BY …"); never
// built from outside input.
std::expected<std::vector<Deadline>, std::string> list_deadlines_where(sqlite3* db, std::string_view condition);
// One deadline; every failure reads "Échéance introuvable".
std::expected<Deadline, std::string> load_deadline(sqlite3* db, int64_t id, StatementCache* cache = nullptr);

inline constexpr const char* DEADLINE_NOT_FOUND = "Échéance introuvable";

// The JSON object of a Deadline, keys in the record's order.
Json deadline_json(const Deadline& deadline);
Json deadline_json(Deadline&& deadline);
// The same as compact text, appended to out.
void write_deadline_json(const Deadline& deadline, std::string& out);

// One key of the compact object with its value ("reminders":[...] and so on), appended to out.
void write_reminders_field_compact(const std::vector<int64_t>& reminders, std::string& out);
void write_amount_field_compact(const std::optional<double>& amount, std::string& out);
void write_checklist_field_compact(const std::vector<Step>& steps, std::string& out);

// [{"text":…,"done":…},…]
Json steps_json(const std::vector<Step>& steps);
void write_steps_json(const std::vector<Step>& steps, std::string& out);
void write_step_json(const Step& step, std::string& out);

// The reminders column text: "[30,7,1,0]"; write_reminders appends it to `out`.
std::string encode_reminders(const std::vector<int64_t>& reminders);
void write_reminders(const std::vector<int64_t>& reminders, std::string& out);
// The checklist column text, or nullopt (NULL) for an empty list.
std::optional<std::string> encode_checklist(const std::vector<Step>& steps);

// The steps of a checklist column; NULL or unreadable text gives an empty list.
std::vector<Step> read_checklist_column(const std::optional<std::string>& text);
// Reads a whole text as a list of steps (white space allowed around it).
std::expected<std::vector<Step>, std::string> parse_steps_json(std::string_view text);
// Reads an already parsed JSON value as a list of steps: an array whose elements are objects with
// "text" (string, required) and "done" (boolean, false when absent), other keys ignored, or two-element
// arrays [text, done].
std::expected<std::vector<Step>, std::string> steps_from_json(const Json& value);

}  // namespace kelvor
