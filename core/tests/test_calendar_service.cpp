// The calendar feed end to end against the real kelvor-service on loopback HTTPS: the service keeps
// the document under the first writer's key and serves the same bytes at ".ics".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>

#include "calendar/feed.h"
#include "calendar/ics.h"
#include "db/settings.h"
#include "support/memory_secrets.h"
#include "support/service_process.h"
#include "test_store_fixture.h"

namespace kelvor::testing {
namespace {

// The shared client, counted: what goes out is exactly what the core sends.
struct CountingClient final : HttpClient {
    std::atomic<int> sent{0};
    std::string last_body;
    HttpResult send(const HttpRequest& request) override {
        ++sent;
        last_body = request.body;
        return http_agent().send(request);
    }
};

class CalendarServiceTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        http_trust_extra_ca_for_tests(service.ca_file());
        ::setenv("KELVOR_TEST_SERVICE_URL", service.base_url().c_str(), 1);
        secrets = std::make_shared<TestSecrets>();
        app_.ports.secrets = secrets;
        use_calendar_http(&client);
    }
    void TearDown() override {
        use_calendar_http(nullptr);
        ::unsetenv("KELVOR_TEST_SERVICE_URL");
        StoreTest::TearDown();
    }

    // GET of the subscription address, as a calendar application does: status and body.
    std::pair<long, std::string> fetch(const std::string& url) {
        HttpRequest request;
        request.url = url;
        HttpResult result = http_agent().send(request);
        if (auto* response = std::get_if<HttpResponse>(&result)) return {response->status, response->body};
        if (auto* failure = std::get_if<HttpStatusFailure>(&result)) return {failure->status, ""};
        return {0, ""};
    }

    ServiceProcess service;
    std::shared_ptr<TestSecrets> secrets;
    CountingClient client;
};

TEST_F(CalendarServiceTest, PublishUpdateRenewAndRemove) {
    create({{"title", "Passeport"}, {"hint", "Photo récente; formulaire, timbre"}});
    auto enabled = enable_calendar_feed(app_);
    ASSERT_TRUE(enabled.has_value()) << enabled.error() << "\n" << service.log();
    ASSERT_TRUE(enabled->url.has_value());
    EXPECT_TRUE(enabled->url->starts_with(service.base_url() + "/api/apps/kelvor/calendar/"));
    EXPECT_EQ(client.sent, 1);

    // The service serves the bytes that were sent.
    auto [status, body] = fetch(*enabled->url);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, client.last_body);
    EXPECT_EQ(ics_content_hash(body), read_setting(db(), "cal_hash"));
    EXPECT_NE(body.find("DESCRIPTION:Photo récente\\; formulaire\\, timbre"), std::string::npos);

    // Unchanged: no request at all.
    set_fixed_clock(at(2025, 3, 16, 10, 0));
    calendar_tick(app_);
    EXPECT_EQ(client.sent, 1);

    // Changed: uploaded at the next tick and served.
    exec("UPDATE deadlines SET title = 'Passeport de Léa'");
    calendar_tick(app_);
    EXPECT_EQ(client.sent, 2);
    EXPECT_NE(fetch(*enabled->url).second.find("SUMMARY:Passeport de Léa"), std::string::npos);

    // A week and one second after the last upload: sent again.
    set_fixed_clock(at(2025, 3, 23, 10, 0, 1));
    calendar_tick(app_);
    EXPECT_EQ(client.sent, 3);
    EXPECT_FALSE(read_setting(db(), "cal_error").has_value());

    // Another key is refused by the service.
    const std::string good_key = secrets->items[CAL_KEY_ACCOUNT];
    secrets->items[CAL_KEY_ACCOUNT] = std::string(64, '0');
    exec("UPDATE deadlines SET title = 'Autre'");
    auto refused = upload_calendar_feed(app_, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Le serveur a répondu 403");
    EXPECT_EQ(read_calendar_status(db()).error, "Le serveur a répondu 403");
    auto wrong_disable = disable_calendar_feed(app_);
    ASSERT_FALSE(wrong_disable.has_value());
    EXPECT_EQ(wrong_disable.error(), "Le serveur a répondu 403");
    EXPECT_EQ(fetch(*enabled->url).first, 200) << "the feed stays published";

    // With its own key, disabling removes it from the service.
    secrets->items[CAL_KEY_ACCOUNT] = good_key;
    auto disabled = disable_calendar_feed(app_);
    ASSERT_TRUE(disabled.has_value()) << disabled.error();
    EXPECT_FALSE(disabled->enabled);
    EXPECT_EQ(fetch(*enabled->url).first, 404);
}

TEST_F(CalendarServiceTest, EnableWhileTheServiceIsDown) {
    service.stop();
    auto enabled = enable_calendar_feed(app_);
    ASSERT_FALSE(enabled.has_value());
    EXPECT_EQ(enabled.error(), "Pas de connexion à Internet");
    CalendarStatus status = read_calendar_status(db());
    EXPECT_TRUE(status.enabled);
    EXPECT_EQ(status.error, "Pas de connexion à Internet");

    auto disabled = disable_calendar_feed(app_);
    ASSERT_FALSE(disabled.has_value());
    EXPECT_EQ(disabled.error(), "Pas de connexion à Internet : réessayez pour effacer l'agenda en ligne");
    EXPECT_TRUE(read_calendar_status(db()).enabled);
}

}  // namespace
}  // namespace kelvor::testing
