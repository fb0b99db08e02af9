// The secret store on the Secret Service, against a real gnome-keyring-daemon (WithKeyring), on a
// session bus where no Secret Service exists (WithoutKeyring), and on one whose Secret Service never
// answers (SilentKeyring). Run through run_keyring.sh.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

#include "build_config.h"
#include "calendar/feed.h"
#include "db/settings.h"
#include "platform/linux/secret_service.h"
#include "support/fake_http.h"
#include "support/fake_ports.h"
#include "wiring/command_table.h"
#include "wiring/dispatcher.h"

namespace kelvor::testing {
namespace {

// A schema of its own, so that a developer's real keyring is never touched even if run outside the
// script.
const std::string TEST_SCHEMA = std::string(build::APP_ID) + ".keyring-test";

// Joins a FakeApp, with its own fresh database, to a real secret store, so that database rows and
// keyring items can be checked side by side. The derived fixtures choose by KELVOR_KEYRING whether
// their tests run at all.
class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = make_secret_service_store(TEST_SCHEMA, std::chrono::seconds(10));
        // FakeApp wires no secret store itself, so the port must be set before any calendar call.
        fake.app.ports.secrets = store;
    }
    std::optional<std::string> setting(const char* key) { return read_setting(fake.db(), key); }

    std::shared_ptr<SecretPort> store;
    FakeApp fake;
    ScriptedHttp http;
};

