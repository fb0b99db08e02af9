// Two computers on one machine: separate homes and databases, distinct machine ids, one shared folder,
// each driven through kelvor-headless with its own fixed clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/headless_run.h"
#include "support/temp_dir.h"

namespace kelvor::testing {
namespace {

struct Computer {
    std::string id, host;
    TempDir home;
};

class TwoComputers : public ::testing::Test {
protected:
    HeadlessResult run(Computer& pc, const std::string& now, const std::vector<std::string>& requests) {
        std::string env = "KELVOR_NOW=" + now + " KELVOR_MACHINE_ID=" + pc.id + " KELVOR_HOST_NAME=" + pc.host +
                          " KELVOR_FOLDER_ANSWER='" + folder.path().string() + "'";
        auto result = run_headless(pc.home, requests, env);
        EXPECT_EQ(result.exit_code, 0) << result.error_output;
        return result;
    }
    // The deadlines of a computer, by title.
    Json deadlines(Computer& pc, const std::string& now) {
        auto result = run(pc, now, {R"({"id":1,"cmd":"get_snapshot","args":{}})"});
        return result.reply(1)["value"]["deadlines"];
    }
    static std::vector<Json> events(const HeadlessResult& result, const std::string& name) {
        std::vector<Json> found;
        for (const auto& line : result.lines) {
            if (line.contains("event") && line["event"] == name) found.push_back(line["payload"]);
        }
        return found;
    }
    static std::vector<std::string> titles(const Json& deadlines) {
        std::vector<std::string> out;
        for (const auto& d : deadlines) out.push_back(d["title"]);
        std::sort(out.begin(), out.end());
        return out;
    }
    static int64_t id_of(const Json& deadlines, const std::string& title) {
        for (const auto& d : deadlines) {
            if (d["title"] == title) return d["id"];
        }
        return -1;
    }
    static std::string save(int request, const std::string& title, int64_t id = -1) {
        return R"({"id":)" + std::to_string(request) + R"(,"cmd":"save_deadline","args":{"input":{)" +
               (id >= 0 ? R"("id":)" + std::to_string(id) + "," : std::string()) + R"("kind":"passport","title":")" +
               title + R"(","category":"identity","dueDate":"2026-06-01","reminders":[7]}}})";
    }

    TempDir folder;
    Computer a{"machine-a", "salon", {}};
    Computer b{"machine-b", "bureau", {}};
};

TEST_F(TwoComputers, AddEditDeleteAndThemesTravel) {
    // A joins the household and adds a deadline; its refresh writes the member file.
    auto first = run(a, "2026-03-05T10:00:00",
                     {R"({"id":1,"cmd":"household_choose","args":{}})",
                      R"({"id":3,"cmd":"set_setting","args":{"key":"themes","value":"[{\"name\":\"Foot\",\"id\":\"t1\",\"color\":\"#00ff00\",\"icon\":\"ball\"}]"}})",
                      save(2, "Passeport")});
    ASSERT_EQ(first.reply(1)["ok"], true) << to_text(first.reply(1));
    EXPECT_EQ(first.reply(1)["value"]["folder"], folder.path().string());

    // B joins: the first sync brings A's deadline and theme, and names A among the members.
    auto joined = run(b, "2026-03-05T10:05:00", {R"({"id":1,"cmd":"household_choose","args":{}})"});
    ASSERT_EQ(joined.reply(1)["ok"], true) << to_text(joined.reply(1));
    EXPECT_EQ(to_text(joined.reply(1)["value"]["members"]), R"(["salon"])");
    EXPECT_EQ(joined.reply(1)["value"]["deviceName"], "bureau");
    auto changed = events(joined, "data-changed");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(to_text(changed[0]), R"({"added":1,"updated":0,"deleted":0,"members":["salon"]})");
    auto on_b = run(b, "2026-03-05T10:06:00", {R"({"id":1,"cmd":"get_snapshot","args":{}})"});
    Json b_deadlines = on_b.reply(1)["value"]["deadlines"];
    EXPECT_EQ(titles(b_deadlines), std::vector<std::string>{"Passeport"});
    EXPECT_EQ(on_b.reply(1)["value"]["settings"]["themes"], R"([{"color":"#00ff00","icon":"ball","id":"t1","name":"Foot"}])");

    // B edits it; A's tick (the refresh after a setting) brings the edit back.
    run(b, "2026-03-05T10:10:00", {save(1, "Passeport renouvelé", id_of(b_deadlines, "Passeport"))});
    auto ticked = run(a, "2026-03-05T10:15:00", {R"({"id":1,"cmd":"set_setting","args":{"key":"notify_hour","value":"9"}})"});
    ASSERT_EQ(events(ticked, "data-changed").size(), 1u);
    EXPECT_EQ(events(ticked, "data-changed")[0]["updated"], 1);
    Json a_deadlines = deadlines(a, "2026-03-05T10:16:00");
    EXPECT_EQ(titles(a_deadlines), std::vector<std::string>{"Passeport renouvelé"});

    // A deletes it: the tombstone removes it on B.
    run(a, "2026-03-05T10:20:00",
        {R"({"id":1,"cmd":"delete_deadline","args":{"id":)" + std::to_string(id_of(a_deadlines, "Passeport renouvelé")) + "}}"});
    auto synced = run(b, "2026-03-05T10:25:00", {R"({"id":1,"cmd":"household_sync_now","args":{}})"});
    EXPECT_EQ(to_text(synced.reply(1)["value"]), R"({"added":0,"updated":0,"deleted":1,"members":["salon"]})");
    EXPECT_TRUE(deadlines(b, "2026-03-05T10:26:00").empty());

    // Nothing new: a sync changes nothing and emits nothing.
    auto quiet = run(b, "2026-03-05T10:27:00", {R"({"id":1,"cmd":"household_sync_now","args":{}})"});
    EXPECT_EQ(to_text(quiet.reply(1)["value"]), R"({"added":0,"updated":0,"deleted":0,"members":["salon"]})");
    EXPECT_TRUE(events(quiet, "data-changed").empty());
}

TEST_F(TwoComputers, AnEditNewerThanTheDeletionSurvives) {
    run(a, "2026-03-05T10:00:00", {R"({"id":1,"cmd":"household_choose","args":{}})", save(2, "Assurance")});
    run(b, "2026-03-05T10:01:00", {R"({"id":1,"cmd":"household_choose","args":{}})"});
    Json a_deadlines = deadlines(a, "2026-03-05T10:02:00");
    Json b_deadlines = deadlines(b, "2026-03-05T10:02:00");
    ASSERT_EQ(b_deadlines.size(), 1u);

    // A deletes at 10:03; B, which has not seen the deletion yet, edits at 10:04.
    run(a, "2026-03-05T10:03:00",
        {R"({"id":1,"cmd":"delete_deadline","args":{"id":)" + std::to_string(id_of(a_deadlines, "Assurance")) + "}}"});
    run(b, "2026-03-05T10:04:00", {save(1, "Assurance auto", id_of(b_deadlines, "Assurance"))});
    EXPECT_EQ(titles(deadlines(b, "2026-03-05T10:05:00")), std::vector<std::string>{"Assurance auto"});

    // Back on A the newer version passes the tombstone and returns.
    auto back = run(a, "2026-03-05T10:06:00", {R"({"id":1,"cmd":"household_sync_now","args":{}})"});
    EXPECT_EQ(to_text(back.reply(1)["value"]), R"({"added":1,"updated":0,"deleted":0,"members":["bureau"]})");
    EXPECT_EQ(titles(deadlines(a, "2026-03-05T10:07:00")), std::vector<std::string>{"Assurance auto"});
}

TEST_F(TwoComputers, LeavingTheHousehold) {
    run(a, "2026-03-05T10:00:00", {R"({"id":1,"cmd":"household_choose","args":{}})"});
    auto left = run(a, "2026-03-05T10:01:00",
                    {R"({"id":1,"cmd":"household_leave","args":{}})", R"({"id":2,"cmd":"household_sync_now","args":{}})"});
    EXPECT_EQ(to_text(left.reply(1)["value"]), R"({"folder":null,"deviceName":"salon","members":[],"lastSync":null})");
    EXPECT_EQ(to_text(left.reply(2)["value"]), R"({"added":0,"updated":0,"deleted":0,"members":[]})");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace kelvor::testing

namespace kelvor::testing {
namespace {

// The household loop's first tick, 8 seconds after start-up, brings in what another computer wrote.
TEST(HouseholdLoop, TheFirstTickSyncsAfterEightSeconds) {
    TempDir folder, a_home, b_home;
    auto env_of = [&](const std::string& id, const std::string& host) {
        return "KELVOR_NOW=2026-03-05T10:00:00 KELVOR_MACHINE_ID=" + id + " KELVOR_HOST_NAME=" + host +
               " KELVOR_FOLDER_ANSWER='" + folder.path().string() + "'";
    };
    // B joins the still empty household, then A joins and adds a deadline.
    ASSERT_EQ(run_headless(b_home, {R"({"id":1,"cmd":"household_choose","args":{}})"}, env_of("machine-b", "bureau")).exit_code, 0);
    auto a = run_headless(a_home,
                          {R"({"id":1,"cmd":"household_choose","args":{}})",
                           R"({"id":2,"cmd":"save_deadline","args":{"input":{"kind":"passport","title":"Passeport",)"
                           R"("category":"identity","dueDate":"2026-06-01","reminders":[7]}}})"},
                          env_of("machine-a", "salon"));
    ASSERT_EQ(a.exit_code, 0);
    // B runs with its loops, its input open for ten seconds, and no command at all.
    auto out = b_home / "loop.jsonl";
    std::string command = "sleep 10 | env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_RUNTIME_DIR HOME='" +
                          b_home.path().string() + "' TZ=Europe/Brussels " + env_of("machine-b", "bureau") + " '" +
                          KELVOR_HEADLESS_BIN "' --loops > '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream lines(out);
    std::string line;
    std::vector<std::string> changes;
    while (std::getline(lines, line)) {
        auto json = Json::parse(line);
        if (json.contains("event") && json["event"] == "data-changed") changes.push_back(to_text(json["payload"]));
    }
    EXPECT_EQ(changes, std::vector<std::string>{R"({"added":1,"updated":0,"deleted":0,"members":["salon"]})"});
}

}  // namespace
}  // namespace kelvor::testing
