#include <gtest/gtest.h>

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
    EXPECT_EQ(to_text(*result.reply),
              "{\"deadlines\":[],\"history\":[],\"settings\":{},\"today\":\"2025-03-10\",\"platform\":\"linux\"}");
}

TEST_F(Snapshot, KeepsTheTwoHundredNewestCompletionsNewestFirst) {
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
         "INSERT INTO history (deadline_id, kind, title, category, due_date, done_at) "
         "SELECT i, 'k', 'done ' || i, 'c', '2025-01-01', printf('2024-%02d-%02dT10:00:00', 1 + i / 28, 1 + i % 28) "
         "FROM n");
    exec("UPDATE history SET deadline_id = NULL WHERE id = 250");
    auto result = run("get_snapshot");
    ASSERT_TRUE(result.reply.has_value());
    const Json& history = (*result.reply)["history"];
    ASSERT_EQ(history.size(), 200u);
    EXPECT_EQ(to_text(history[0]),
              "{\"id\":250,\"deadlineId\":null,\"kind\":\"k\",\"title\":\"done 250\",\"category\":\"c\","
              "\"dueDate\":\"2025-01-01\",\"doneAt\":\"2024-09-27T10:00:00\"}");
    EXPECT_EQ(history[1]["deadlineId"], 249);
    EXPECT_EQ(history[199]["title"], "done 51");
}

TEST_F(Snapshot, CarriesDeadlinesRolledForwardSettingsAndToday) {
    ASSERT_TRUE(store_setting(db(), "notify_hour", "9").has_value());
    ASSERT_TRUE(store_setting(db(), "lang", "nl").has_value());
    int64_t next_year = create({{"dueDate", "2026-01-01"}});
    int64_t done_last_year = create({{"dueDate", "2024-01-01"}});
    exec(fmt::format("UPDATE deadlines SET status = 'done' WHERE id = {}", done_last_year));
    int64_t weekly = create({{"dueDate", "2025-03-01"}, {"endDate", "2025-03-02"}, {"repeatWeeks", 1}});

    auto result = run("get_snapshot");
    ASSERT_TRUE(result.reply.has_value());
    const Json& snapshot = *result.reply;
    ASSERT_EQ(snapshot["deadlines"].size(), 3u);
    EXPECT_EQ(snapshot["deadlines"][0]["id"], weekly);
    EXPECT_EQ(snapshot["deadlines"][0]["dueDate"], "2025-03-15");
    EXPECT_EQ(snapshot["deadlines"][0]["endDate"], "2025-03-16");
    EXPECT_EQ(snapshot["deadlines"][1]["id"], next_year);
    EXPECT_EQ(snapshot["deadlines"][2]["id"], done_last_year);
    EXPECT_EQ(snapshot["settings"], Json::parse(R"({"lang":"nl","notify_hour":"9"})"));
    EXPECT_EQ(snapshot["today"], "2025-03-10");
    EXPECT_FALSE(result.refresh);
}

TEST_F(Snapshot, FailsWholeOnAnUnreadableRow) {
    exec("INSERT INTO settings (key, value) VALUES ('bad', x'00')");
    auto result = run("get_snapshot");
    ASSERT_FALSE(result.reply.has_value());
    EXPECT_NE(result.reply.error().find("value"), std::string::npos) << result.reply.error();

    exec("DELETE FROM settings; INSERT INTO history (deadline_id, kind, title, category, due_date, done_at) "
         "VALUES ('x', 'k', 't', 'c', 'd', 'e')");
    EXPECT_FALSE(run("get_snapshot").reply.has_value());
}

}  // namespace
}  // namespace kelvor
