/*
 * Checks how a row of the deadlines table becomes a Deadline and then JSON, and how its list
 * columns are encoded. Rows are mostly inserted with plain SQL, so they can hold values that did
 * not pass the input reader. Two rules are kept apart: unreadable JSON in a text column falls back
 * to a default, while a column of the wrong storage type makes the read fail. JSON is compared as
 * exact text, so the order of keys and the form of numbers count.
 */
#include <gtest/gtest.h>

#include "db/deadline.h"
#include "test_store_fixture.h"

namespace kelvor {
namespace {

class DeadlineRecord : public testing::StoreTest {
protected:
    // Inserts a bare row with the given extra column assignments and returns its id.
    int64_t insert_row(const std::string& columns = "", const std::string& values = "") {
        // Both arguments are spliced into the statement as they are, so each must begin with a
        // comma and they must list the same number of items.
        exec("INSERT INTO deadlines (kind, title, category, due_date, created_at, updated_at" + columns +
             ") VALUES ('car', 'Contrôle', 'vehicle', '2025-05-01', '2025-01-01T08:00:00', '2025-01-02T08:00:00'" +
             values + ")");
        // The id belongs to the connection's latest successful insert, so it has to be read before
        // another one runs.
        return sqlite3_last_insert_rowid(db());
    }
};

// Reminders and status are not given, yet they come out as [30,7,1,0] and "active". A missing uid
// is written as an empty string and a missing checklist as [], while the other missing values are
// null.
TEST_F(DeadlineRecord, BareRowIsWrittenWithNullsAndEmptyLists) {
    int64_t id = insert_row();
    auto d = load_deadline(db(), id);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(to_text(deadline_json(*d)),
              "{\"id\":1,\"kind\":\"car\",\"title\":\"Contrôle\",\"category\":\"vehicle\",\"dueDate\":\"2025-05-01\","
              "\"dueTime\":null,\"startDate\":null,\"recurrenceMonths\":null,\"reminders\":[30,7,1,0],"
              "\"hint\":null,\"notes\":null,\"amount\":null,\"hasPhoto\":false,\"uid\":\"\",\"checklist\":[],"
              "\"attachments\":0,\"status\":\"active\",\"completedAt\":null,\"createdAt\":\"2025-01-01T08:00:00\","
              "\"updatedAt\":\"2025-01-02T08:00:00\",\"endDate\":null,\"theme\":null,\"repeatWeeks\":null}");
    std::string text;
    // The direct writer and the tree builder must give identical text, so a field added to one has
    // to be added to the other in the same place.
    write_deadline_json(*d, text);
    EXPECT_EQ(text, to_text(deadline_json(*d)));
}

// A photo of a single zero byte is enough for hasPhoto, and its content is not written. The
// attachments field is a count of rows in another table, and an amount of 50 comes out as 50.0.
TEST_F(DeadlineRecord, FullRowKeepsEveryField) {
    int64_t id = insert_row(
        ", due_time, start_date, recurrence_months, reminders, hint, notes, amount, photo, status, completed_at, "
        "uid, checklist, end_date, theme, repeat_weeks",
        ", '09:30', '2025-04-01', 12, '[7,0]', 'Astuce', 'a \"b\"\n', 50, x'00', 'done', '2025-02-01T09:00:00', "
        "'abc', '[{\"text\":\"Rendez-vous\",\"done\":true}]', '2025-05-03', 'Sport', 2");
    exec("INSERT INTO attachments (deadline_id, name, mime, data, size, created_at) VALUES (" + std::to_string(id) +
         ", 'a', 'b', x'01', 1, 'now'), (" + std::to_string(id) + ", 'c', 'd', x'02', 1, 'now')");
    auto d = load_deadline(db(), id);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(to_text(deadline_json(*d)),
              "{\"id\":1,\"kind\":\"car\",\"title\":\"Contrôle\",\"category\":\"vehicle\",\"dueDate\":\"2025-05-01\","
              "\"dueTime\":\"09:30\",\"startDate\":\"2025-04-01\",\"recurrenceMonths\":12,\"reminders\":[7,0],"
              "\"hint\":\"Astuce\",\"notes\":\"a \\\"b\\\"\\n\",\"amount\":50.0,\"hasPhoto\":true,\"uid\":\"abc\","
              "\"checklist\":[{\"text\":\"Rendez-vous\",\"done\":true}],\"attachments\":2,\"status\":\"done\","
              "\"completedAt\":\"2025-02-01T09:00:00\",\"createdAt\":\"2025-01-01T08:00:00\","
              "\"updatedAt\":\"2025-01-02T08:00:00\",\"endDate\":\"2025-05-03\",\"theme\":\"Sport\","
              "\"repeatWeeks\":2}");
}

// A whole amount keeps a decimal part, as 120 becomes 120.0, and a very large one switches to an
// exponent with a sign, 1e+21.
TEST_F(DeadlineRecord, AmountsAreWrittenInTheirShortestForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"120", "120.0"}, {"19.99", "19.99"}, {"0.1", "0.1"}, {"-3.5", "-3.5"}, {"1e21", "1e+21"},
    };
    for (const auto& [stored, written] : cases) {
        exec("DELETE FROM deadlines");
        int64_t id = insert_row(", amount", ", " + stored);
        auto d = load_deadline(db(), id);
        ASSERT_TRUE(d.has_value());
        std::string field;
        write_amount_field_compact(d->amount, field);
        EXPECT_EQ(field, "\"amount\":" + written) << stored;
        // The comma in the searched text stops a longer number from matching by its first digits.
        EXPECT_NE(to_text(deadline_json(*d)).find("\"amount\":" + written + ","), std::string::npos) << stored;
    }
}

