/*
 * Drives the tray menu and the closing of the main window against fake ports that record their
 * calls, then compares the records with what a user should see. Each test starts with the clock
 * fixed at 2 March 2026, 10:00, so that lateness can be worked out by hand. Clock and language are
 * set through free functions and outlive the fixture, which is why both are put back after each
 * test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/settings.h"
#include "i18n/language.h"
#include "lib/clock.h"
#include "notify/tray_menu.h"
#include "support/fake_ports.h"

namespace kelvor {
namespace {

using testing::FakeApp;
using testing::Shown;

class TrayAndWindow : public ::testing::Test {
protected:
    void SetUp() override { set_fixed_clock(LocalTime{std::chrono::year{2026} / 3 / 2, 10, 0, 0}); }
    void TearDown() override {
        set_language("");
        set_fixed_clock(std::nullopt);
    }
    FakeApp fake;
};

const Shown FRENCH_NOTICE{"Kelvor reste à vos côtés",
                          "L'application continue de veiller discrètement pour vous prévenir à temps. Cliquez sur "
                          "son icône pour la rouvrir."};

TEST_F(TrayAndWindow, MenuItems) {
    on_tray_menu_event(fake.app, "open");
    // The order counts too: the window is unminimized and shown before it is given the focus.
    EXPECT_EQ(fake.window->calls, (std::vector<std::string>{"unminimize", "show", "focus"}));

    // Due on 1 March with the clock at 2 March, so the deadline is one day late: "hier" in the
    // notice, and a count of 1 in the tray and on the badge.
    ASSERT_TRUE(exec_batch(fake.db(),
                           "INSERT INTO deadlines (kind, title, category, due_date, status, created_at, updated_at) "
                           "VALUES ('custom', 'Passeport', 'admin', '2026-03-01', 'active', 'x', 'x')")
                    .has_value());
    on_tray_menu_event(fake.app, "check");
    EXPECT_EQ(fake.notifier->taken(), (std::vector<Shown>{{"Passeport", "En retard depuis hier"}}));
    EXPECT_EQ(fake.tray->titles.back(), "1");
    EXPECT_EQ(fake.badge->counts.back(), 1);

    on_tray_menu_event(fake.app, "other");
    // Menu ids are matched exactly, so "Quit" with a capital does nothing.
    on_tray_menu_event(fake.app, "Quit");
    EXPECT_TRUE(fake.quit_codes.empty());
    on_tray_menu_event(fake.app, "quit");
    EXPECT_EQ(fake.quit_codes, (std::vector<int>{0}));
    EXPECT_EQ(fake.window->calls.size(), 3u);
}

TEST_F(TrayAndWindow, MenuInEachLanguage) {
    // The empty language stands for the default, which gives the French texts.
    const std::pair<const char*, TrayMenuTexts> cases[] = {
        {"", {"Ouvrir Kelvor", "Vérifier mes échéances", "Quitter Kelvor"}},
        {"en", {"Open Kelvor", "Check my deadlines", "Quit Kelvor"}},
        {"nl", {"Kelvor openen", "Mijn vervaldagen controleren", "Kelvor afsluiten"}},
    };
    for (const auto& [lang, texts] : cases) {
        set_language(lang);
        const TrayMenuTexts menu = build_tray_menu();
        EXPECT_EQ(menu.open, texts.open);
        EXPECT_EQ(menu.check, texts.check);
        EXPECT_EQ(menu.quit, texts.quit);
    }
}

TEST_F(TrayAndWindow, CloseHidesAndTellsOnceUntilTheSettingIsRemoved) {
    on_main_window_close(fake.app);
    EXPECT_EQ(fake.window->calls, (std::vector<std::string>{"hide"}));
    EXPECT_EQ(fake.notifier->taken(), (std::vector<Shown>{FRENCH_NOTICE}));
    EXPECT_EQ(read_setting(fake.db(), "tray_hint_shown"), "1");

    on_main_window_close(fake.app);
    EXPECT_EQ(fake.window->calls.size(), 2u);
    // taken() also empties the record, so this sees only the second close: the window is hidden
    // again, but the stored setting keeps the hint quiet.
    EXPECT_TRUE(fake.notifier->taken().empty());

    // As after a reset of all data.
    ASSERT_TRUE(exec_batch(fake.db(), "DELETE FROM settings WHERE key = 'tray_hint_shown'").has_value());
    set_language("en");
    on_main_window_close(fake.app);
    EXPECT_EQ(fake.notifier->taken(),
              (std::vector<Shown>{{"Kelvor stays by your side",
                                   "The app keeps watching quietly to remind you on time. Click its icon to open it "
                                   "again."}}));
}

TEST_F(TrayAndWindow, CloseWithoutTheDatabaseOnlyHides) {
    fake.state().failed = true;
    on_main_window_close(fake.app);
    EXPECT_EQ(fake.window->calls, (std::vector<std::string>{"hide"}));
    EXPECT_TRUE(fake.notifier->taken().empty());
    fake.state().failed = false;
    // Nothing was stored while the database was marked as failed, so the hint is still due at a
    // later close.
    EXPECT_EQ(read_setting(fake.db(), "tray_hint_shown"), std::nullopt);
}

}  // namespace
}  // namespace kelvor
