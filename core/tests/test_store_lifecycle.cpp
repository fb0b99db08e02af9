/*
 * Follows a saved deadline through completion, reopening, deletion, checklist changes and the
 * weekly roll, calling the database functions directly. Two kinds of repetition are kept apart:
 * recurrenceMonths moves the date when the deadline is completed, while repeatWeeks moves it in
 * roll_forward_recurring once its time has passed. Both depend on the pinned clock, so tests set
 * it just before the call whose dates or timestamps they check. Successful completions add a
 * history row, and failed ones must add none.
 */
#include <gtest/gtest.h>

#include "db/lifecycle.h"
#include "test_store_fixture.h"

namespace kelvor {
namespace {

using Lifecycle = testing::StoreTest;

// due and months describe the deadline, now is the pinned moment of completion, and next is the
// due date expected afterwards.
struct MonthlyCase {
    const char* name;
    std::string due;
    int64_t months;
    LocalTime now;
    std::string next;
};

TEST_F(Lifecycle, MonthlyCompletionMovesToTheFirstDateAfterToday) {
    // At least one period is added, then more until the date lies after today. Each step starts
    // from the previous result: 2025-01-31 goes to 02-28 and then to 03-28, not to 03-31. Landing
    // on today is not enough, so 2025-02-10 completed on 03-10 goes on to 04-10. A deadline not
    // yet due still moves once, from 2025-06-15 to 2025-12-15.
    const MonthlyCase cases[] = {
        {"end of January", "2025-01-31", 1, testing::at(2025, 2, 10), "2025-02-28"},
        {"end of January, leap year", "2024-01-31", 1, testing::at(2024, 2, 10), "2024-02-29"},
        {"clamped day stays clamped", "2025-01-31", 1, testing::at(2025, 3, 10), "2025-03-28"},
        {"three years overdue", "2022-03-01", 12, testing::at(2025, 3, 10), "2026-03-01"},
        {"next date would be today", "2025-02-10", 1, testing::at(2025, 3, 10), "2025-04-10"},
        {"29 February, yearly", "2024-02-29", 12, testing::at(2024, 3, 1), "2025-02-28"},
        {"quarterly across the year", "2025-11-30", 3, testing::at(2025, 12, 1), "2026-02-28"},
        {"due in the future", "2025-06-15", 6, testing::at(2025, 3, 10), "2025-12-15"},
    };
    for (const auto& c : cases) {
        // history outlives the deadline it came from, so it has to be emptied separately for the
        // count below to be 1.
        exec("DELETE FROM deadlines; DELETE FROM history");
        set_fixed_clock(c.now);
        int64_t id = create({{"dueDate", c.due},
                             {"recurrenceMonths", c.months},
                             {"endDate", c.due},
                             {"checklist", {{{"text", "a"}, {"done", true}}, {{"text", "b"}, {"done", true}}}}});
        auto done = complete_deadline(db(), id);
        ASSERT_TRUE(done.has_value()) << c.name << ": " << done.error();
        EXPECT_EQ(done->due_date, c.next) << c.name;
        // A repeating deadline is never closed by its completion; the finished occurrence exists
        // only in history.
        EXPECT_EQ(done->status, "active") << c.name;
        EXPECT_FALSE(done->completed_at.has_value()) << c.name;
        // The ticks are cleared for the next occurrence, while the texts and their order stay.
        EXPECT_EQ(done->checklist, (std::vector<Step>{{"a", false}, {"b", false}})) << c.name;
        // The history row holds the due date from before the move.
        EXPECT_EQ(scalar("SELECT due_date || ' ' || COUNT(*) FROM history"), c.due + " 1") << c.name;
    }
}

// Only the due date moves, so afterwards the end date can lie before it: here 2025-03-03 against
// 2025-04-01.
TEST_F(Lifecycle, MonthlyCompletionLeavesTheEndDateWhereItWas) {
    int64_t id = create({{"dueDate", "2025-03-01"}, {"endDate", "2025-03-03"}, {"recurrenceMonths", 1}});
    auto done = complete_deadline(db(), id);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->due_date, "2025-04-01");
    EXPECT_EQ(done->end_date, "2025-03-03");
}

TEST_F(Lifecycle, OneOffCompletionClosesTheDeadlineAndKeepsItsTicks) {
    set_fixed_clock(testing::at(2025, 3, 10, 14, 30, 5));
    // repeatWeeks does not make a completion repeat; without recurrenceMonths the deadline is
    // closed like a one-off.
    int64_t id = create({{"checklist", {{{"text", "a"}, {"done", true}}}}, {"repeatWeeks", 1}});
    auto done = complete_deadline(db(), id);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->status, "done");
    EXPECT_EQ(done->completed_at, "2025-03-10T14:30:05");
    EXPECT_EQ(done->updated_at, "2025-03-10T14:30:05");
    EXPECT_EQ(done->due_date, "2025-06-01");
    EXPECT_EQ(done->checklist, (std::vector<Step>{{"a", true}}));
    // History copies the descriptive columns next to the id, so the entry can be read without the
    // deadline.
    EXPECT_EQ(scalar("SELECT deadline_id || '|' || kind || '|' || title || '|' || category || '|' || due_date || "
                     "'|' || done_at FROM history"),
              fmt::format("{}|passport|Passeport|identity|2025-06-01|2025-03-10T14:30:05", id));