// Begins each test without a calendar key, since an item lives in the daemon and not in the
// fixture: one left by an earlier test would otherwise be found again.
class WithKeyring : public KeyringTest {
protected:
    void SetUp() override {
        const char* mode = std::getenv("KELVOR_KEYRING");
        // The skip returns from SetUp at once, so no store is made and the test body does not run.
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

// A lookup has two layers: the outer result says whether the keyring answered, the inner optional
// whether the item exists. A missing item is therefore a successful answer holding nothing.
TEST_F(WithKeyring, StoresFindsReplacesAndRemovesAnItem) {
    auto missing = store->find("cal_key");
    ASSERT_TRUE(missing.has_value()) << missing.error();
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(store->store("cal_key", "first").has_value());
    // The second store under the same account must replace the first, not add an item beside it.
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

// An older database may hold the key as a plain settings row. Reading it returns the key, stores
// it in the keyring and deletes the row, in one call.
TEST_F(WithKeyring, LegacyKeyRowMovesIntoTheKeyringOnFirstRead) {
    ASSERT_TRUE(store_setting(fake.db(), "cal_key", "legacy-key").has_value());
    EXPECT_EQ(read_calendar_key(fake.app).value_or(""), "legacy-key");
    EXPECT_FALSE(setting("cal_key").has_value());
    EXPECT_EQ(store->find(CAL_KEY_ACCOUNT)->value_or(""), "legacy-key");
    // The row is gone by now, so this second read can only be served from the keyring.
    EXPECT_EQ(read_calendar_key(fake.app).value_or(""), "legacy-key");
}

// Follows one key through its life: made on enabling, sent with the upload, kept in the keyring
// alone and removed on disabling. The scripted client answers 200 to everything, so no network is
// involved.
TEST_F(WithKeyring, EnableKeepsTheKeyInTheKeyringAndDisableRemovesIt) {
    auto enabled = enable_calendar_feed(fake.app, http);
    ASSERT_TRUE(enabled.has_value()) << enabled.error();
    EXPECT_TRUE(enabled->enabled);
    auto key = store->find(CAL_KEY_ACCOUNT);
    ASSERT_TRUE(key.has_value() && key->has_value());
    // FeedService refuses an upload whose key has any other length.
    EXPECT_EQ((*key)->size(), 64u);
    EXPECT_FALSE(setting("cal_key").has_value()) << "the key is never stored in the database";
    ASSERT_EQ(http.requests.size(), 1u);
    // The first star opens the result, the second the optional inside it.
    EXPECT_EQ(header_of(http.requests[0], "X-Calendar-Key"), **key);

    auto disabled = disable_calendar_feed(fake.app, http);
    ASSERT_TRUE(disabled.has_value()) << disabled.error();
    EXPECT_FALSE(disabled->enabled);
    EXPECT_FALSE(store->find(CAL_KEY_ACCOUNT)->has_value());
}

// Two applications share one store here: the first enables a feed and so puts a key in the
// keyring, the second runs the reset that must remove it. The second is a lasting one because the
// reset asks for a refresh, whose thread may outlive this test.
TEST_F(WithKeyring, ResetRemovesTheKeyringItem) {
    ASSERT_TRUE(enable_calendar_feed(fake.app, http).has_value());
    FakeApp& lasting = FakeApp::lasting();
    lasting.app.ports.secrets = store;
    // This database never enabled a feed itself, so the token row is written by hand, 32
    // hexadecimal characters as in a feed address. It also gives the reset a row to erase.
    ASSERT_TRUE(store_setting(lasting.db(), "cal_token", std::string(32, 'a')).has_value());
    const CommandSpec* reset = find_command("reset_all");
    ASSERT_NE(reset, nullptr);
    auto reply = run_command(lasting.app, *reset, Json::object());
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_FALSE(store->find(CAL_KEY_ACCOUNT)->has_value());
    EXPECT_FALSE(read_setting(lasting.db(), "cal_token").has_value());
    // Lets the refresh started by the reset reach the end of its alert pass before the test
    // returns.
    lasting.wait_for_events("alerts-updated", 1);
}

// Without a service the store reports an error, not an empty result. The calendar code turns that
// into "no key", while a write passes the error on.
TEST_F(WithoutKeyring, ReadingCountsAsMissingAndWritingNamesTheKeyring) {
    EXPECT_FALSE(store->find(CAL_KEY_ACCOUNT).has_value());
    auto stored = store->store(CAL_KEY_ACCOUNT, "k");
    ASSERT_FALSE(stored.has_value());
    // Looks for a fragment only, so the rest of the message may change.
    EXPECT_NE(stored.error().find("Trousseau de clés"), std::string::npos) << stored.error();
    EXPECT_FALSE(read_calendar_key(fake.app).has_value());
}

// The key has to be stored before the token is saved or anything is uploaded. When storing fails,
// neither the database nor the service may know of a feed.
TEST_F(WithoutKeyring, EnableFailsAndLeavesNothingHalfEnabled) {
    auto enabled = enable_calendar_feed(fake.app, http);
    ASSERT_FALSE(enabled.has_value());
    EXPECT_NE(enabled.error().find("Trousseau de clés"), std::string::npos) << enabled.error();
    EXPECT_FALSE(setting("cal_token").has_value());
    EXPECT_FALSE(read_calendar_status(fake.db()).enabled);
    EXPECT_TRUE(http.requests.empty());
}

// The row is the only copy of the key until the keyring has accepted it; deleting it earlier would
// lose the key of a published feed.
TEST_F(WithoutKeyring, LegacyKeyRowStaysWhenTheKeyringCannotTakeIt) {
    ASSERT_TRUE(store_setting(fake.db(), "cal_key", "legacy-key").has_value());
    EXPECT_EQ(read_calendar_key(fake.app).value_or(""), "legacy-key");
    EXPECT_EQ(setting("cal_key").value_or(""), "legacy-key");
}

// A Secret Service that takes its name on the bus and never answers a call: a keyring that waits for a
// password nobody types. Closing it makes the bus answer the pending calls with an error.
class SilentSecretService {
public:
    SilentSecretService() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address) {
            connection_ = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        // Also reached when no address was found, as the connection is then still null.
        if (!connection_) {
            failure_ = error ? error->message : "no session bus";
            if (error) g_error_free(error);
            return;
        }
        // Installed before the name is requested. In the other order a call could slip in between
        // and get GDBus's own error reply instead of silence.
        g_dbus_connection_add_filter(connection_, &SilentSecretService::filter, this, nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!owned) {
            failure_ = error ? error->message : "RequestName failed";
            if (error) g_error_free(error);
            return;
        }
        guint32 reply = 0;
        g_variant_get(owned, "(u)", &reply);
        g_variant_unref(owned);
        // 1 means this connection now owns the name. As queueing is refused, a name held by
        // another service gives a different number at once.
        if (reply != 1) failure_ = "the name org.freedesktop.secrets is taken";
    }
    ~SilentSecretService() { close(); }

    const std::string& failure() const { return failure_; }

    // Waits until a call has come in (and is left unanswered).
    bool wait_for_call(std::chrono::seconds deadline) {
        // The predicate is tested before sleeping, so a call that came in earlier is not missed.
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, deadline, [this] { return calls_ > 0; });
    }

    // Called by the test and again by the destructor; the null pointer makes the second call do
    // nothing.
    void close() {
        if (!connection_) return;
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        connection_ = nullptr;
    }

private:
    // Runs on the connection's own thread: every method call addressed to this service is dropped.
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
        // Replies and signals pass through, including the bus's answer to RequestName, which the
        // constructor waits for.
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
        auto* service = static_cast<SilentSecretService*>(self);
        {
            std::lock_guard lock(service->mutex_);
            ++service->calls_;
        }
        service->arrived_.notify_all();
        // The filter owns the message it is given. Returning null drops it, so the reference must
        // be released here.
        g_object_unref(message);
        return nullptr;
    }

