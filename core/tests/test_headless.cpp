/*
 * Runs the headless driver through run_headless, in a fresh temporary home for each test, and
 * judges it by its exit code, its standard error and the JSON lines it printed. Replies are found
 * by request id, so lines answered without an id are checked by walking the whole output instead.
 * The first test also opens the database and looks for the autostart file left in that home after
 * the driver has exited.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "db/database.h"
#include "db/settings.h"
#include "support/headless_run.h"

using namespace kelvor;
using kelvor::testing::run_headless;
using kelvor::testing::TempDir;

TEST(Headless, StartsCreatesTheDatabaseAndAnswersEachRequest) {
    TempDir home;
    auto result = run_headless(home, {
                                         R"({"id":1,"cmd":"Get_snapshot","args":{}})",
                                         R"({"id":2,"cmd":"app_info"})",
                                         R"(not json)",
                                         R"({"id":3,"cmd":"shell:open_url","args":{"url":"https://evil.example/"}})",
                                         R"({"id":4,"cmd":"shell:autostart_is_enabled"})",
                                     });
    ASSERT_EQ(result.exit_code, 0) << result.error_output;
    // Command names match by exact case: the capital G makes this one unknown, and the error
    // quotes the name as sent.
    EXPECT_EQ(result.reply(1)["ok"], false);
    EXPECT_NE(result.reply(1)["error"].get<std::string>().find("Get_snapshot"), std::string::npos);
    EXPECT_EQ(to_text(result.reply(2)), R"({"id":2,"ok":true,"value":{"version":"1.3.0","installKind":"linux"}})");
    EXPECT_EQ(result.reply(3)["ok"], false);
    // Autostart is on in a new home although nothing asked for it; the desktop file checked below
    // is its trace on disk.
    EXPECT_EQ(result.reply(4)["value"], true);

    auto data = home / ".local/share/be.quorvane.kelvor";
    auto db = open_database(data);
    ASSERT_TRUE(db.has_value());
    auto version = Statement::prepare(db->get(), "PRAGMA user_version");
    ASSERT_TRUE(*version->step());
    // A database created from nothing ends at user_version 4, so raising that number means
    // updating this line.
    EXPECT_EQ(version->column_int(0), 4);
    EXPECT_EQ(read_setting(db->get(), "notify_hour"), "9");
    EXPECT_TRUE(std::filesystem::exists(home / ".config/autostart/be.quorvane.kelvor.desktop"));
}

TEST(Headless, FatalStartFailureGoesToStandardError) {
    TempDir home;
    // A directory at the database file's own path cannot be opened as a database.
    std::filesystem::create_directories(home / ".local/share/be.quorvane.kelvor/kelvor.db");
    auto result = run_headless(home, {});
    EXPECT_NE(result.exit_code, 0);
    EXPECT_FALSE(result.error_output.empty());
}

TEST(Headless, RefusesAnInvalidPinnedClock) {
    TempDir home;
    // Well formed, but 30 February does not exist.
    auto result = run_headless(home, {}, "KELVOR_NOW=2026-02-30T10:00:00");
    EXPECT_EQ(result.exit_code, 2);
}

// A request nested tens of thousands of levels deep is refused like any unreadable line; the driver
// stays up and answers the next one.
TEST(Headless, DeeplyNestedRequestIsRefusedAndTheNextOneAnswered) {
    TempDir home;
    std::string deep(50'000, '[');
    deep += std::string(50'000, ']');
    auto result = run_headless(home, {
                                         R"({"id":)" + deep + R"(,"cmd":"get_snapshot","args":{}})",
                                         R"({"id":1,"cmd":"get_snapshot","args":)" + deep + "}",
                                         R"({"id":2,"cmd":"app_info"})",
                                     });
    ASSERT_EQ(result.exit_code, 0) << result.error_output;
    std::vector<std::string> replies;
    // Refused lines carry a null id, so reply() by number cannot reach them.
    for (const auto& line : result.lines)
        if (line.contains("id")) replies.push_back(to_text(line));
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], R"({"id":null,"ok":false,"error":"Requête illisible"})");
    // Id 1 was readable here, yet the reply has null: the line fails as a whole.
    EXPECT_EQ(replies[1], R"({"id":null,"ok":false,"error":"Requête illisible"})");
    EXPECT_EQ(result.reply(2)["ok"], true);
}
