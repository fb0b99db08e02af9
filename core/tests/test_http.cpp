// The shared HTTPS client against loopback HTTPS servers with a CA made at test time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "build_config.h"
#include "net/http.h"
#include "support/https_server.h"

namespace kelvor {
namespace {

using testing::HttpsTestServer;
using testing::Scheme;

// Every test here sends through http_agent(), which can keep connections open from one send to the
// next, so each test starts servers of its own and never leans on what an earlier one left behind.
class HttpClientTest : public ::testing::Test {
protected:
    // The CA is made during the run, so no system store knows it. Without this step the tests that
    // expect an answer would end in HttpTransportFailure. HttpStatusTest inherits it and runs it
    // for its own suite.
    static void SetUpTestSuite() { http_trust_extra_ca_for_tests(testing::test_ca().ca_cert); }

    // Sets only the URL, so the other fields keep their defaults. The method must default to GET,
    // because the routes these tests reach through it are registered with Get.
    static HttpResult get(const std::string& url) {
        HttpRequest request;
        request.url = url;
        return http_agent().send(request);
    }
};

// Each /hop/N answers with a redirect to /hop/N-1; /hop/0 answers "arrived".
void add_hops(httplib::Server& server) {
    // The pattern lets only digits through, so std::stoi always finds a number to read.
    server.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        int left = std::stoi(req.matches[1]);
        if (left == 0) {
            res.set_content("arrived", "text/plain");
        } else {
            // The target is a path without scheme or host, so the client has to resolve it against
            // the server it is already talking to.
            res.set_redirect("/hop/" + std::to_string(left - 1), 302);
        }
    });
}

// /hop/5 goes 5, 4, 3, 2, 1, 0: five redirects and six requests. /hop/6 needs one redirect more,
// and the client then reports a transport failure instead of handing back the last 302 as a
// status.
TEST_F(HttpClientTest, FollowsFiveRedirectsAndRefusesTheSixth) {
    HttpsTestServer server;
    add_hops(server.routes());
    server.start();

    auto five = get(server.url("/hop/5"));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(five));
    EXPECT_EQ(std::get<HttpResponse>(five).status, 200);
    EXPECT_EQ(std::get<HttpResponse>(five).body, "arrived");

    auto six = get(server.url("/hop/6"));
    EXPECT_TRUE(std::holds_alternative<HttpTransportFailure>(six));
}

struct StatusCase {
    int status;
    bool is_response;
    const char* outcome_error;  // what http_outcome gives, empty for a response
};

// Takes the CA set-up and get() from HttpClientTest and GetParam() from the parameter interface,
// so the test body below runs once for each StatusCase.
class HttpStatusTest : public HttpClientTest, public ::testing::WithParamInterface<StatusCase> {};

// Checks two layers for one answer: which alternative of HttpResult the client picks, then what
// http_outcome makes of it. A 404 must be an HttpStatusFailure carrying 404, and then an error
// text naming that number.
TEST_P(HttpStatusTest, StatusSortsIntoTheRightCase) {
    const StatusCase& c = GetParam();
    HttpsTestServer server;
    server.routes().Get("/status", [&](const httplib::Request&, httplib::Response& res) {
        res.status = c.status;
        // HTTP allows no body with a 204, so the handler sets none for it.
        if (c.status != 204) res.set_content("body", "text/plain");
    });
    server.start();

    HttpResult result = get(server.url("/status"));
    if (c.is_response) {
        // This has to be an ASSERT: std::get on the wrong alternative throws, and the test would
        // end with an exception instead of a clear failure.
        ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
        EXPECT_EQ(std::get<HttpResponse>(result).status, c.status);
    } else {
        ASSERT_TRUE(std::holds_alternative<HttpStatusFailure>(result));
        EXPECT_EQ(std::get<HttpStatusFailure>(result).status, c.status);
    }
    auto outcome = http_outcome(result);
    if (c.is_response) {
        EXPECT_TRUE(outcome.has_value());
    } else {
        // error() may only be called when the outcome holds no value, so the test must stop here
        // if it does.
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), c.outcome_error);
    }
}

// 399 and 400 sit on either side of the border between response and failure. The last argument
// names each case after its number, as in status404; those names must be unique, so one status
// cannot be listed twice.
INSTANTIATE_TEST_SUITE_P(Statuses, HttpStatusTest,
                         ::testing::Values(StatusCase{200, true, ""}, StatusCase{204, true, ""},
                                           StatusCase{399, true, ""}, StatusCase{400, false, "Le serveur a répondu 400"},
                                           StatusCase{404, false, "Le serveur a répondu 404"},
                                           StatusCase{503, false, "Le serveur a répondu 503"}),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                             return "status" + std::to_string(info.param.status);
                         });

