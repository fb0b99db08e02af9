/*
 * Checks the single JSON text that carries deadlines, history, settings, today's date and the
 * platform. Tests fill the tables through the fixture or raw SQL, then ask for get_snapshot and
 * inspect the reply. The final test calls the writer directly and compares its text with one built
 * from the separate list functions, so a change to a record's JSON must be made in both paths.
 * Today is 2025-03-10 throughout, from the fixture's clock.
 */
#include <gtest/gtest.h>

#include "db/deadline.h"
#include "db/settings.h"
#include "db/snapshot.h"
#include "test_store_fixture.h"

namespace kelvor {
namespace {

using Snapshot = testing::StoreTest;

TEST_F(Snapshot, EmptyDatabase) {
    auto result = run("get_snapshot");
    ASSERT_TRUE(result.reply.has_value()) << result.reply.error();
    EXPECT_FALSE(result.refresh);
    // Compared as text because the order of the keys counts too. Empty tables give empty lists and
    // an empty object, not null or missing keys.
    EXPECT_EQ(to_text(*result.reply),
              "{\"deadlines\":[],\"history\":[],\"settings\":{},\"today\":\"2025-03-10\",\"platform\":\"linux\"}");
}

TEST_F(Snapshot, KeepsTheTwoHundredNewestCompletionsNewestFirst) {
    // Gives row i the month 1 + i / 28 and the day 1 + i % 28, so dates are valid and grow with i.
    // Row 250 gets month 9 and day 27, hence 2024-09-27.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
         "INSERT INTO history (deadline_id, kind, title, category, due_date, done_at) "
         "SELECT i, 'k', 'done ' || i, 'c', '2025-01-01', printf('2024-%02d-%02dT10:00:00', 1 + i / 28, 1 + i % 28) "
         "FROM n");
    // The newest entry loses its deadline, so the first one in the reply must show a null
    // deadlineId instead of being left out.
    exec("UPDATE history SET deadline_id = NULL WHERE id = 250");
    auto result = run("get_snapshot");
    ASSERT_TRUE(result.reply.has_value());
    const Json& history = (*result.reply)["history"];
    ASSERT_EQ(history.size(), 200u);
    EXPECT_EQ(to_text(history[0]),
              "{\"id\":250,\"deadlineId\":null,\"kind\":\"k\",\"title\":\"done 250\",\"category\":\"c\","
              "\"dueDate\":\"2025-01-01\",\"doneAt\":\"2024-09-27T10:00:00\"}");
    EXPECT_EQ(history[1]["deadlineId"], 249);
    // Rows 250 down to 51 make up the 200 kept; the 50 oldest are cut.
    EXPECT_EQ(history[199]["title"], "done 51");
}

TEST_F(Snapshot, CarriesDeadlinesRolledForwardSettingsAndToday) {
    ASSERT_TRUE(store_setting(db(), "notify_hour", "9").has_value());
    ASSERT_TRUE(store_setting(db(), "lang", "nl").has_value());
    int64_t next_year = create({{"dueDate", "2026-01-01"}});
    int64_t done_last_year = create({{"dueDate", "2024-01-01"}});
    exec(fmt::format("UPDATE deadlines SET status = 'done' WHERE id = {}", done_last_year));
    // With today at 2025-03-10, one week on gives 8 to 9 March, already over, so the roll
    // continues to 15 to 16 March. The end moves with the start.
    int64_t weekly = create({{"dueDate", "2025-03-01"}, {"endDate", "2025-03-02"}, {"repeatWeeks", 1}});

    auto result = run("get_snapshot");
    ASSERT_TRUE(result.reply.has_value());
    const Json& snapshot = *result.reply;
    ASSERT_EQ(snapshot["deadlines"].size(), 3u);
    EXPECT_EQ(snapshot["deadlines"][0]["id"], weekly);
    EXPECT_EQ(snapshot["deadlines"][0]["dueDate"], "2025-03-15");
    EXPECT_EQ(snapshot["deadlines"][0]["endDate"], "2025-03-16");
    EXPECT_EQ(snapshot["deadlines"][1]["id"], next_year);
    // The done deadline has the earliest date of the three and still comes last, so status weighs
    // more than date in the order.
    EXPECT_EQ(snapshot["deadlines"][2]["id"], done_last_year);
    EXPECT_EQ(snapshot["settings"], Json::parse(R"({"lang":"nl","notify_hour":"9"})"));
    EXPECT_EQ(snapshot["today"], "2025-03-10");
    EXPECT_FALSE(result.refresh);
}

TEST_F(Snapshot, FailsWholeOnAnUnreadableRow) {
    // A blob cannot be read as the text value. One such row fails the whole reply, with an error
    // that names the column, rather than yielding a snapshot with a setting missing.
    exec("INSERT INTO settings (key, value) VALUES ('bad', x'00')");
    auto result = run("get_snapshot");
    ASSERT_FALSE(result.reply.has_value());
    EXPECT_NE(result.reply.error().find("value"), std::string::npos) << result.reply.error();

    // Settings are emptied first so that this failure comes from history alone. SQLite keeps 'x'
    // as text when it cannot turn it into a number, so the row goes in and fails only when read.
    exec("DELETE FROM settings; INSERT INTO history (deadline_id, kind, title, category, due_date, done_at) "
         "VALUES ('x', 'k', 't', 'c', 'd', 'e')");
    EXPECT_FALSE(run("get_snapshot").reply.has_value());
}

// The snapshot is written straight to text; it must be byte for byte the compact text of the records'
// JSON objects, whatever the stored texts hold (quotes, control characters, broken UTF-8, emoji).
TEST_F(Snapshot, TextWrittenDirectlyIsTheSameAsTheRecordsObjects) {
    // These are SQL expressions, pasted unquoted into the statements. The casts put raw bytes into
    // text values: a lone continuation byte, a cut sequence, an overlong form, a surrogate, a code
    // point past U+10FFFF and an emoji cut short before an x.
    const char* texts[] = {
        "'plain'", "'quote \" and back\\slash'", "'tab' || char(9) || 'nl' || char(10) || 'cr' || char(13)",
        "char(1) || char(8) || char(12) || char(31) || char(127)", "'Zoë — 🎂 ✓'",
        "CAST(x'80' AS TEXT)", "CAST(x'41e282' AS TEXT)", "CAST(x'c0af' AS TEXT)", "CAST(x'eda080' AS TEXT)",
        "CAST(x'f4908080' AS TEXT)", "CAST(x'f09f8e' AS TEXT) || 'x'", "CAST(x'efbfbe' AS TEXT)",
    };
    int n = 0;
    for (const char* text : texts) {
        ++n;
        // The row number n varies the other columns: no amount on every third row, unreadable
        // reminders on even rows, no repeat on every fourth. The modulo 9 keeps the month to one
        // digit after the 0. The checklist is glued together unescaped, so a text with a quote
        // makes it invalid JSON, which both paths must treat alike.
        exec(fmt::format(
            "INSERT INTO deadlines (kind, title, category, due_date, created_at, updated_at, notes, hint, amount, "
            "checklist, reminders, due_time, theme, repeat_weeks, recurrence_months, uid) VALUES ('k', {0}, 'c', "
            "'2025-0{1}-01', 'a', 'b', {0}, NULL, {2}, '[{{\"text\":\"' || {0} || '\",\"done\":true}}]', '{3}', "
            "'09:30', {0}, {4}, 12, 'u{5}')",
            text, 1 + n % 9, n % 3 == 0 ? "NULL" : std::to_string(n * 10.25), n % 2 ? "[7,0]" : "nonsense",
            n % 4 == 0 ? "NULL" : "1", n));
        exec(fmt::format("INSERT INTO history (deadline_id, kind, title, category, due_date, done_at) VALUES "
                         "({}, 'k', {}, 'c', '2025-01-01', '2025-01-0{}T10:00:00')",
                         n % 2 ? std::to_string(n) : "NULL", text, 1 + n % 9));
        // The number keeps keys distinct, and the text after it puts the awkward characters into
        // object keys as well as values.
        exec(fmt::format("INSERT INTO settings (key, value) VALUES ('key{}' || {}, {})", n, text, text));
    }

    auto text = write_snapshot_json(db());
    ASSERT_TRUE(text.has_value()) << text.error();

    auto deadlines = list_all_deadlines(db());
    auto history = recent_history(db());
    auto settings = read_all_settings(db());
    ASSERT_TRUE(deadlines && history && settings);
    // Keys are added in the order the writer emits them, since the two texts are compared byte for
    // byte.
    Json tree = Json::object();
    tree["deadlines"] = Json::array();
    for (const auto& d : *deadlines) tree["deadlines"].push_back(deadline_json(d));
    tree["history"] = Json::array();
    for (const auto& e : *history) tree["history"].push_back(history_entry_json(e));
    tree["settings"] = Json::object();
    for (const auto& [key, value] : *settings) tree["settings"][key] = value;
    tree["today"] = "2025-03-10";
    tree["platform"] = "linux";
    EXPECT_EQ(*text, to_text(tree));
    EXPECT_NE(text->find("\\u0001\\b\\f\\u001f\x7f"), std::string::npos);
    EXPECT_NE(text->find("\xef\xbf\xbd"), std::string::npos);  // broken sequences are replaced
}

}  // namespace
}  // namespace kelvor
