// The core's client on loopback: 100 sequential GETs over one reused HTTPS connection next to a fresh
// connection (TCP and TLS handshake) for each. (The service is measured as a process of its own, under
// a separate load generator: scripts/bench-service.sh.)
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "net/http.h"
#include "support/https_server.h"

namespace kelvor {
namespace {

using Clock = std::chrono::steady_clock;

void BM_ClientReuseVsFreshConnection(benchmark::State& state) {
    http_trust_extra_ca_for_tests(testing::test_ca().ca_cert);
    testing::HttpsTestServer server;
    server.routes().set_keep_alive_timeout(5);
    server.routes().set_keep_alive_max_count(1000);
    server.routes().Get("/manifest", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(2048, 'm'), "application/json");
    });
    server.start();
    auto run = [&](bool fresh) {
        auto start = Clock::now();
        for (int i = 0; i < 100; ++i) {
            HttpRequest request;
            request.url = server.url("/manifest");
            request.fresh_connection = fresh;
            auto result = http_agent().send(request);
            if (!std::holds_alternative<HttpResponse>(result)) std::fprintf(stderr, "request failed\n");
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    double reused_ms = 0, fresh_ms = 0;
    for (auto _ : state) {
        run(false);  // warm: one connection made
        reused_ms = run(false);
        fresh_ms = run(true);
    }
    state.counters["reused_ms_per_100"] = reused_ms;
    state.counters["fresh_ms_per_100"] = fresh_ms;
    state.counters["fresh_over_reused"] = fresh_ms / reused_ms;
}
BENCHMARK(BM_ClientReuseVsFreshConnection)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelvor
