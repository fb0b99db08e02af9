/*
 * Starts the headless core once on a temporary home, sends it four JSON commands and checks
 * afterwards what came out. Replies are looked up by the command's id, while the printed port and
 * event lines are searched whatever their place. The commands share one run, so their order
 * matters: the deadline must be saved before a refresh can count it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/headless_run.h"

namespace kelvor {
namespace {

using testing::run_headless;
using testing::TempDir;

std::vector<Json> port_lines(const testing::HeadlessResult& result, const std::string& port) {
    std::vector<Json> lines;
    for (const auto& line : result.lines) {
        // contains() comes first because reading a missing key of a const Json is undefined.
        if (line.contains("port") && line["port"] == port) lines.push_back(line);
    }
    return lines;
}

// 5 March 2026, 10:00: a deadline due on the 8th with the usual reminders is announced once, in the
// core's language, and its count reaches the tray, the badge and the interface.
TEST(AlertsHeadless, ADeadlineInThreeDaysIsAnnouncedOnce) {
    TempDir home;
    auto result = run_headless(
        home, {
                  R"({"id":1,"cmd":"save_deadline","args":{"input":{"kind":"passport","title":"Passeport de Léa",)"
                  R"("category":"identity","dueDate":"2026-03-08","reminders":[30,7,1,0]}}})",
                  R"({"id":2,"cmd":"refresh_alerts","args":{}})",
                  R"({"id":3,"cmd":"refresh_alerts","args":{}})",
                  R"({"id":4,"cmd":"set_setting","args":{"key":"lang","value":"nl"}})",
              });
    ASSERT_EQ(result.exit_code, 0) << result.error_output;
    ASSERT_EQ(result.reply(1)["ok"], true) << to_text(result.reply(1));
    EXPECT_EQ(to_text(result.reply(2)["value"]), R"({"urgent":1,"overdue":0})");
    EXPECT_EQ(to_text(result.reply(3)["value"]), R"({"urgent":1,"overdue":0})");
    EXPECT_EQ(result.reply(4)["value"], nullptr);

    const auto notices = port_lines(result, "notify");
    // On 5 March three days remain, so the 30 and 7 day reminders are both reached already, yet
    // they and the second refresh together give one notice. The size is asserted before notices[0]
    // is read.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["title"], "Passeport de Léa");
    EXPECT_EQ(notices[0]["body"], "Dans 3 jours, le 8 mars 2026");

    bool badge_one = false, title_one = false, event_one = false, dutch_menu = false;
    for (const auto& line : result.lines) {
        if (line.value("port", "") == "badge" && line["count"] == 1) badge_one = true;
        if (line.value("port", "") == "tray" && line["action"] == "title" && line["title"] == "1") title_one = true;
        if (line.value("port", "") == "tray" && line["action"] == "menu") {
            // Assigned rather than latched like the other flags, so the last menu printed decides:
            // it must be the Dutch one.
            dutch_menu = line["menu"] == Json::array({"Kelvor openen", "Mijn vervaldagen controleren", "Kelvor afsluiten"});
        }
        if (line.value("event", "") == "alerts-updated" && to_text(line["payload"]) == R"({"urgent":1,"overdue":0})") {
            event_one = true;
        }
    }
    EXPECT_TRUE(badge_one);
    EXPECT_TRUE(title_one);
    EXPECT_TRUE(event_one);
    EXPECT_TRUE(dutch_menu);
}

}  // namespace
}  // namespace kelvor
