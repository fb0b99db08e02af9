#pragma once
// What happens to a saved deadline: completion (with monthly recurrence), reactivation, deletion with
// a tombstone for the household, replacing its checklist, and the weekly roll-forward.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/deadline.h"

namespace kelvor {

// Records the completion in the history and either closes the deadline or, when it recurs monthly,
// moves it to its first due date strictly after today with its steps unticked.
std::expected<Deadline, std::string> complete_deadline(sqlite3* db, int64_t id);

// Opens a done deadline again; its due date stays.
std::expected<Deadline, std::string> reactivate_deadline(sqlite3* db, int64_t id);

// Deletes the deadline with its documents and delivered reminders, leaving a tombstone of its uid.
// An id without a row is no error.
std::expected<void, std::string> delete_deadline(sqlite3* db, int64_t id);

// Replaces the checklist (normalised) and returns the deadline.
std::expected<Deadline, std::string> set_checklist(sqlite3* db, int64_t id, const std::vector<Step>& steps);

// Moves every active weekly repeated item whose last day is past to its next occurrence.
std::expected<void, std::string> roll_forward_recurring(sqlite3* db);

// The same steps, all unticked.
std::vector<Step> reset_checklist_steps(const std::vector<Step>& steps);

}  // namespace kelvor
