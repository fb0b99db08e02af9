// The calendar feed through the real HTTPS client (libcurl, TLS with a CA made at test time) against a
// loopback server that keeps feeds the way the vendor service does: PUT stores the document under its
// token and write key, GET "<token>.ics" serves it, DELETE removes it; a wrong key is refused with 403.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <mutex>

#include "calendar/calendar_commands.h"
#include "calendar/feed.h"
#include "db/settings.h"
#include "support/feed_service.h"
#include "support/headless_run.h"
#include "support/memory_secrets.h"
#include "test_store_fixture.h"
#include "wiring/reset_command.h"

namespace kelvor::testing {
namespace {

class CalendarHttpsTest : public StoreTest {
protected:
    static void SetUpTestSuite() { http_trust_extra_ca_for_tests(test_ca().ca_cert); }

    void SetUp() override {
        StoreTest::SetUp();
        secrets = std::make_shared<TestSecrets>();
        app_.ports.secrets = secrets;
        use_calendar_http(nullptr);  // the shared HTTPS client
        point_at(service.server.origin());
    }
    void TearDown() override {
        ::unsetenv("KELVOR_TEST_SERVICE_URL");
        StoreTest::TearDown();
    }
    static void point_at(const std::string& origin) { ::setenv("KELVOR_TEST_SERVICE_URL", origin.c_str(), 1); }

    std::string token() { return read_setting(db(), "cal_token").value_or(""); }
    std::string key() { return secrets->items[CAL_KEY_ACCOUNT]; }

    // The document as a calendar application fetches it.
    std::string subscribed(const std::string& url) {
        HttpRequest request;
        request.url = url;
        auto result = http_outcome(http_agent().send(request));
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
        return result ? result->body : "";
    }

    FeedService service;
    std::shared_ptr<TestSecrets> secrets;
};

TEST_F(CalendarHttpsTest, EnableThenTicksThenDisable) {
    create({{"title", "Passeport"}});
    auto enabled = enable_calendar_feed(app_);
    ASSERT_TRUE(enabled.has_value()) << enabled.error();
    EXPECT_EQ(enabled->url, service.server.url("/api/apps/kelvor/calendar/" + token() + ".ics"));
    auto held = service.feed(token());
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->key, key());
    EXPECT_EQ(subscribed(*enabled->url), held->document);
    EXPECT_NE(held->document.find("SUMMARY:Passeport"), std::string::npos);

    // Unchanged: nothing is sent.
    auto unchanged = upload_calendar_feed(app_, false);
    ASSERT_TRUE(unchanged.has_value());
    EXPECT_FALSE(*unchanged);
    EXPECT_EQ(service.put_count(), 1);

    // A change goes out at the next tick.
    exec("UPDATE deadlines SET title = 'Carte d''identité'");
    calendar_tick(app_);
    EXPECT_EQ(service.put_count(), 2);
    EXPECT_NE(subscribed(*enabled->url).find("SUMMARY:Carte d'identité"), std::string::npos);

    // A week and a second later the same content is sent again.
    set_fixed_clock(at(2025, 3, 17, 10, 0, 1));
    calendar_tick(app_);
    EXPECT_EQ(service.put_count(), 3);
    EXPECT_EQ(read_setting(db(), "cal_last_upload"), "2025-03-17T10:00:01");