TEST_F(HttpClientTest, TransportFailureGivesTheOfflineText) {
    // A port that was bound and released: nobody listens there any more.
    int port = 0;
    {
        HttpsTestServer gone;
        gone.start();
        port = gone.port();
    }
    auto result = get("https://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_TRUE(std::holds_alternative<HttpTransportFailure>(result));
    EXPECT_EQ(http_outcome(result).error(), "Pas de connexion à Internet");
    // The second argument replaces the general offline text, so a caller can say what the missing
    // connection prevented.
    EXPECT_EQ(http_outcome(result, "Pas de connexion à Internet : réessayez pour effacer l'agenda en ligne").error(),
              "Pas de connexion à Internet : réessayez pour effacer l'agenda en ligne");
}

// A plain server counts its hits while the client is sent to it twice, once directly and once by a
// redirect from an HTTPS server.
TEST_F(HttpClientTest, OnlyHttpsIsSpokenOnTheFirstRequestAndOnEveryHop) {
    // Atomic because the handler runs on a thread of the server while the test reads the count on
    // its own.
    std::atomic<int> plain_hits{0};
    // Declared before the HTTPS server, whose handler refers to it, so that it is destroyed after
    // that server.
    HttpsTestServer plain(Scheme::http);
    plain.routes().Get("/", [&](const httplib::Request&, httplib::Response& res) {
        ++plain_hits;
        res.set_content("plain", "text/plain");
    });
    plain.start();
    HttpsTestServer server;
    server.routes().Get("/down", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain.url("/"), 302);
    });
    server.start();

    EXPECT_TRUE(std::holds_alternative<HttpTransportFailure>(get(plain.url("/"))));
    EXPECT_TRUE(std::holds_alternative<HttpTransportFailure>(get(server.url("/down"))));
    // A failure alone could also come after the plain server had answered. Zero hits show that no
    // request reached its handler on either path.
    EXPECT_EQ(plain_hits.load(), 0);
}

TEST_F(HttpClientTest, CertificateFromAnUnknownAuthorityIsRefused) {
    // This server's certificate does not come from the CA registered in SetUpTestSuite. Its route
    // would answer normally, so a response here would mean that the certificate's issuer had not
    // been checked.
    HttpsTestServer stranger(Scheme::https_stranger);
    stranger.routes().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    stranger.start();
    EXPECT_TRUE(std::holds_alternative<HttpTransportFailure>(get(stranger.url("/"))));
}

// One PUT is sent twice to a server that redirects to another origin, first with secret_headers
// and then without, and the second origin records what reaches it.
TEST_F(HttpClientTest, SecretHeaderNeverFollowsARedirect) {
    std::atomic<int> other_hits{0};
    std::string key_seen_elsewhere;
    std::mutex seen_mutex;
    HttpsTestServer other;  // another origin (another port)
    other.routes().Put("/feed", [&](const httplib::Request& req, httplib::Response& res) {
        ++other_hits;
        std::lock_guard lock(seen_mutex);
        key_seen_elsewhere = req.get_header_value("X-Calendar-Key");
        res.status = 204;
    });
    other.start();
    HttpsTestServer server;
    server.routes().Put("/feed", [&](const httplib::Request&, httplib::Response& res) {
        // A 307 asks for the same method and body again, which is why the other server needs only
        // a PUT route.
        res.set_redirect(other.url("/feed"), 307);
    });
    server.start();

    HttpRequest request;
    request.method = "PUT";
    request.url = server.url("/feed");
    request.headers = {{"Content-Type", "text/calendar; charset=utf-8"}, {"X-Calendar-Key", "secret-key"}};
    request.body = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    request.secret_headers = true;
    auto result = http_agent().send(request);
    // With the flag set the client stops at the redirect and gives its 307 back as a status
    // failure, not as a transport failure.
    ASSERT_TRUE(std::holds_alternative<HttpStatusFailure>(result));
    EXPECT_EQ(std::get<HttpStatusFailure>(result).status, 307);
    EXPECT_EQ(other_hits.load(), 0);

    // The same request without the flag goes on to the other origin: the flag is what protects the key.
    request.secret_headers = false;
    result = http_agent().send(request);
    EXPECT_TRUE(std::holds_alternative<HttpResponse>(result));
    EXPECT_EQ(other_hits.load(), 1);
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(key_seen_elsewhere, "secret-key");
}