    // Completing a deadline that is already done is accepted: it adds a second history row and
    // moves completed_at to the later time.
    set_fixed_clock(testing::at(2025, 3, 11, 9, 0, 0));
    ASSERT_TRUE(complete_deadline(db(), id).has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM history"), 2);
    EXPECT_EQ(load_deadline(db(), id)->completed_at, "2025-03-11T09:00:00");
}

// The history count near the end covers all the failures in this test, because nothing empties the
// table in between.
TEST_F(Lifecycle, FailedCompletionLeavesNoHistory) {
    EXPECT_EQ(complete_deadline(db(), 42).error(), "Échéance introuvable");

    int64_t bad_date = create({{"recurrenceMonths", 1}});
    // Written with SQL to get an unreadable date past the input reader.
    exec(fmt::format("UPDATE deadlines SET due_date = 'bientôt' WHERE id = {}", bad_date));
    EXPECT_EQ(complete_deadline(db(), bad_date).error(), "Date invalide : bientôt");

    int64_t huge = create({{"recurrenceMonths", INT64_MAX}});
    // The next date cannot be computed, and the error names the current due date, not the month
    // count.
    EXPECT_EQ(complete_deadline(db(), huge).error(), "Date invalide : 2025-06-01");
    // 480000 months do not overflow the integer, but the resulting year 42025 is out of range, so
    // this reaches a different limit from INT64_MAX.
    int64_t beyond = create({{"recurrenceMonths", 12 * 40000}});
    EXPECT_EQ(complete_deadline(db(), beyond).error(), "Date invalide : 2025-06-01");

    int64_t blocked = create();
    // The trigger rejects the change of status, so closing the deadline fails inside the database
    // and its history entry must not remain.
    exec("CREATE TRIGGER no_close BEFORE UPDATE OF status ON deadlines BEGIN SELECT RAISE(ABORT, 'bloqué'); END");
    auto result = complete_deadline(db(), blocked);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "bloqué");
    EXPECT_EQ(count("SELECT COUNT(*) FROM history"), 0);
    EXPECT_EQ(load_deadline(db(), blocked)->status, "active");
}

// Reopening clears completed_at and renews updated_at, but leaves the due date alone and does not
// take back the history row.
TEST_F(Lifecycle, ReactivationReopensAndKeepsHistory) {
    int64_t id = create();
    ASSERT_TRUE(complete_deadline(db(), id).has_value());
    // A later time than the completion, so that updated_at can only come from the reopening.
    set_fixed_clock(testing::at(2025, 3, 12, 8, 0, 0));
    auto reopened = reactivate_deadline(db(), id);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(reopened->status, "active");
    EXPECT_FALSE(reopened->completed_at.has_value());
    EXPECT_EQ(reopened->due_date, "2025-06-01");
    EXPECT_EQ(reopened->updated_at, "2025-03-12T08:00:00");
    EXPECT_EQ(count("SELECT COUNT(*) FROM history"), 1);
    EXPECT_EQ(reactivate_deadline(db(), 999).error(), "Échéance introuvable");
}

