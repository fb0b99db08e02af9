#pragma once
// Saving a deadline: the input record sent by the interface, its checks in a fixed order, and the write.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "db/deadline.h"
#include "lib/json.h"

namespace kelvor {

struct DeadlineInput {
    std::optional<int64_t> id;
    std::string kind;
    std::string title;
    std::string category;
    std::string due_date;
    std::optional<std::string> due_time;
    std::optional<std::vector<Step>> checklist;
    std::optional<std::string> start_date;
    std::optional<int64_t> recurrence_months;
    std::vector<int64_t> reminders;
    std::optional<std::string> hint;
    std::optional<std::string> notes;
    std::optional<double> amount;
    std::optional<std::string> photo;
    bool remove_photo = false;
    std::optional<std::string> end_date;
    std::optional<std::string> theme;
    std::optional<int64_t> repeat_weeks;
};

// Stored when the sent reminders leave nothing after filtering.
inline const std::vector<int64_t> DEFAULT_SAVE_REMINDERS = {7, 1, 0};

inline constexpr int64_t REMINDER_MAX_DAYS = 400;
inline constexpr int64_t EVENT_MAX_DAYS = 366;
inline constexpr int64_t REPEAT_MAX_WEEKS = 52;
inline constexpr size_t THEME_MAX_CHARS = 40;
inline constexpr size_t CHECKLIST_MAX_STEPS = 30;
inline constexpr size_t STEP_MAX_CHARS = 200;

// Reads the JSON object of a DeadlineInput: required keys present, every value of its JSON type,
// integers whole and within 64 bits; null counts as absent for the optional keys. The error text says
// which key is wrong.
std::expected<DeadlineInput, std::string> deserialize_deadline_input(const Json& value);
// Reads a list of steps.
std::expected<std::vector<Step>, std::string> deserialize_steps(const Json& value);

// Trims the steps, drops blank ones, cuts each to 200 characters and keeps the first 30; the checklist
// column text, or nullopt (NULL) when no step is left.
std::optional<std::string> normalize_checklist(const std::vector<Step>& steps);

// Checks, normalises and writes the input (a new row without id, a rewrite with one), then reads the
// stored deadline back. Nothing is written when a check fails, the photo included. A cache keeps its
// statements prepared across many saves.
std::expected<Deadline, std::string> upsert_deadline(sqlite3* db, const DeadlineInput& input,
                                                     StatementCache* cache = nullptr);

// The reply of the commands that answer a Deadline.
std::expected<Json, std::string> reply_deadline(std::expected<Deadline, std::string> deadline);

}  // namespace kelvor