struct RemindersCase {
    std::string stored;
    std::vector<int64_t> read;
};

// An empty list is valid and means no reminders, so it must not turn into the default. One bad
// element discards the whole text. 9223372036854775808 is one above the int64_t maximum and is
// refused, while -9223372036854775808 is exactly the minimum and is kept. [01] fails because JSON
// allows no leading zero.
TEST_F(DeadlineRecord, UnreadableRemindersFallBackToTheDefault) {
    const RemindersCase cases[] = {
        {"[]", {}},
        {"[14, 3]", {14, 3}},
        {" [5,-2] \n", {5, -2}},
        {"abc", DEFAULT_REMINDERS},
        {"[1,2", DEFAULT_REMINDERS},
        {"[1.5]", DEFAULT_REMINDERS},
        {"[\"7\"]", DEFAULT_REMINDERS},
        {"[01]", DEFAULT_REMINDERS},
        {"[9223372036854775808]", DEFAULT_REMINDERS},
        {"[-9223372036854775808]", {INT64_MIN}},
        {"[1] x", DEFAULT_REMINDERS},
        {"{}", DEFAULT_REMINDERS},
        {"", DEFAULT_REMINDERS},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM deadlines");
        // The text is bound as a parameter, so it needs no SQL quoting.
        auto stmt = Statement::prepare(db(),
                                       "INSERT INTO deadlines (kind, title, category, due_date, created_at, "
                                       "updated_at, reminders) VALUES ('k', 't', 'c', '2025-01-01', 'x', 'x', ?1)");
        stmt->bind(1, c.stored);
        ASSERT_TRUE(stmt->run().has_value());
        auto d = load_deadline(db(), sqlite3_last_insert_rowid(db()));
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->reminders, c.read) << c.stored;
    }
}

// An empty stored value stands for a NULL column.
struct ChecklistCase {
    std::optional<std::string> stored;
    std::vector<Step> read;
};

// A step is either an object or an array of a text and an optional done flag. A missing flag reads
// as false, but null is refused, and one bad step empties the whole list. Unknown keys are skipped
// with whatever they hold: a repeated "text" is refused in the step itself and ignored inside "x".
TEST_F(DeadlineRecord, UnreadableChecklistsReadAsEmpty) {
    const ChecklistCase cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {"{\"text\":\"a\"}", {}},
        {"[{\"done\":true}]", {}},
        {"[{\"text\":\"a\"}]", {{"a", false}}},
        {"[{\"text\":\"a\",\"done\":true,\"extra\":[1]}]", {{"a", true}}},
        {"[[\"b\",true],[\"c\"]]", {{"b", true}, {"c", false}}},
        {"[{\"text\":\"a\",\"text\":\"b\"}]", {}},
        {"[{\"text\":\"a\",\"done\":true,\"done\":false}]", {}},
        {"[{\"text\":\"a\",\"done\":null}]", {}},
        {"[{\"text\":1}]", {}},
        {"[{\"text\":\"a\",\"x\":{\"text\":1,\"text\":2}}]", {{"a", false}}},
        {"[{\"text\":\"a\"}] trailing", {}},
        {" [ ] ", {}},
        {"[[\"a\",true,1]]", {}},
        {"[[]]", {}},
        {"[[\"a\",null]]", {}},
        {"[1]", {}},
        {"[{\"text\":[\"a\"]}]", {}},
        {"[{\"done\":false,\"text\":\"\\u00e9t\\u00e9\"}]", {{"été", false}}},
        {"[{\"text\":\"a\",\"x\":[{\"text\":1}],\"y\":{\"done\":{}}},{\"text\":\"b\"}]", {{"a", false}, {"b", false}}},
    };
    for (const auto& c : cases) {
        // The reader is called directly on the text, so no row is needed.
        EXPECT_EQ(read_checklist_column(c.stored), c.read) << c.stored.value_or("NULL");
    }
}

