/*
 * Carries out the state changes of a saved deadline as SQL writes. The functions that return a
 * Deadline read the row again after writing, so the caller gets what is stored, and an id without
 * a row comes back as the failure of load_deadline. Completion moves a monthly item one or more
 * periods on, while the roll-forward moves weekly items whose last day has passed. Both untick the
 * checklist for the new occurrence.
 */
#include "db/lifecycle.h"

#include <fmt/format.h>

#include "db/row_reader.h"
#include "db/save.h"
#include "db/settings.h"
#include "db/sqlite.h"

namespace kelvor {
namespace {
using Fail = std::unexpected<std::string>;
}  // namespace

// Works on a copy, so the caller's steps keep their ticks; texts and order stay the same.
std::vector<Step> reset_checklist_steps(const std::vector<Step>& steps) {
    std::vector<Step> reset = steps;
    for (auto& step : reset) step.done = false;
    return reset;
}

std::expected<Deadline, std::string> complete_deadline(sqlite3* db, int64_t id) {
    // Loaded before any write: an unknown id ends the call here, and these values feed both the
    // history row and the date calculation.
    auto deadline = load_deadline(db, id);
    if (!deadline) return Fail(deadline.error());
    std::string now = now_timestamp();

    // The history row and the change of the deadline stand or fall together.
    auto tx = Transaction::begin(db);
    if (!tx) return Fail(tx.error());

    // The due date stored here is the one before the move below, so the history names the
    // occurrence that was completed.
    auto history = Statement::prepare(db,
                                      "INSERT INTO history (deadline_id, kind, title, category, due_date, done_at) "
                                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!history) return Fail(history.error());
    history->bind(1, deadline->id);
    history->bind(2, deadline->kind);
    history->bind(3, deadline->title);
    history->bind(4, deadline->category);
    history->bind(5, deadline->due_date);
    history->bind(6, now);
    if (auto ok = history->run(); !ok) return Fail(ok.error());

    // A NULL, zero or negative interval takes the closing branch; with zero months the loop below
    // would never get past today. Only recurrence_months counts here: an item with nothing but
    // repeat_weeks is closed.
    if (deadline->recurrence_months && *deadline->recurrence_months > 0) {
        int64_t months = *deadline->recurrence_months;
        auto due = parse_date(deadline->due_date);
        if (!due) return Fail(due.error());
        auto invalid = [&] { return Fail(fmt::format("Date invalide : {}", deadline->due_date)); };
        // Each step starts from the previous result, so a day clamped to a month's end stays clamped.
        auto next = add_months(*due, months);
        if (!next) return invalid();
        auto now_date = today();
        // One interval has already been added above, so an item completed early still moves on.
        // Due 2025-03-10, every month, completed on 2025-05-10: 04-10, then 05-10, which is not
        // after today, then 06-10. A due date of 31 January passes through 28 February (in a
        // common year) to 28 March.
        while (*next <= now_date) {
            next = add_months(*next, months);
            if (!next) return invalid();
        }
        auto checklist = normalize_checklist(reset_checklist_steps(deadline->checklist));
        auto update = Statement::prepare(
            db, "UPDATE deadlines SET due_date = ?1, updated_at = ?2, checklist = ?4 WHERE id = ?3");
        if (!update) return Fail(update.error());
        update->bind(1, format_ymd(*next));
        update->bind(2, now);
        update->bind(3, id);
        update->bind(4, checklist);
        if (auto ok = update->run(); !ok) return Fail(ok.error());
    } else {
        // ?1 stands twice, so completed_at and updated_at hold the same instant, which is also the
        // done_at of the history row.
        auto update = Statement::prepare(
            db, "UPDATE deadlines SET status = 'done', completed_at = ?1, updated_at = ?1 WHERE id = ?2");
        if (!update) return Fail(update.error());
        update->bind(1, now);
        update->bind(2, id);
        if (auto ok = update->run(); !ok) return Fail(ok.error());
    }
    if (auto ok = tx->commit(); !ok) return Fail(ok.error());
    // Read after the commit: a failure here reports an error although the completion is already
    // stored.
    return load_deadline(db, id);
}

// The history row written by the completion stays. An UPDATE that matches no row is no error in
// SQLite, so an unknown id is only noticed by the final load.
std::expected<Deadline, std::string> reactivate_deadline(sqlite3* db, int64_t id) {
    auto stmt = Statement::prepare(
        db, "UPDATE deadlines SET status = 'active', completed_at = NULL, updated_at = ?1 WHERE id = ?2");
    if (!stmt) return Fail(stmt.error());
    stmt->bind(1, now_timestamp());
    stmt->bind(2, id);
    if (auto ok = stmt->run(); !ok) return Fail(ok.error());
    return load_deadline(db, id);
}

std::expected<void, std::string> delete_deadline(sqlite3* db, int64_t id) {
    // The uid must be known before the row goes, or the household would bring the deadline back.
    std::optional<std::string> uid;
    {
        auto select = Statement::prepare(db, "SELECT uid FROM deadlines WHERE id = ?1");
        if (!select) return Fail(select.error());
        select->bind(1, id);
        auto row = select->step();
        if (!row) return Fail(row.error());
        // Without a row, or with a NULL uid, uid stays empty: no tombstone is written, and the
        // deletes below still run.
        if (*row) {
            RowReader r(*select);
            uid = r.opt_text(0);
            // The uid and any error text are already held as own strings, so the statement can be
            // reset before they are used.
            select->reset();
            if (r.error()) return Fail(*r.error());
        }
    }
    if (uid) {
        // A uid that already has a tombstone gets the new deletion time instead of failing on the
        // conflict.
        auto tombstone = Statement::prepare(db,
                                            "INSERT INTO tombstones (uid, deleted_at) VALUES (?1, ?2) "
                                            "ON CONFLICT(uid) DO UPDATE SET deleted_at = excluded.deleted_at");
        if (!tombstone) return Fail(tombstone.error());
        tombstone->bind(1, *uid);
        tombstone->bind(2, now_timestamp());
        if (auto ok = tombstone->run(); !ok) return Fail(ok.error());
    }
    // Rows that refer to the deadline are deleted by explicit statements, each keyed by its id.
    // The history is not in the list, so past completions outlive the deadline.
    for (const char* sql : {"DELETE FROM attachments WHERE deadline_id = ?1", "DELETE FROM deadlines WHERE id = ?1",
                            "DELETE FROM notified WHERE deadline_id = ?1"}) {
        auto stmt = Statement::prepare(db, sql);
        if (!stmt) return Fail(stmt.error());
        stmt->bind(1, id);
        if (auto ok = stmt->run(); !ok) return Fail(ok.error());
    }
    return {};
}

std::expected<Deadline, std::string> set_checklist(sqlite3* db, int64_t id, const std::vector<Step>& steps) {
    auto checklist = normalize_checklist(steps);
    auto stmt = Statement::prepare(db, "UPDATE deadlines SET checklist = ?1, updated_at = ?2 WHERE id = ?3");
    if (!stmt) return Fail(stmt.error());
    stmt->bind(1, checklist);
    stmt->bind(2, now_timestamp());
    stmt->bind(3, id);
    if (auto ok = stmt->run(); !ok) return Fail(ok.error());
    return load_deadline(db, id);
}

// The list is read in full before the first update. A row whose dates cannot be read or moved is
// skipped so that the others still advance, whereas an SQL error ends the run. updated_at is left
// alone, unlike in the other updates here.
std::expected<void, std::string> roll_forward_recurring(sqlite3* db) {
    auto now_date = today();
    // Only the active items that repeat weekly can move; the others need not be read.
    auto active = list_deadlines_where(db, "status = 'active' AND repeat_weeks > 0 ORDER BY due_date ASC");
    if (!active) return Fail(active.error());
    for (const auto& d : *active) {
        // Repeats the SQL condition, which keeps the dereference valid and the divisor below above
        // zero.
        if (!d.repeat_weeks || *d.repeat_weeks <= 0) continue;
        auto due = parse_date(d.due_date);
        if (!due) continue;
        std::optional<std::chrono::year_month_day> end;
        if (d.end_date) {
            auto parsed = parse_date(*d.end_date);
            if (!parsed) continue;
            end = *parsed;
        }
        // The last day decides: an item with an end date stays put until that end is past, even if
        // its due date is long gone. A last day equal to today does not move.
        auto reference = end.value_or(*due);
        if (reference >= now_date) continue;

        // Whole periods of 7 × weeks days, enough to bring the last day to today or later.
        int64_t period = 0;
        if (__builtin_mul_overflow(*d.repeat_weeks, int64_t{7}, &period)) continue;
        int64_t gap = days_between(reference, now_date);
        // Rounds the gap up to whole periods. Every 2 weeks with a gap of 19 days: (18 / 14 + 1) *
        // 14 = 28. A gap of exactly 14 gives 14 and lands on today; without the -1 it would give
        // 28 and skip today's occurrence.
        int64_t shift = ((gap - 1) / period + 1) * period;  // gap is at least 1
        auto new_due = add_days(*due, shift);
        if (!new_due) continue;
        std::optional<std::chrono::year_month_day> new_end;
        if (end) {
            // The end moves by the same number of days as the due date, so the item keeps its
            // length.
            new_end = add_days(*end, shift);
            if (!new_end) continue;
        }

        auto checklist = normalize_checklist(reset_checklist_steps(d.checklist));
        auto stmt = Statement::prepare(
            db, "UPDATE deadlines SET due_date = ?1, end_date = ?2, checklist = ?3 WHERE id = ?4");
        if (!stmt) return Fail(stmt.error());
        stmt->bind(1, format_ymd(*new_due));
        if (new_end) stmt->bind(2, format_ymd(*new_end)); else stmt->bind(2, nullptr);
        stmt->bind(3, checklist);
        stmt->bind(4, d.id);
        if (auto ok = stmt->run(); !ok) return Fail(ok.error());
    }
    return {};
}

}  // namespace kelvor
