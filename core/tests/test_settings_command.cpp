/*
 * Sends settings and notification commands by name through run_command to an application made of
 * fakes, then reads the reply, the settings table, the tray, the events and the notifier to see
 * what each command did. Storing comes first and side effects follow: a stored language changes
 * the menu, and some other keys start a background alert pass. Language and clock are
 * process-wide, so the fixture resets both around each test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/settings.h"
#include "i18n/language.h"
#include "lib/clock.h"
#include "wiring/command_table.h"
#include "support/fake_ports.h"

namespace kelvor {
namespace {

using testing::FakeApp;

// An unknown command name becomes an error reply carrying the name, so a misspelt test fails on
// its own assertion instead of dereferencing a null spec.
Reply call(App& app, const std::string& name, const Json& args = Json::object()) {
    const CommandSpec* spec = find_command(name);
    if (!spec) return std::unexpected("no command " + name);
    return run_command(app, *spec, args);
}

const TrayMenuTexts FRENCH_MENU{"Ouvrir Kelvor", "Vérifier mes échéances", "Quitter Kelvor"};
const TrayMenuTexts DUTCH_MENU{"Kelvor openen", "Mijn vervaldagen controleren", "Kelvor afsluiten"};
const TrayMenuTexts ENGLISH_MENU{"Open Kelvor", "Check my deadlines", "Quit Kelvor"};

bool same_menu(const TrayMenuTexts& a, const TrayMenuTexts& b) {
    return a.open == b.open && a.check == b.check && a.quit == b.quit;
}

class SettingsCommand : public ::testing::Test {
protected:
    void SetUp() override {
        set_language("");
        // The refresh test's due dates are judged against this instant: on 2 March 2026, 27
        // February is past and 6 March is four days ahead.
        set_fixed_clock(LocalTime{std::chrono::year{2026} / 3 / 2, 10, 0, 0});
    }
    void TearDown() override {
        set_language("");
        set_fixed_clock(std::nullopt);
    }
};

struct SetCase {
    std::string key, value;
    // Background passes the command must start, which is also the number of "alerts-updated"
    // events awaited.
    int refreshes;
    int language;                       // the core's language afterwards (it starts French)
    std::optional<TrayMenuTexts> menu;  // the menu installed on the tray, if any
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in SetCase's namespace;
// a failing case is then printed as its key and value instead of raw bytes.
void PrintTo(const SetCase& c, std::ostream* os) { *os << '"' << c.key << "\" = \"" << c.value << '"'; }

class SetSettingTable : public SettingsCommand, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetSettingTable, StoresThenActsOnItsKey) {
    const SetCase& c = GetParam();
    FakeApp& fake = FakeApp::lasting();
    auto reply = call(fake.app, "set_setting", {{"key", c.key}, {"value", c.value}});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_TRUE(reply->is_null());
    EXPECT_EQ(read_setting(fake.db(), c.key), c.value);
    // Read straight after the reply, so the pass must be counted before the command returns. Its
    // end comes later, on another path, and is awaited through the event below.
    EXPECT_EQ(fake.app.refreshes_started.load(), c.refreshes);
    EXPECT_EQ(CURRENT_LANGUAGE.load(), c.language);
    if (c.menu) {
        ASSERT_EQ(fake.tray->menus.size(), 1u);
        EXPECT_TRUE(same_menu(fake.tray->menus[0], *c.menu));
    } else {
        EXPECT_TRUE(fake.tray->menus.empty());
    }
    if (c.refreshes > 0) {
        EXPECT_TRUE(fake.wait_for_events("alerts-updated", c.refreshes));
    }
    // The application is held by reference and is not destroyed when this test ends, so its files
    // are removed explicitly.
    fake.remove_files();
}

// Keys and language codes match by exact case: "EN" is stored as sent but selects language 0 with
// the French menu, and "Lang" is an ordinary row without side effects. The two notification keys
// start one pass even when the value is no number, such as "midi". Values keep their outer spaces,
// and an empty key is accepted.
INSTANTIATE_TEST_SUITE_P(Keys, SetSettingTable,
                         ::testing::Values(SetCase{"lang", "nl", 0, 2, DUTCH_MENU},
                                           SetCase{"lang", "en", 0, 1, ENGLISH_MENU},
                                           SetCase{"lang", "EN", 0, 0, FRENCH_MENU},
                                           SetCase{"lang", "", 0, 0, FRENCH_MENU},
                                           SetCase{"Lang", "en", 0, 0, std::nullopt},
                                           SetCase{"notify_hour", "10", 1, 0, std::nullopt},
                                           SetCase{"notify_hour", "", 1, 0, std::nullopt},
                                           SetCase{"notify_hour", "midi", 1, 0, std::nullopt},
                                           SetCase{"notifications", "0", 1, 0, std::nullopt},
                                           SetCase{"user_name", " Léa ", 0, 0, std::nullopt},
                                           SetCase{"", "", 0, 0, std::nullopt}));

TEST_F(SettingsCommand, ReplacesAnExistingValue) {
    FakeApp fake;
    ASSERT_TRUE(call(fake.app, "set_setting", {{"key", "agenda_view"}, {"value", "mois"}}).has_value());
    ASSERT_TRUE(call(fake.app, "set_setting", {{"key", "agenda_view"}, {"value", "planning"}}).has_value());
    EXPECT_EQ(read_setting(fake.db(), "agenda_view"), "planning");
}

TEST_F(SettingsCommand, LangChangesTheMenuAtOnceAndTheTooltipAtTheNextPass) {
    FakeApp fake;
    // This first pass leaves a French tooltip in place. Changing the language does not rewrite it;
    // the second pass does.
    ASSERT_TRUE(call(fake.app, "refresh_alerts").has_value());
    ASSERT_TRUE(call(fake.app, "set_setting", {{"key", "lang"}, {"value", "nl"}}).has_value());
    EXPECT_TRUE(same_menu(fake.tray->menus.back(), DUTCH_MENU));
    EXPECT_EQ(fake.tray->tooltips.back(), "Kelvor — tout est en ordre");
    ASSERT_TRUE(call(fake.app, "refresh_alerts").has_value());
    EXPECT_EQ(fake.tray->tooltips.back(), "Kelvor — alles is in orde");
}

TEST_F(SettingsCommand, NothingHappensWhenTheValueIsNotStored) {
    FakeApp fake;
    fake.state().failed = true;
    auto reply = call(fake.app, "set_setting", {{"key", "lang"}, {"value", "nl"}});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "Base de données indisponible");
    EXPECT_EQ(CURRENT_LANGUAGE.load(), 0);
    EXPECT_TRUE(fake.tray->menus.empty());
    // Lowered again so that the second half gets as far as the insert, where the trigger refuses
    // it.
    fake.state().failed = false;
    EXPECT_EQ(read_setting(fake.db(), "lang"), std::nullopt);

    // SQLite hands the RAISE message back as the statement's error, and the reply must carry that
    // text unchanged.
    ASSERT_TRUE(exec_batch(fake.db(),
                           "CREATE TRIGGER refuse BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'lecture seule'); "
                           "END")
                    .has_value());
    // One key would change language and menu, the other would start a pass, so both kinds of side
    // effect are shown to wait for a successful write.
    for (const char* key : {"lang", "notify_hour"}) {
        reply = call(fake.app, "set_setting", {{"key", key}, {"value", "nl"}});
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error(), "lecture seule");
    }
    EXPECT_EQ(CURRENT_LANGUAGE.load(), 0);
    EXPECT_TRUE(fake.tray->menus.empty());
    EXPECT_EQ(fake.app.refreshes_started.load(), 0);
}

TEST_F(SettingsCommand, ArgumentsAreCheckedBeforeAnythingRuns) {
    FakeApp fake;
    // In turn: value missing, key missing, a number where a string is needed, and a null key.
    const Json bad[] = {
        {{"key", "lang"}},
        {{"value", "nl"}},
        {{"key", "lang"}, {"value", 2}},
        {{"key", nullptr}, {"value", "nl"}},
    };
    for (const Json& args : bad) {
        auto reply = call(fake.app, "set_setting", args);
        ASSERT_FALSE(reply.has_value()) << args.dump();
        EXPECT_NE(reply.error().find("set_setting"), std::string::npos) << reply.error();
    }
    EXPECT_EQ(read_setting(fake.db(), "lang"), std::nullopt);
    EXPECT_EQ(CURRENT_LANGUAGE.load(), 0);
}

TEST_F(SettingsCommand, RefreshAlertsRunsThePassItselfAndAnswersItsCounts) {
    FakeApp fake;
    ASSERT_TRUE(exec_batch(fake.db(),
                           "INSERT INTO deadlines (kind, title, category, due_date, status, created_at, updated_at) "
                           "VALUES ('custom', 'Passeport', 'admin', '2026-02-27', 'active', 'x', 'x'), "
                           "('custom', 'Chaudière', 'maison', '2026-03-06', 'active', 'x', 'x')")
                    .has_value());
    auto reply = call(fake.app, "refresh_alerts", {{"ignored", true}});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(to_text(*reply), R"({"urgent":2,"overdue":1})");
    // Zero because the command does the pass in its own call; the event and both notifications are
    // there without waiting. The overdue deadline also counts as urgent, which is why two rows
    // give urgent 2 and overdue 1.
    EXPECT_EQ(fake.app.refreshes_started.load(), 0);
    ASSERT_EQ(fake.events->emitted.size(), 1u);
    EXPECT_EQ(fake.notifier->taken().size(), 2u);
}

TEST_F(SettingsCommand, TestNotificationAndPermission) {
    FakeApp fake;
    auto permission = call(fake.app, "notification_permission");
    ASSERT_TRUE(permission.has_value());
    EXPECT_EQ(*permission, "granted");

    // Set directly, without a stored setting: the notification text follows the current language
    // at the time of the call.
    set_language("en");
    auto reply = call(fake.app, "test_notification");
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->is_null());
    EXPECT_EQ(fake.notifier->taken(),
              (std::vector<testing::Shown>{
                  {"Kelvor is watching over you ✦", "Notifications are working. You'll be reminded on time, promise."}}));
}

}  // namespace
}  // namespace kelvor