// Two deadlines get the same dependent rows, so the test sees both that those of the deleted one
// go and that those of the other stay.
TEST_F(Lifecycle, DeletionLeavesATombstoneAndRemovesDependentRows) {
    int64_t id = create();
    int64_t other = create();
    // Has to be read before the deletion, since the row that holds it will be gone.
    std::string uid = load_deadline(db(), id)->uid;
    // The last insert plants an older tombstone for the same uid, so the deletion must replace its
    // date instead of adding a second row or failing.
    exec(fmt::format("INSERT INTO attachments (deadline_id, name, mime, data, size, created_at) VALUES "
                     "({0}, 'a', 'b', x'01', 1, 'x'), ({1}, 'keep', 'b', x'01', 1, 'x'); "
                     "INSERT INTO notified VALUES ({0}, '2025-06-01', 7, 'x'), ({1}, '2025-06-01', 7, 'x'); "
                     "INSERT INTO tombstones VALUES ('{2}', '2020-01-01T00:00:00')",
                     id, other, uid));
    // Produces the history row that has to survive the deletion.
    ASSERT_TRUE(complete_deadline(db(), id).has_value());
    set_fixed_clock(testing::at(2025, 3, 10, 11, 0, 0));
    ASSERT_TRUE(delete_deadline(db(), id).has_value());
    EXPECT_EQ(scalar("SELECT uid || ' ' || deleted_at FROM tombstones"), uid + " 2025-03-10T11:00:00");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tombstones"), 1);
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM deadlines WHERE id = {}", id)), 0);
    // group_concat joins all remaining ids, so equality with one id also proves that no other row
    // is left.
    EXPECT_EQ(scalar("SELECT group_concat(deadline_id) FROM attachments"), std::to_string(other));
    EXPECT_EQ(scalar("SELECT group_concat(deadline_id) FROM notified"), std::to_string(other));
    EXPECT_EQ(scalar("SELECT deadline_id FROM history"), std::to_string(id));

    // An unknown id counts as deleted and leaves no tombstone.
    EXPECT_TRUE(delete_deadline(db(), 999).has_value());
    // Without a uid there is nothing to record: the row goes, and the tombstone count stays at 1.
    exec(fmt::format("UPDATE deadlines SET uid = NULL WHERE id = {}", other));
    EXPECT_TRUE(delete_deadline(db(), other).has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM tombstones"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM deadlines"), 0);
}

// A uid stored as a blob is a read error, unlike a NULL one. The deletion must then stop with the
// deadline and its attachment both in place.
TEST_F(Lifecycle, DeletionStopsWhenTheUidCannotBeRead) {
    int64_t id = create();
    exec(fmt::format("UPDATE deadlines SET uid = x'0102' WHERE id = {}", id));
    exec(fmt::format("INSERT INTO attachments (deadline_id, name, mime, data, size, created_at) "
                     "VALUES ({}, 'a', 'b', x'01', 1, 'x')", id));
    EXPECT_FALSE(delete_deadline(db(), id).has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM deadlines"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), 1);
}

// The new list replaces the old one instead of being merged with it. Texts are trimmed and blank
// steps dropped, so "  new " becomes "new" and " " disappears.
TEST_F(Lifecycle, SetChecklistNormalisesAndReloads) {
    int64_t id = create({{"checklist", {{{"text", "old"}}}}});
    set_fixed_clock(testing::at(2025, 3, 10, 12, 0, 0));
    auto changed = set_checklist(db(), id, {{"  new ", true}, {" ", false}});
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->checklist, (std::vector<Step>{{"new", true}}));
    EXPECT_EQ(changed->updated_at, "2025-03-10T12:00:00");
    // An empty list is stored as NULL but still written as [] in JSON.
    auto cleared = set_checklist(db(), id, {});
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(to_text(deadline_json(*cleared)).find("\"checklist\":[]") != std::string::npos, true);
    EXPECT_EQ(scalar(fmt::format("SELECT checklist FROM deadlines WHERE id = {}", id)), "NULL");
    EXPECT_EQ(set_checklist(db(), 999, {{"a", false}}).error(), "Échéance introuvable");
}

// One row before and after the roll; new_due equal to due means that it must not be touched.
struct RollCase {
    const char* name;
    std::string due;
    std::optional<std::string> end;
    std::optional<int64_t> weeks;
    const char* status;
    std::string new_due;
    std::string new_end;  // "NULL" when none
};

// The end date decides whether an item is past, or the due date when there is none, and both move
// by the same number of whole periods. With today at 2025-03-20, an end of 03-04 needs three
// weeks: two reach 03-18, still past, and three give 03-25, so the due date goes from 03-03 to
// 03-24. Reaching today is enough here: 03-06 plus 14 days stops at 03-20.
TEST_F(Lifecycle, WeeklyItemsRollForwardByWholePeriods) {
    const RollCase cases[] = {
        {"weekly, ended 16 days ago", "2025-03-03", "2025-03-04", 1, "active", "2025-03-24", "2025-03-25"},
        {"fortnightly, same dates", "2025-03-03", "2025-03-04", 2, "active", "2025-03-31", "2025-04-01"},
        {"ended yesterday", "2025-03-18", "2025-03-19", 1, "active", "2025-03-25", "2025-03-26"},
        {"ends today", "2025-03-19", "2025-03-20", 1, "active", "2025-03-19", "2025-03-20"},
        {"no end date", "2025-03-13", std::nullopt, 1, "active", "2025-03-20", "NULL"},
        {"no end date, due yesterday", "2025-03-19", std::nullopt, 1, "active", "2025-03-26", "NULL"},
        {"exactly one period late", "2025-03-06", "2025-03-06", 2, "active", "2025-03-20", "2025-03-20"},
        {"no repetition", "2025-03-01", std::nullopt, std::nullopt, "active", "2025-03-01", "NULL"},
        {"repetition 0", "2025-03-01", std::nullopt, 0, "active", "2025-03-01", "NULL"},
        {"done item", "2025-03-01", std::nullopt, 1, "done", "2025-03-01", "NULL"},
        {"unreadable end date", "2025-03-01", "later", 1, "active", "2025-03-01", "later"},
        {"years behind", "2020-01-06", std::nullopt, 52, "active", "2025-12-29", "NULL"},  // 6 × 364 days
    };
    set_fixed_clock(testing::at(2025, 3, 20, 9, 0, 0));
    for (const auto& c : cases) {
        exec("DELETE FROM deadlines");
        // Inserted with SQL because the cases need a done status, an unreadable end date and a
        // recognisable updated_at.
        auto stmt = Statement::prepare(db(),
                                       "INSERT INTO deadlines (kind, title, category, due_date, end_date, "
                                       "repeat_weeks, status, checklist, created_at, updated_at) VALUES "
                                       "('k', 't', 'c', ?1, ?2, ?3, ?4, '[{\"text\":\"a\",\"done\":true}]', 'x', 'u')");
        stmt->bind(1, c.due);
        // An empty optional ends up as NULL, the case without an end date.
        stmt->bind(2, c.end);
        stmt->bind(3, c.weeks);
        stmt->bind(4, c.status);
        ASSERT_TRUE(stmt->run().has_value());
        ASSERT_TRUE(roll_forward_recurring(db()).has_value()) << c.name;
        EXPECT_EQ(scalar("SELECT due_date || ' ' || ifnull(end_date, 'NULL') FROM deadlines"),
                  c.new_due + " " + c.new_end)
            << c.name;
        // Ticks are cleared only when the dates move; otherwise the column keeps its text.
        bool moved = c.new_due != c.due;
        EXPECT_EQ(scalar("SELECT checklist FROM deadlines"),
                  moved ? "[{\"text\":\"a\",\"done\":false}]" : "[{\"text\":\"a\",\"done\":true}]")
            << c.name;
        // Rolling is not counted as an edit, so updated_at stays as it was even on rows that
        // moved.
        EXPECT_EQ(scalar("SELECT updated_at FROM deadlines"), "u") << c.name;
    }
}

}  // namespace
}  // namespace kelvor