    GDBusConnection* connection_ = nullptr;
    std::string failure_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    int calls_ = 0;
};

// Does not build on KeyringTest, whose store gives up after 10 seconds: the test needs a call that
// hangs far longer.
class SilentKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        const char* mode = std::getenv("KELVOR_KEYRING");
        if (!mode || std::string(mode) != "silent") GTEST_SKIP() << "needs run_keyring.sh silent-keyring";
    }
};

// Answers kept as they arrive, from the bridge's threads.
struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Reply> replies;

    // The responder copies the name but keeps a pointer to this object, so Answers must outlive
    // the bridge that calls it.
    Responder for_command(const std::string& name) {
        return [this, name](Reply reply) {
            {
                std::lock_guard lock(mutex);
                // A second reply under the same name would be ignored: emplace keeps the first.
                replies.emplace(name, std::move(reply));
            }
            changed.notify_all();
        };
    }
    bool wait_for(const std::string& name, std::chrono::seconds deadline) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, deadline, [&] { return replies.count(name) > 0; });
    }
    bool has(const std::string& name) {
        std::lock_guard lock(mutex);
        return replies.count(name) > 0;
    }
};

TEST_F(SilentKeyring, OrdinaryCommandsAreAnsweredWhileTheKeyringHangs) {
    FakeApp fake;
    // A long time-out of its own: the keyring call hangs until the stand-in goes away.
    fake.app.ports.secrets = make_secret_service_store(TEST_SCHEMA, std::chrono::seconds(600));
    ASSERT_TRUE(store_setting(fake.db(), "cal_token", std::string(32, 'a')).has_value());
    Answers answers;
    CommandBridge bridge(fake.app);
    SilentSecretService keyring;  // closed before the bridge waits for its last answers
    ASSERT_EQ(keyring.failure(), "");

    // An enabled feed: the status asks the keyring for the feed's key.
    bridge.submit("calendar_status", Json::object(), answers.for_command("calendar_status"));
    // Proves that the status command is already waiting on the keyring; otherwise the snapshot
    // might merely have overtaken it.
    ASSERT_TRUE(keyring.wait_for_call(std::chrono::seconds(60))) << "the keyring was never asked";

    bridge.submit("get_snapshot", Json::object(), answers.for_command("get_snapshot"));
    // 20 seconds against a time-out of 600: a snapshot queued behind the keyring call would miss
    // this deadline.
    ASSERT_TRUE(answers.wait_for("get_snapshot", std::chrono::seconds(20)));
    EXPECT_FALSE(answers.has("calendar_status")) << "the keyring call was still waiting for its answer";
    {
        // The status reply may still arrive and change the map, so it is read under the lock.
        std::lock_guard lock(answers.mutex);
        const Reply& snapshot = answers.replies.at("get_snapshot");
        EXPECT_TRUE(snapshot.has_value()) << snapshot.error();
    }

    // The keyring goes away: the status is answered, the feed counted as not enabled without its key.
    keyring.close();
    ASSERT_TRUE(answers.wait_for("calendar_status", std::chrono::seconds(90)));
    bridge.wait_idle();
    // Both submitted commands have answered, so nothing writes to the map any more and no lock is
    // taken.
    const Reply& status = answers.replies.at("calendar_status");
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ((*status)["enabled"], false);
}

}  // namespace
}  // namespace kelvor::testing