    const std::string old_token = token();
    auto disabled = disable_calendar_feed(app_);
    ASSERT_TRUE(disabled.has_value()) << disabled.error();
    EXPECT_FALSE(disabled->enabled);
    EXPECT_FALSE(service.feed(old_token).has_value());
    EXPECT_TRUE(secrets->items.empty());
}

TEST_F(CalendarHttpsTest, EnableOfflineKeepsTheFeedWithItsError) {
    std::string closed;
    {
        HttpsTestServer gone;
        gone.start();
        closed = gone.origin();
    }
    point_at(closed);
    auto enabled = enable_calendar_feed(app_);
    ASSERT_FALSE(enabled.has_value());
    EXPECT_EQ(enabled.error(), "Pas de connexion à Internet");
    CalendarStatus status = read_calendar_status(db());
    EXPECT_TRUE(status.enabled);
    EXPECT_EQ(status.error, "Pas de connexion à Internet");

    // Back online, the next tick uploads and clears the error.
    point_at(service.server.origin());
    calendar_tick(app_);
    EXPECT_TRUE(service.feed(token()).has_value());
    EXPECT_FALSE(read_setting(db(), "cal_error").has_value());
}

TEST_F(CalendarHttpsTest, WrongKeyIsRefusedAndKeptAsTheError) {
    ASSERT_TRUE(enable_calendar_feed(app_).has_value());
    secrets->items[CAL_KEY_ACCOUNT] = std::string(64, 'f');
    create();
    auto uploaded = upload_calendar_feed(app_, false);
    ASSERT_FALSE(uploaded.has_value());
    EXPECT_EQ(uploaded.error(), "Le serveur a répondu 403");
    EXPECT_EQ(read_calendar_status(db()).error, "Le serveur a répondu 403");
}

TEST_F(CalendarHttpsTest, ServiceErrorOnDeleteKeepsTheFeed) {
    ASSERT_TRUE(enable_calendar_feed(app_).has_value());
    service.delete_status = 503;
    auto disabled = disable_calendar_feed(app_);
    ASSERT_FALSE(disabled.has_value());
    EXPECT_EQ(disabled.error(), "Le serveur a répondu 503");
    EXPECT_TRUE(read_calendar_status(db()).enabled);
    EXPECT_TRUE(service.feed(token()).has_value());
    EXPECT_EQ(key().size(), 64u);

    // Once the service answers again, disabling goes through.
    service.delete_status.reset();
    ASSERT_TRUE(disable_calendar_feed(app_).has_value());
    EXPECT_TRUE(service.feeds.empty());
}

TEST_F(CalendarHttpsTest, ARedirectNeverCarriesTheKey) {
    HttpsTestServer elsewhere;
    std::mutex seen_mutex;
    std::vector<std::string> keys_seen;
    elsewhere.routes().Put(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(seen_mutex);
        keys_seen.push_back(req.get_header_value("X-Calendar-Key"));
        res.status = 200;
    });
    elsewhere.start();
    service.put_redirect = elsewhere.url("/stolen");

    auto enabled = enable_calendar_feed(app_);
    ASSERT_FALSE(enabled.has_value());
    EXPECT_EQ(enabled.error(), "Le serveur a répondu 307");
    EXPECT_EQ(service.put_count(), 1);
    std::lock_guard lock(seen_mutex);
    EXPECT_TRUE(keys_seen.empty());
}

TEST_F(CalendarHttpsTest, ResetWithdrawsThePublishedFeed) {
    ASSERT_TRUE(enable_calendar_feed(app_).has_value());
    ASSERT_EQ(service.feeds.size(), 1u);
    register_reset_command(commands_);
    CommandResult result = run("reset_all");
    ASSERT_TRUE(result.reply.has_value()) << result.reply.error();
    EXPECT_TRUE(service.feeds.empty());
    EXPECT_TRUE(secrets->items.empty());
    EXPECT_FALSE(read_calendar_status(db()).enabled);
}

}  // namespace
}  // namespace kelvor::testing

namespace kelvor::testing {
namespace {

// The whole road through the headless driver: command table, blocking pool, the shared client with the
// test CA, the service address from the environment, and the refresh after a save.
TEST(CalendarHeadless, EnableThroughTheDriverPublishesTheDocument) {
    FeedService service;
    TempDir home;
    auto result = run_headless(
        home,
        {R"({"id":1,"cmd":"save_deadline","args":{"input":{"kind":"passport","title":"Passeport de Léa","category":"identity","dueDate":"2026-06-01","reminders":[30,7]}}})",
         R"({"id":2,"cmd":"calendar_enable","args":{}})"},
        "KELVOR_NOW=2026-03-05T10:00:00 KELVOR_TEST_SERVICE_URL=" + service.server.origin() +
            " KELVOR_TEST_CA_FILE='" + test_ca().ca_cert + "'");
    ASSERT_EQ(result.exit_code, 0) << result.error_output;
    Json enabled = result.reply(2);
    ASSERT_EQ(enabled["ok"], true) << enabled.dump();
    EXPECT_EQ(enabled["value"]["enabled"], true);
    std::string url = enabled["value"]["url"];
    ASSERT_TRUE(url.starts_with(service.server.origin() + "/api/apps/kelvor/calendar/"));
    std::string token = url.substr(url.rfind('/') + 1, 32);
    auto held = service.feed(token);
    ASSERT_TRUE(held.has_value());
    EXPECT_NE(held->document.find("SUMMARY:Passeport de Léa"), std::string::npos);
}

}  // namespace
}  // namespace kelvor::testing