// One handler serves three routes and keeps a copy of the last request it saw, so each block of
// checks must come before the next send overwrites it.
TEST_F(HttpClientTest, SendsUserAgentHeadersAndBody) {
    std::mutex mutex;
    httplib::Request seen;
    HttpsTestServer server;
    auto remember = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen = req;
        res.status = 201;
        res.set_header("X-Answer", "Yes");
        res.set_content("stored", "text/plain");
    };
    server.routes().Put("/feed", remember);
    server.routes().Post("/form", remember);
    server.routes().Delete("/feed", remember);
    server.start();

    // The version is written out here and again in the User-Agent check below, so a new version
    // number means changing both literals.
    EXPECT_EQ(app_version(), "1.3.0");
    EXPECT_EQ(app_version(), build::APP_VERSION);

    HttpRequest put;
    put.method = "PUT";
    put.url = server.url("/feed");
    put.headers = {{"Content-Type", "text/calendar; charset=utf-8"}};
    // 100,000 bytes do not fit in one TLS record, which holds at most 16 KiB, so the upload has to
    // be written in several parts and arrive whole.
    put.body = std::string(100000, 'x');
    auto result = http_agent().send(put);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
    const auto& response = std::get<HttpResponse>(result);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "stored");
    // The server sent X-Answer and the lookup asks for x-answer: header names match whatever their
    // case.
    EXPECT_EQ(response.header("x-answer"), "Yes");
    // Six is the length of "stored".
    EXPECT_EQ(response.content_length(), 6u);
    {
        // The lock lives in a block of its own. Held any longer, it would block the handler of the
        // next request, which takes the same mutex, and that send would get no answer.
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen.method, "PUT");
        // The request never sets this header; the client adds it from the application's name and
        // version.
        EXPECT_EQ(seen.get_header_value("User-Agent"), "Kelvor/1.3.0");
        EXPECT_EQ(seen.get_header_value("Content-Type"), "text/calendar; charset=utf-8");
        EXPECT_EQ(seen.body, put.body);
    }

    HttpRequest post;
    post.method = "POST";
    post.url = server.url("/form");
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    post.body = "kind=review&rating=5";
    EXPECT_TRUE(std::holds_alternative<HttpResponse>(http_agent().send(post)));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.body, "kind=review&rating=5");
    }

    HttpRequest remove;
    remove.method = "DELETE";
    remove.url = server.url("/feed");
    EXPECT_TRUE(std::holds_alternative<HttpResponse>(http_agent().send(remove)));
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.method, "DELETE");
}

TEST_F(HttpClientTest, HeaderWithALineBreakIsNotSent) {
    std::atomic<int> hits{0};
    HttpsTestServer server;
    server.routes().Get("/", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("x", "text/plain");
    });
    server.start();
    HttpRequest request;
    request.url = server.url("/");
    // Written out as it stands, this value would end its own header line and start a second
    // header. The client refuses the whole request instead of trimming the value, so the handler
    // counts no hit.
    request.headers = {{"X-Calendar-Key", "abc\r\nX-Injected: 1"}};
    EXPECT_TRUE(std::holds_alternative<HttpTransportFailure>(http_agent().send(request)));
    EXPECT_EQ(hits.load(), 0);
}

TEST_F(HttpClientTest, StreamsTheBodyInPiecesWithTheAnnouncedTotal) {
    // 307,217 bytes is not a multiple of 65,536, so the body needs at least five pieces and they
    // cannot all be full.
    const std::string image(300 * 1024 + 17, 'k');
    HttpsTestServer server;
    server.routes().Get("/image", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(image, "application/octet-stream");
    });
    server.start();

    std::string got;
    std::uint64_t last_received = 0;
    std::uint64_t total_seen = 0;
    bool pieces_fit = true;
    HttpRequest request;
    request.url = server.url("/image");
    request.overall_timeout = std::chrono::seconds(900);
    // received is the running total with the current piece included, so its last value must equal
    // the image size; total is the announced length. Returning true asks for more.
    request.on_body = [&](std::string_view piece, std::uint64_t received, std::uint64_t total) {
        pieces_fit = pieces_fit && !piece.empty() && piece.size() <= 65536;
        got.append(piece);
        last_received = received;
        total_seen = total;
        return true;
    };
    auto result = http_agent().send(request);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
    // A body handed to on_body is not kept in the response as well.
    EXPECT_TRUE(std::get<HttpResponse>(result).body.empty());
    EXPECT_TRUE(pieces_fit);
    EXPECT_EQ(got, image);
    EXPECT_EQ(last_received, image.size());
    EXPECT_EQ(total_seen, image.size());

    // The reader may stop the transfer: that is a transport failure.
    request.on_body = [](std::string_view, std::uint64_t received, std::uint64_t) { return received < 100000; };
    EXPECT_TRUE(std::holds_alternative<HttpTransportFailure>(http_agent().send(request)));

    // A kept body beyond the request's bound is refused rather than grown without end.
    HttpRequest bounded;
    bounded.url = server.url("/image");
    // 65,536 bytes is well below the 307,217 of the image, so this request must fail although the
    // server answers properly.
    bounded.max_body_bytes = 64 * 1024;
    EXPECT_TRUE(std::holds_alternative<HttpTransportFailure>(http_agent().send(bounded)));
}

