/*
 * Checks alert_pass, which turns active deadlines into notifications, rows in the notified table
 * and urgent and overdue counts. A test pins the clock, inserts deadlines, runs a pass, then
 * compares what the fake ports received with what the database recorded. One table drives the
 * single-deadline cases; separate tests cover repeated passes, grouping, the tray and badge, and
 * failures. taken() hands over the notifications and empties the list, so a check sees only those
 * shown since the previous call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/settings.h"
#include "db/sqlite.h"
#include "i18n/language.h"
#include "lib/clock.h"
#include "notify/alerts.h"
#include "support/fake_ports.h"

namespace kelvor {
namespace {

using namespace std::chrono;
using testing::FakeApp;
using testing::Shown;

// Monday 2 March 2026.
constexpr year_month_day TODAY = 2026y / March / 2d;

// Goes through sys_days because days cannot be added to a year_month_day directly; month ends then
// carry, so day(45) is 16 April and day(-24) is 6 February.
std::string day(int offset) { return format_ymd(year_month_day{sys_days{TODAY} + days{offset}}); }

void pin_clock(int hour, int minute, int second = 0) { set_fixed_clock(LocalTime{TODAY, hour, minute, second}); }

struct Item {
    std::string title = "Carte d'identité";
    int due_in = 3;  // days from today
    // An item due today at a set time also gets a minutes alert while 1 to 65 whole minutes
    // remain. For 14:00, a clock at 12:54:59 leaves 65 min 1 s, rounded down to 65, and the alert
    // goes out; 12:54:00 leaves 66 and 13:59:01 leaves 0, so neither does.
    std::optional<std::string> time;
    // JSON list of days before the due date. Text that does not parse, such as "abc" or "[1,2",
    // falls back to the default list, while "[]" means no day reminders, though overdue notices
    // still come.
    std::string reminders = "[30,7,1,0]";
    std::string category = "admin";
    std::optional<std::string> hint;
    // Lets a case store text that day() does not produce: "2026/03/02" cannot be read and the item
    // is left out, while "2026-3-3" is read as 3 March.
    std::string due_text;  // overrides due_in when set
};

// Writes the row with plain SQL, so unreadable dates, times and reminders reach alert_pass
// unchanged. Returns the new row's id, under which its notified rows are looked up.
int64_t add(sqlite3* db, const Item& item) {
    auto stmt = Statement::prepare(
        db,
        "INSERT INTO deadlines (kind, title, category, due_date, due_time, reminders, hint, status, created_at, "
        "updated_at) VALUES ('custom', ?1, ?2, ?3, ?4, ?5, ?6, 'active', '2026-01-01T00:00:00', "
        "'2026-01-01T00:00:00')");
    EXPECT_TRUE(stmt.has_value());
    stmt->bind(1, item.title);
    stmt->bind(2, item.category);
    stmt->bind(3, item.due_text.empty() ? day(item.due_in) : item.due_text);
    stmt->bind(4, item.time);
    stmt->bind(5, item.reminders);
    stmt->bind(6, item.hint);
    EXPECT_TRUE(stmt->run().has_value());
    return sqlite3_last_insert_rowid(db);
}

// Filters on the due date as well as the id, because one deadline can have rows for several due
// dates.
std::set<int64_t> recorded_keys(sqlite3* db, int64_t id, const std::string& due_date) {
    auto stmt = Statement::prepare(db, "SELECT offset_key FROM notified WHERE deadline_id = ?1 AND due_date = ?2");
    std::set<int64_t> keys;
    stmt->bind(1, id);
    stmt->bind(2, due_date);
    while (*stmt->step()) keys.insert(stmt->column_int(0));
    return keys;
}

class AlertPass : public ::testing::Test {
protected:
    // The clock and the language outlive the fixture; without this reset a pinned hour or Dutch
    // text would carry over into the next test.
    void TearDown() override {
        set_fixed_clock(std::nullopt);
        set_language("");
    }
    FakeApp fake;
};

// One deadline, one pass: what is shown, what is recorded, what is counted.
struct PassCase {
    std::string name;
    Item item;
    int hour = 10, minute = 0, second = 0;
    std::vector<int64_t> already;  // keys recorded before the pass, for the item's due date
    // Day notices wait for this hour, minutes alerts do not: at 9:59 with "10", only the alert for
    // 10:30 goes out. Without a readable value the hour is 9, so "dix" lets a notice out at 9:00.
    // "-3" never waits and "24" always does.
    std::optional<std::string> notify_hour;
    // "0" turns notifications off, while "00" leaves them on. When they are off no key is recorded
    // either, but the counts are still worked out.
    std::optional<std::string> notifications;
    std::string lang;
    // In the order shown, the minutes alert before the day notice. Reminders reached together
    // share one body, so three days ahead gives a single notification for both 30 and 7. At 60
    // days the body still counts the days; at 61 it gives the date alone.
    std::vector<std::string> bodies;  // notifications shown, all titled with the item's title
    // Reminder keys are the day offsets already reached: three days ahead, 30 and 7 are recorded
    // but not 1 or 0. Overdue keys are negative and change every three days: 1 to 3 days late give
    // -1, 4 give -2, and 10 give -4 without filling in -1 to -3. The minutes alert has its own
    // key, -1000.
    std::set<int64_t> keys;           // recorded after the pass
    // Urgent first, then overdue. Urgent covers items due within seven days and late ones too, so
    // one late deadline gives {1, 1}; eight days ahead gives {0, 0}, as does any "agenda" item. A
    // case that leaves this out expects zeros.
    AlertCounts counts;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class AlertPassTable : public AlertPass, public ::testing::WithParamInterface<PassCase> {};

TEST_P(AlertPassTable, NoticesKeysAndCounts) {
    const PassCase& c = GetParam();
    set_language(c.lang);
    pin_clock(c.hour, c.minute, c.second);
    if (c.notify_hour) {
        ASSERT_TRUE(store_setting(fake.db(), "notify_hour", *c.notify_hour));
    }
    if (c.notifications) {
        ASSERT_TRUE(store_setting(fake.db(), "notifications", *c.notifications));
    }
    const int64_t id = add(fake.db(), c.item);
    // Must be the same text add() stored: records are kept under the due date as written, so
    // "2026-3-3" is looked up in that form, not as a normalised date.
    const std::string due = c.item.due_text.empty() ? day(c.item.due_in) : c.item.due_text;
    if (!c.already.empty()) {
        ASSERT_TRUE(mark_notified(fake.db(), id, due, c.already));
    }

    EXPECT_EQ(alert_pass(fake.app), c.counts);

    std::vector<Shown> expected;
    for (const auto& body : c.bodies) expected.push_back({c.item.title, body});
    EXPECT_EQ(fake.notifier->taken(), expected);
    EXPECT_EQ(recorded_keys(fake.db(), id, due), c.keys);

    // A second pass right after sends nothing new and counts the same.
    EXPECT_EQ(alert_pass(fake.app), c.counts);
    EXPECT_TRUE(fake.notifier->taken().empty());
}

Item due_in(int days, std::string reminders = "[30,7,1,0]") {
    Item item;
    item.due_in = days;
    item.reminders = std::move(reminders);
    return item;
}

Item with(Item item, auto&& change) {
    change(item);
    return item;
}

// An entry that sets no hour runs at 10:00, past the default hour of 9, so its day notice is not
// held back. Several entries pin a limit from both sides: 7 and 8 days for urgent, 60 and 61 days
// for the wording, 65 and 66 minutes for the minutes alert, 3 and 4 days late for a repeated
// overdue notice.
const PassCase PASS_CASES[] = {
    {.name = "InThreeDays", .item = due_in(3), .bodies = {"Dans 3 jours, le 5 mars 2026"}, .keys = {30, 7},
     .counts = {1, 0}},
    {.name = "InThreeDaysAlreadySent", .item = due_in(3), .already = {30, 7}, .keys = {30, 7}, .counts = {1, 0}},
    {.name = "InTwoDaysAfterSeven", .item = due_in(2), .already = {30, 7}, .keys = {30, 7}, .counts = {1, 0}},
    {.name = "Tomorrow", .item = due_in(1), .already = {30, 7}, .bodies = {"C'est demain"}, .keys = {30, 7, 1},
     .counts = {1, 0}},
    {.name = "TodayWithTime", .item = with(due_in(0), [](Item& i) { i.time = "18:30"; }),
     .bodies = {"C'est aujourd'hui à 18h30"}, .keys = {30, 7, 1, 0}, .counts = {1, 0}},
    {.name = "TomorrowWithTimeInEnglish", .item = with(due_in(1), [](Item& i) { i.time = "09:00"; }),
     .lang = "en", .bodies = {"It's tomorrow at 9:00"}, .keys = {30, 7, 1}, .counts = {1, 0}},
    {.name = "InFortyFiveDays", .item = due_in(45), .counts = {0, 0}},
    {.name = "EightDaysIsNotUrgent", .item = due_in(8), .bodies = {"Dans 8 jours, le 10 mars 2026"},
     .keys = {30}, .counts = {0, 0}},
    {.name = "SevenDaysIsUrgent", .item = due_in(7), .already = {30}, .bodies = {"Dans 7 jours, le 9 mars 2026"},
     .keys = {30, 7}, .counts = {1, 0}},
    {.name = "FarAheadInDutch", .item = due_in(75, "[90]"), .lang = "nl", .bodies = {"Op 16 mei 2026"},
     .keys = {90}, .counts = {0, 0}},
    {.name = "SixtyDays", .item = due_in(60, "[90]"), .bodies = {"Dans 60 jours, le 1 mai 2026"}, .keys = {90}},
    {.name = "SixtyOneDays", .item = due_in(61, "[90]"), .bodies = {"Le 2 mai 2026"}, .keys = {90}},
    {.name = "OverdueOneDay", .item = due_in(-1), .bodies = {"En retard depuis hier"}, .keys = {-1},
     .counts = {1, 1}},
    {.name = "OverdueThreeDaysAfterFirst", .item = due_in(-3), .already = {-1}, .keys = {-1}, .counts = {1, 1}},
    {.name = "OverdueFourDays", .item = due_in(-4), .already = {-1}, .bodies = {"En retard de 4 jours"},
     .keys = {-2, -1}, .counts = {1, 1}},
    {.name = "OverdueTenDays", .item = due_in(-10), .bodies = {"En retard de 10 jours"}, .keys = {-4},
     .counts = {1, 1}},
    {.name = "OverdueInEnglish", .item = due_in(-2), .lang = "en", .bodies = {"2 days overdue"}, .keys = {-1},
     .counts = {1, 1}},
    {.name = "OverdueWithoutReminders", .item = due_in(-2, "[]"), .bodies = {"En retard de 2 jours"},
     .keys = {-1}, .counts = {1, 1}},
    {.name = "FutureWithoutReminders", .item = due_in(1, "[]"), .counts = {1, 0}},
    {.name = "UnreadableRemindersAreTheDefault", .item = due_in(7, "abc"),
     .bodies = {"Dans 7 jours, le 9 mars 2026"}, .keys = {30, 7}, .counts = {1, 0}},
    {.name = "TruncatedRemindersAreTheDefault", .item = due_in(1, "[1,2"), .bodies = {"C'est demain"},
     .keys = {30, 7, 1}, .counts = {1, 0}},
    {.name = "RemindersInStoredOrder", .item = due_in(5, "[0,14,6]"), .bodies = {"Dans 5 jours, le 7 mars 2026"},
     .keys = {14, 6}, .counts = {1, 0}},
    {.name = "AgendaYesterday",
     .item = with(due_in(-1), [](Item& i) { i.category = "agenda"; }), .counts = {0, 0}},
    {.name = "AgendaTodayMinutesAndDay",
     .item = with(due_in(0, "[0]"), [](Item& i) { i.category = "agenda"; i.time = "15:00"; }),
     .hour = 14, .bodies = {"Dans 60 min, à 15h", "C'est aujourd'hui à 15h"}, .keys = {-1000, 0},
     .counts = {0, 0}},
    {.name = "BeforeNotifyHourOnlyMinutes",
     .item = with(due_in(0, "[0]"), [](Item& i) { i.time = "10:30"; }), .hour = 9, .minute = 59,
     .notify_hour = "10", .bodies = {"Dans 31 min, à 10h30"}, .keys = {-1000}, .counts = {1, 0}},
    {.name = "AtNotifyHour", .item = due_in(1), .hour = 10, .notify_hour = "10", .bodies = {"C'est demain"},
     .keys = {30, 7, 1}, .counts = {1, 0}},
    {.name = "BeforeDefaultHour", .item = due_in(1), .hour = 8, .minute = 59, .counts = {1, 0}},
    {.name = "NegativeHourNeverWaits", .item = due_in(1), .hour = 0, .notify_hour = "-3",
     .bodies = {"C'est demain"}, .keys = {30, 7, 1}, .counts = {1, 0}},
    {.name = "HourAbove23AlwaysWaits", .item = due_in(1), .hour = 23, .notify_hour = "24", .counts = {1, 0}},
    {.name = "SignedHour", .item = due_in(1), .hour = 9, .notify_hour = "+10", .counts = {1, 0}},
    {.name = "UnreadableHourIsNine", .item = due_in(1), .hour = 9, .notify_hour = "dix",
     .bodies = {"C'est demain"}, .keys = {30, 7, 1}, .counts = {1, 0}},
    {.name = "EmptyHourIsNine", .item = due_in(1), .hour = 8, .notify_hour = "", .counts = {1, 0}},
    {.name = "HugeHourIsNine", .item = due_in(1), .hour = 9, .notify_hour = "99999999999999999999",
     .bodies = {"C'est demain"}, .keys = {30, 7, 1}, .counts = {1, 0}},
    {.name = "NotificationsOff",
     .item = with(due_in(0), [](Item& i) { i.time = "10:30"; }), .notifications = "0", .counts = {1, 0}},
    {.name = "NotificationsDoubleZeroIsOn", .item = due_in(-1), .notifications = "00",
     .bodies = {"En retard depuis hier"}, .keys = {-1}, .counts = {1, 1}},
    {.name = "HintInFrench", .item = with(due_in(1), [](Item& i) { i.hint = "Prendre une photo"; }),
     .bodies = {"C'est demain · Prendre une photo"}, .keys = {30, 7, 1}, .counts = {1, 0}},
    {.name = "HintNotInEnglish", .item = with(due_in(1), [](Item& i) { i.hint = "Prendre une photo"; }),
     .lang = "en", .bodies = {"It's tomorrow"}, .keys = {30, 7, 1}, .counts = {1, 0}},
    {.name = "EmptyHint", .item = with(due_in(1), [](Item& i) { i.hint = ""; }), .bodies = {"C'est demain"},
     .keys = {30, 7, 1}, .counts = {1, 0}},
    {.name = "UnreadableDueDateIsLeftOut", .item = with(due_in(0), [](Item& i) { i.due_text = "2026/03/02"; }),
     .counts = {0, 0}},
    {.name = "ShortDueDateReads", .item = with(due_in(0), [](Item& i) { i.due_text = "2026-3-3"; }),
     .bodies = {"C'est demain"}, .keys = {30, 7, 1}, .counts = {1, 0}},
    {.name = "UnreadableTimeStillInTail",
     .item = with(due_in(0, "[0]"), [](Item& i) { i.time = "25:00"; }), .hour = 10,
     .bodies = {"C'est aujourd'hui à 25h"}, .keys = {0}, .counts = {1, 0}},
    {.name = "MinutesAlertAtSixtyFive", .item = with(due_in(0, "[]"), [](Item& i) { i.time = "14:00"; }),
     .hour = 12, .minute = 54, .second = 59, .bodies = {"Dans 65 min, à 14h"}, .keys = {-1000}, .counts = {1, 0}},
    {.name = "NoMinutesAlertAtSixtySix", .item = with(due_in(0, "[]"), [](Item& i) { i.time = "14:00"; }),
     .hour = 12, .minute = 54, .counts = {1, 0}},
    {.name = "NoMinutesAlertUnderOneMinute", .item = with(due_in(0, "[]"), [](Item& i) { i.time = "14:00"; }),
     .hour = 13, .minute = 59, .second = 1, .counts = {1, 0}},
    {.name = "NoMinutesAlertAfterTheTime", .item = with(due_in(0, "[]"), [](Item& i) { i.time = "14:00"; }),
     .hour = 14, .minute = 30, .counts = {1, 0}},
    {.name = "NoMinutesAlertTomorrow", .item = with(due_in(1, "[]"), [](Item& i) { i.time = "10:30"; }),
     .counts = {1, 0}},
    {.name = "MinutesAlertAlreadySent", .item = with(due_in(0, "[]"), [](Item& i) { i.time = "10:30"; }),
     .already = {-1000}, .keys = {-1000}, .counts = {1, 0}},
};

// The case name ends the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AlertPassTable, ::testing::ValuesIn(PASS_CASES),
                         [](const auto& info) { return info.param.name; });

// Records belong to a deadline and a due date together. Moving the date from 3 to 4 March finds no
// rows for the new date, so 30 and 7 are due again, while 1 is not reached yet. The rows of the
// old date stay.
TEST_F(AlertPass, ANewDueDateBringsTheRemindersBack) {
    pin_clock(10, 0);
    const int64_t id = add(fake.db(), due_in(1));
    alert_pass(fake.app);
    ASSERT_EQ(fake.notifier->taken().size(), 1u);
    ASSERT_TRUE(exec_batch(fake.db(), ("UPDATE deadlines SET due_date = '" + day(2) + "'").c_str()).has_value());
    alert_pass(fake.app);
    EXPECT_EQ(fake.notifier->taken(), (std::vector<Shown>{{"Carte d'identité", "Dans 2 jours, le 4 mars 2026"}}));
    EXPECT_EQ(recorded_keys(fake.db(), id, day(2)), (std::set<int64_t>{30, 7}));
    EXPECT_EQ(recorded_keys(fake.db(), id, day(1)), (std::set<int64_t>{30, 7, 1}));
}

// The pass moves a repeating item before deciding on its notices: one week after 23 February is 2
// March, today. Left on its old date, this agenda item would be past and bring no notice. The key
// is recorded under the new date.
TEST_F(AlertPass, WeeklyItemsMoveForwardBeforeTheirNotices) {
    pin_clock(10, 0);
    const int64_t id = add(fake.db(), with(due_in(-7, "[0]"), [](Item& i) {
        i.title = "Garde des enfants";
        i.category = "agenda";
    }));
    ASSERT_TRUE(exec_batch(fake.db(), "UPDATE deadlines SET repeat_weeks = 1").has_value());
    EXPECT_EQ(alert_pass(fake.app), (AlertCounts{0, 0}));
    EXPECT_EQ(fake.notifier->taken(), (std::vector<Shown>{{"Garde des enfants", "C'est aujourd'hui"}}));
    EXPECT_EQ(recorded_keys(fake.db(), id, day(0)), (std::set<int64_t>{0}));
}

// From four notices on, a pass shows one grouped notification instead of separate ones. Notices
// follow the due date, not the order of insertion, which is why the first three are added as 3, 1
// and 2 days ahead.
TEST_F(AlertPass, ThreeNoticesThreeNotificationsFourOrMoreGrouped) {
    pin_clock(10, 0);
    auto titled = [](Item item, const char* title) {
        item.title = title;
        return item;
    };
    add(fake.db(), titled(due_in(3), "Assurance auto"));
    add(fake.db(), titled(due_in(1), "Passeport"));
    add(fake.db(), titled(due_in(2), "Contrôle technique"));
    alert_pass(fake.app);
    EXPECT_EQ(fake.notifier->taken(), (std::vector<Shown>{{"Passeport", "C'est demain"},
                                                          {"Contrôle technique", "Dans 2 jours, le 4 mars 2026"},
                                                          {"Assurance auto", "Dans 3 jours, le 5 mars 2026"}}));

    // The minutes alert and the day notice of one deadline are two notices.
    add(fake.db(), titled(due_in(2), "Vaccin du chien"));
    // At 10:00 this deadline brings two notices, so three new deadlines make four and its title is
    // listed twice. The first three deadlines are already recorded and add nothing.
    add(fake.db(), titled(with(due_in(0), [](Item& i) { i.time = "10:30"; }), "Impôts"));
    add(fake.db(), titled(due_in(-1), "Chaudière"));
    set_language("en");
    alert_pass(fake.app);
    EXPECT_EQ(fake.notifier->taken(), (std::vector<Shown>{{"4 deadlines need your attention",
                                                           "Chaudière · Impôts · Impôts · Vaccin du chien"}}));

    set_language("");
    const char* titles[] = {"A", "B", "C", "D", "E"};
    for (int i = 0; i < 5; ++i) add(fake.db(), titled(due_in(-24 + i), titles[i]));
    alert_pass(fake.app);
    EXPECT_EQ(fake.notifier->taken(),
              (std::vector<Shown>{{"5 échéances demandent votre attention", "A · B · C · D · E"}}));
}

TEST_F(AlertPass, CountsReachTrayBadgeAndInterface) {
    pin_clock(10, 0);
    alert_pass(fake.app);
    EXPECT_EQ(fake.tray->tooltips.back(), "Kelvor — tout est en ordre");
    EXPECT_EQ(fake.tray->titles.back(), "");
    EXPECT_EQ(fake.badge->counts.back(), 0);
    // Even with no deadline, a pass refreshes the tray and badge and emits its event, so old
    // figures are cleared.
    ASSERT_EQ(fake.events->emitted.size(), 1u);
    EXPECT_EQ(fake.events->emitted[0].first, "alerts-updated");
    EXPECT_EQ(to_text(fake.events->emitted[0].second), R"({"urgent":0,"overdue":0})");

    add(fake.db(), due_in(-1));
    alert_pass(fake.app);
    EXPECT_EQ(fake.tray->tooltips.back(), "Kelvor — 1 échéance demande votre attention");
    EXPECT_EQ(fake.tray->titles.back(), "1");
    EXPECT_EQ(fake.badge->counts.back(), 1);
    EXPECT_EQ(to_text(fake.events->emitted.back().second), R"({"urgent":1,"overdue":1})");

    // Of these three, only the one due in seven days adds to the counts: eight days is too far and
    // agenda items are left out. With the late deadline from before, urgent is 2 and overdue 1.
    add(fake.db(), due_in(7));
    add(fake.db(), due_in(8));
    add(fake.db(), with(due_in(-3), [](Item& item) { item.category = "agenda"; }));
    set_language("nl");
    EXPECT_EQ(alert_pass(fake.app), (AlertCounts{2, 1}));
    EXPECT_EQ(fake.tray->tooltips.back(), "Kelvor — 2 vervaldagen vragen uw aandacht");
    // The tray title and the badge show urgent alone. Overdue is already part of it, so a sum
    // would count the late deadline twice.
    EXPECT_EQ(fake.tray->titles.back(), "2");
    EXPECT_EQ(fake.badge->counts.back(), 2);
    EXPECT_EQ(to_text(fake.events->emitted.back().second), R"({"urgent":2,"overdue":1})");

    // Done deadlines are not looked at.
    ASSERT_TRUE(exec_batch(fake.db(), "UPDATE deadlines SET status = 'done'").has_value());
    EXPECT_EQ(alert_pass(fake.app), (AlertCounts{0, 0}));
    EXPECT_EQ(fake.badge->counts.back(), 0);
}

TEST_F(AlertPass, NoBadgeWithoutTheMainWindow) {
    pin_clock(10, 0);
    // Only the badge depends on the window; the tray title is still updated.
    fake.window->present = false;
    add(fake.db(), due_in(1));
    alert_pass(fake.app);
    EXPECT_TRUE(fake.badge->counts.empty());
    EXPECT_EQ(fake.tray->titles.back(), "1");
}

// The late deadline would normally give {1, 1}, so the zeros come from the failed state. No port
// is touched either: the tray must not announce that all is in order when the deadlines could not
// be read.
TEST_F(AlertPass, UnavailableDatabaseDoesNothing) {
    pin_clock(10, 0);
    add(fake.db(), due_in(-1));
    fake.state().failed = true;
    EXPECT_EQ(alert_pass(fake.app), (AlertCounts{0, 0}));
    EXPECT_TRUE(fake.notifier->taken().empty());
    EXPECT_TRUE(fake.tray->tooltips.empty());
    EXPECT_TRUE(fake.badge->counts.empty());
    EXPECT_TRUE(fake.events->emitted.empty());
}

// The key is recorded before the notification is shown, and a failed write cancels the notice;
// otherwise the same notification would come back on each pass while writes fail. The counts do
// not need the write and stay at {2, 1}.
TEST_F(AlertPass, NoticeThatCannotBeRecordedIsNotSent) {
    pin_clock(10, 0);
    add(fake.db(), due_in(-1));
    add(fake.db(), with(due_in(0, "[]"), [](Item& item) { item.time = "10:30"; }));
    ASSERT_TRUE(exec_batch(fake.db(),
                           "CREATE TRIGGER refuse BEFORE INSERT ON notified BEGIN SELECT RAISE(ABORT, 'disque plein'); END")
                    .has_value());
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(alert_pass(fake.app), (AlertCounts{2, 1}));
        EXPECT_TRUE(fake.notifier->taken().empty());
    }
    // Once the store accepts the records again, each notice goes out once.
    ASSERT_TRUE(exec_batch(fake.db(), "DROP TRIGGER refuse").has_value());
    alert_pass(fake.app);
    EXPECT_EQ(fake.notifier->taken().size(), 2u);
    alert_pass(fake.app);
    EXPECT_TRUE(fake.notifier->taken().empty());
}

// Here the record succeeds and the system then refuses the notification. The notice is lost rather
// than repeated, and the refusal goes to standard error.
TEST_F(AlertPass, RefusedNotificationIsNotRetried) {
    pin_clock(10, 0);
    const int64_t id = add(fake.db(), due_in(-1));
    fake.notifier->refuse_with = "service absent";
    ::testing::internal::CaptureStderr();
    alert_pass(fake.app);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Kelvor : notification refusée par le système : service absent"), std::string::npos);
    EXPECT_EQ(recorded_keys(fake.db(), id, day(-1)), (std::set<int64_t>{-1}));
    // With the refusal lifted, the silence of the next pass comes from the recorded key.
    fake.notifier->refuse_with.clear();
    alert_pass(fake.app);
    EXPECT_TRUE(fake.notifier->taken().empty());
}

struct MarkCase {
    std::vector<int64_t> keys;
    std::set<int64_t> recorded;
};

// Calls the two functions directly, with ids that have no deadline row. A lookup has to match the
// id, the due date and the key together.
TEST_F(AlertPass, MarkAndLookUp) {
    pin_clock(10, 0, 5);
    EXPECT_FALSE(already_notified(fake.db(), 7, "2026-03-05", 7));
    ASSERT_TRUE(mark_notified(fake.db(), 7, "2026-03-05", std::vector<int64_t>{30, 7, 7}));
    EXPECT_TRUE(already_notified(fake.db(), 7, "2026-03-05", 7));
    EXPECT_TRUE(already_notified(fake.db(), 7, "2026-03-05", 30));
    EXPECT_FALSE(already_notified(fake.db(), 7, "2026-03-06", 7));
    EXPECT_FALSE(already_notified(fake.db(), 8, "2026-03-05", 7));
    EXPECT_EQ(recorded_keys(fake.db(), 7, "2026-03-05"), (std::set<int64_t>{30, 7}));
    // DISTINCT yields a single row when the records share one time, so the second step must find
    // nothing.
    auto stmt = Statement::prepare(fake.db(), "SELECT DISTINCT sent_at FROM notified");
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->column_text(0), "2026-03-02T10:00:05");
    EXPECT_FALSE(*stmt->step());
    EXPECT_TRUE(mark_notified(fake.db(), 7, "2026-03-05", std::vector<int64_t>{}).has_value());

    // With the table gone, a lookup answers false, as if nothing had been sent. mark_notified
    // still reports the failure, and a notice that cannot be recorded is not shown.
    ASSERT_TRUE(exec_batch(fake.db(), "DROP TABLE notified").has_value());
    EXPECT_FALSE(already_notified(fake.db(), 7, "2026-03-05", 7));
    EXPECT_FALSE(mark_notified(fake.db(), 7, "2026-03-05", std::vector<int64_t>{1}).has_value());
}

}  // namespace
}  // namespace kelvor
