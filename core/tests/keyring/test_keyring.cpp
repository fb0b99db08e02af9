// The secret store on the Secret Service, against a real gnome-keyring-daemon (WithKeyring) and on a
// session bus where no Secret Service exists (WithoutKeyring). Run through run_keyring.sh.
#include <gtest/gtest.h>

#include <cstdlib>

#include "build_config.h"
#include "calendar/feed.h"
#include "db/settings.h"
#include "platform/linux/secret_service.h"
#include "support/fake_http.h"
#include "support/fake_ports.h"
#include "wiring/command_table.h"

namespace kelvor::testing {
namespace {

// A schema of its own, so that a developer's real keyring is never touched even if run outside the
// script.
const std::string TEST_SCHEMA = std::string(build::APP_ID) + ".keyring-test";

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = make_secret_service_store(TEST_SCHEMA, std::chrono::seconds(10));
        fake.app.ports.secrets = store;
    }
    std::optional<std::string> setting(const char* key) { return read_setting(fake.db(), key); }

    std::shared_ptr<SecretPort> store;
    FakeApp fake;
    ScriptedHttp http;
};

class WithKeyring : public KeyringTest {
protected:
    void SetUp() override {
        const char* mode = std::getenv("KELVOR_KEYRING");
        if (!mode || std::string(mode) != "present") GTEST_SKIP() << "needs run_keyring.sh with-keyring";
        KeyringTest::SetUp();
        (void)store->remove(CAL_KEY_ACCOUNT);
    }
};

class WithoutKeyring : public KeyringTest {
protected:
    void SetUp() override {
        const char* mode = std::getenv("KELVOR_KEYRING");
        if (!mode || std::string(mode) != "absent") GTEST_SKIP() << "needs run_keyring.sh without-keyring";
        KeyringTest::SetUp();
    }
};

TEST_F(WithKeyring, StoresFindsReplacesAndRemovesAnItem) {
    auto missing = store->find("cal_key");
    ASSERT_TRUE(missing.has_value()) << missing.error();
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(store->store("cal_key", "first").has_value());
    ASSERT_TRUE(store->store("cal_key", "second").has_value());
    auto found = store->find("cal_key");
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->value_or(""), "second");

    // Another account is another item.
    ASSERT_TRUE(store->store("other", "x").has_value());
    EXPECT_EQ(store->find("cal_key")->value_or(""), "second");

    ASSERT_TRUE(store->remove("cal_key").has_value());
    EXPECT_FALSE(store->find("cal_key")->has_value());
    EXPECT_TRUE(store->remove("cal_key").has_value()) << "removing a missing item is no failure";
    (void)store->remove("other");
}

TEST_F(WithKeyring, LegacyKeyRowMovesIntoTheKeyringOnFirstRead) {
    ASSERT_TRUE(store_setting(fake.db(), "cal_key", "legacy-key").has_value());
    EXPECT_EQ(read_calendar_key(fake.app).value_or(""), "legacy-key");
    EXPECT_FALSE(setting("cal_key").has_value());
    EXPECT_EQ(store->find(CAL_KEY_ACCOUNT)->value_or(""), "legacy-key");
    EXPECT_EQ(read_calendar_key(fake.app).value_or(""), "legacy-key");
}

TEST_F(WithKeyring, EnableKeepsTheKeyInTheKeyringAndDisableRemovesIt) {
    auto enabled = enable_calendar_feed(fake.app, http);
    ASSERT_TRUE(enabled.has_value()) << enabled.error();
    EXPECT_TRUE(enabled->enabled);
    auto key = store->find(CAL_KEY_ACCOUNT);
    ASSERT_TRUE(key.has_value() && key->has_value());
    EXPECT_EQ((*key)->size(), 64u);
    EXPECT_FALSE(setting("cal_key").has_value()) << "the key is never stored in the database";
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(header_of(http.requests[0], "X-Calendar-Key"), **key);

    auto disabled = disable_calendar_feed(fake.app, http);
    ASSERT_TRUE(disabled.has_value()) << disabled.error();
    EXPECT_FALSE(disabled->enabled);
    EXPECT_FALSE(store->find(CAL_KEY_ACCOUNT)->has_value());
}

TEST_F(WithKeyring, ResetRemovesTheKeyringItem) {
    ASSERT_TRUE(enable_calendar_feed(fake.app, http).has_value());
    FakeApp& lasting = FakeApp::lasting();
    lasting.app.ports.secrets = store;
    ASSERT_TRUE(store_setting(lasting.db(), "cal_token", std::string(32, 'a')).has_value());
    const CommandSpec* reset = find_command("reset_all");
    ASSERT_NE(reset, nullptr);
    auto reply = run_command(lasting.app, *reset, Json::object());
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_FALSE(store->find(CAL_KEY_ACCOUNT)->has_value());
    EXPECT_FALSE(read_setting(lasting.db(), "cal_token").has_value());
    lasting.wait_for_events("alerts-updated", 1);
}

TEST_F(WithoutKeyring, ReadingCountsAsMissingAndWritingNamesTheKeyring) {
    EXPECT_FALSE(store->find(CAL_KEY_ACCOUNT).has_value());
    auto stored = store->store(CAL_KEY_ACCOUNT, "k");
    ASSERT_FALSE(stored.has_value());
    EXPECT_NE(stored.error().find("Trousseau de clés"), std::string::npos) << stored.error();
    EXPECT_FALSE(read_calendar_key(fake.app).has_value());
}

TEST_F(WithoutKeyring, EnableFailsAndLeavesNothingHalfEnabled) {
    auto enabled = enable_calendar_feed(fake.app, http);
    ASSERT_FALSE(enabled.has_value());
    EXPECT_NE(enabled.error().find("Trousseau de clés"), std::string::npos) << enabled.error();
    EXPECT_FALSE(setting("cal_token").has_value());
    EXPECT_FALSE(read_calendar_status(fake.db()).enabled);
    EXPECT_TRUE(http.requests.empty());
}

TEST_F(WithoutKeyring, LegacyKeyRowStaysWhenTheKeyringCannotTakeIt) {
    ASSERT_TRUE(store_setting(fake.db(), "cal_key", "legacy-key").has_value());
    EXPECT_EQ(read_calendar_key(fake.app).value_or(""), "legacy-key");
    EXPECT_EQ(setting("cal_key").value_or(""), "legacy-key");
}

}  // namespace
}  // namespace kelvor::testing