TEST_F(HttpClientTest, SequentialRequestsReuseOneConnection) {
    std::mutex mutex;
    std::set<int> client_ports;
    HttpsTestServer server;
    server.routes().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        // The client's port identifies the TCP connection. Five requests over one kept connection
        // leave a single port in the set; a second connection open beside it would add another.
        client_ports.insert(req.remote_port);
        res.set_content("x", "text/plain");
    });
    server.start();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(std::holds_alternative<HttpResponse>(get(server.url("/"))));
    std::lock_guard lock(mutex);
    EXPECT_EQ(client_ports.size(), 1u);
}

TEST_F(HttpClientTest, RequestsRunAtTheSameTimeFromSeveralThreads) {
    constexpr int kThreads = 8;
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    HttpsTestServer server;
    server.routes().Get(R"(/n/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        int now = ++inside;
        int seen = most_inside.load();
        // Raises the highest count without a lock. When another handler changes most_inside first,
        // the exchange fails and loads the new value into seen, so the loop ends once the stored
        // maximum is at least now.
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
        }
        // Keeps each request inside the handler long enough for others to enter; instant answers
        // could hide that they overlap.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        --inside;
        res.set_content(req.matches[1].str(), "text/plain");
    });
    server.start();

    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                // Gives every request its own number, from 0 to 702 (thread 7, third round), so an
                // answer delivered to the wrong thread shows up as a wrong body.
                std::string n = std::to_string(t * 100 + i);
                auto result = get(server.url("/n/" + n));
                if (auto* response = std::get_if<HttpResponse>(&result); response && response->body == n) ++right;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(right.load(), kThreads * 3);
    // Asks only for more than one, since how many of the eight threads overlap depends on
    // scheduling.
    EXPECT_GT(most_inside.load(), 1);
}

TEST_F(HttpClientTest, OverallTimeoutOnlyWhenTheRequestSetsOne) {
    std::mutex mutex;
    std::condition_variable release;
    bool done = false;
    // Declared after the mutex, the condition and the flag, so it is destroyed before them while a
    // handler may still be using them.
    HttpsTestServer server;
    server.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        // done stays false during both requests, so the handler answers after three seconds.
        // Waiting gives the mutex up, so the second request is not held back by a handler the
        // first one left behind.
        release.wait_for(lock, std::chrono::seconds(3), [&] { return done; });
        res.set_content("late", "text/plain");
    });
    server.start();

    HttpRequest request;
    request.url = server.url("/slow");
    request.overall_timeout = std::chrono::seconds(1);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(std::holds_alternative<HttpTransportFailure>(http_agent().send(request)));
    // 2.5 seconds lies between the one-second limit and the three-second answer, so only the limit
    // can have ended the request.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));

    // Without one, a three-second wait is just a slow answer.
    request.overall_timeout.reset();
    EXPECT_TRUE(std::holds_alternative<HttpResponse>(http_agent().send(request)));
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    release.notify_all();
}

TEST(HttpServiceBase, TestBuildsMayReplaceTheServiceAddress) {
    ::setenv("KELVOR_TEST_SERVICE_URL", "https://127.0.0.1:4567/", 1);
    // The slash at the end is dropped, so paths can be appended directly.
    EXPECT_EQ(service_base_url(), "https://127.0.0.1:4567");
    ::unsetenv("KELVOR_TEST_SERVICE_URL");
    // With the variable gone the built-in address returns at once, so the earlier answer must not
    // have been cached.
    EXPECT_EQ(service_base_url(), build::SERVICE_URL);
}

}  // namespace
}  // namespace kelvor