// The columns are broken and repaired one at a time, so each failed read has a single cause.
TEST_F(DeadlineRecord, ColumnOfTheWrongStorageTypeFailsTheRead) {
    int64_t ok_id = insert_row();
    exec("INSERT INTO deadlines (kind, title, category, due_date, created_at, updated_at) "
         "VALUES ('k', x'41', 'c', '2025-01-02', 'x', 'x')");
    // One bad row fails the whole list, even though the other row is readable.
    auto all = list_all_deadlines(db());
    ASSERT_FALSE(all.has_value());
    EXPECT_NE(all.error().find("title"), std::string::npos) << all.error();
    // Reading the bad row alone gives the same error as an id that does not exist, not one about
    // the column.
    EXPECT_EQ(load_deadline(db(), sqlite3_last_insert_rowid(db())).error(), "Échéance introuvable");
    EXPECT_TRUE(load_deadline(db(), ok_id).has_value());

    exec("DELETE FROM deadlines WHERE typeof(title) = 'blob'");
    insert_row(", recurrence_months", ", 'tous les mois'");  // stays text despite the column's affinity
    EXPECT_FALSE(list_active_deadlines(db()).has_value());
    // Clears the previous fault before adding the next, on both rows; 'cher' cannot be converted
    // to a number and stays text.
    exec("UPDATE deadlines SET recurrence_months = NULL, amount = 'cher'");
    EXPECT_FALSE(list_active_deadlines(db()).has_value());
    exec("UPDATE deadlines SET amount = NULL, hint = x'00'");
    EXPECT_FALSE(list_active_deadlines(db()).has_value());
    // Both rows read again, which ties the failures above to the planted values.
    exec("UPDATE deadlines SET hint = NULL");
    EXPECT_TRUE(list_active_deadlines(db()).has_value());
}

// Status comes before date: done-old is due in 2024 but follows active-late from 2026. The rows
// are inserted in another order, so insertion order alone would not pass.
TEST_F(DeadlineRecord, ListsPutActiveBeforeDoneByDueDate) {
    exec("INSERT INTO deadlines (kind, title, category, due_date, status, created_at, updated_at) VALUES "
         "('k', 'done-old', 'c', '2024-01-01', 'done', 'x', 'x'), "
         "('k', 'active-late', 'c', '2026-01-01', 'active', 'x', 'x'), "
         "('k', 'active-early', 'c', '2025-01-01', 'active', 'x', 'x'), "
         "('k', 'done-new', 'c', '2025-06-01', 'done', 'x', 'x')");
    auto all = list_all_deadlines(db());
    ASSERT_TRUE(all.has_value());
    std::vector<std::string> titles;
    for (const auto& d : *all) titles.push_back(d.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"active-early", "active-late", "done-old", "done-new"}));
    auto active = list_active_deadlines(db());
    ASSERT_TRUE(active.has_value());
    // front() needs a non-empty list, so a wrong size has to end the test here.
    ASSERT_EQ(active->size(), 2u);
    EXPECT_EQ(active->front().title, "active-early");
    EXPECT_EQ(load_deadline(db(), 999).error(), "Échéance introuvable");
}

TEST(DeadlineColumns, EncodersWriteCompactText) {
    // An empty reminder list is written as "[]", because an empty text would read back as the
    // default. An empty checklist has no text at all.
    EXPECT_EQ(encode_reminders({30, 7, 1, 0}), "[30,7,1,0]");
    EXPECT_EQ(encode_reminders({}), "[]");
    EXPECT_EQ(encode_reminders({-3}), "[-3]");
    EXPECT_FALSE(encode_checklist({}).has_value());
    EXPECT_EQ(encode_checklist({{"Photo \"d'identité\"", false}, {"Payer", true}}),
              "[{\"text\":\"Photo \\\"d'identité\\\"\",\"done\":false},{\"text\":\"Payer\",\"done\":true}]");
    // The field writers append to the string and add no comma, so the caller has to place the
    // separators.
    std::string field;
    write_checklist_field_compact({}, field);
    write_reminders_field_compact({1}, field);
    EXPECT_EQ(field, "\"checklist\":[]\"reminders\":[1]");
}

}  // namespace
}  // namespace kelvor
