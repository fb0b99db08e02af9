// The one slow client test (about 30 s): a server that takes the request and then sends nothing.
// It is its own CTest entry so that it runs beside the others.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "net/http.h"
#include "support/https_server.h"

namespace kelvor {
namespace {

TEST(HttpSilentServer, NoDataForThirtySecondsIsATransportFailure) {
    http_trust_extra_ca_for_tests(testing::test_ca().ca_cert);
    std::mutex mutex;
    std::condition_variable release;
    bool done = false;
    testing::HttpsTestServer server;
    server.routes().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        release.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
        res.set_content("too late", "text/plain");
    });
    server.start();

    HttpRequest request;
    request.url = server.url("/silent");
    auto started = std::chrono::steady_clock::now();
    HttpResult result = http_agent().send(request);
    auto waited = std::chrono::steady_clock::now() - started;
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    release.notify_all();

    ASSERT_TRUE(std::holds_alternative<HttpTransportFailure>(result));
    EXPECT_EQ(http_outcome(result).error(), "Pas de connexion à Internet");
    EXPECT_GE(waited, std::chrono::seconds(29));
    EXPECT_LT(waited, std::chrono::seconds(45));
}

}  // namespace
}  // namespace kelvor
