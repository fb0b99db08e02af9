// The network, measured as ratios on loopback:
// - the service's feed GET next to cpp-httplib serving a static file of the same size, 100 concurrent
//   keep-alive clients on each;
// - the core's client: 100 sequential GETs over one reused HTTPS connection next to a fresh connection
//   (TCP and TLS handshake) for each.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "net/http.h"
#include "routes.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace kelvor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 100;
constexpr int kRequestsPerClient = 200;
constexpr std::size_t kWorkers = 128;
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

std::string feed_of_size(std::size_t size) {
    std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvane//Kelvor//FR\r\n";
    int n = 0;
    while (ics.size() + 200 < size) {
        ics += "BEGIN:VEVENT\r\nUID:" + std::to_string(n++) +
               "@kelvor\r\nDTSTAMP:20261201T090000Z\r\nSUMMARY:Contrôle technique de la voiture\r\n"
               "DTSTART;VALUE=DATE:20270105\r\nEND:VEVENT\r\n";
    }
    ics += "END:VCALENDAR\r\n";
    return ics;
}

// Requests per second of kClients keep-alive clients, each sending kRequestsPerClient GETs.
double hammer(int port, const std::string& path, std::size_t expected_size) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    auto start = Clock::now();
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            for (int i = 0; i < kRequestsPerClient; ++i) {
                auto res = client.Get(path);
                if (!res || res->status != 200 || res->body.size() != expected_size) ++wrong;
            }
        });
    }
    for (auto& client : clients) client.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (wrong) std::fprintf(stderr, "%d requests failed\n", wrong.load());
    return kClients * kRequestsPerClient / seconds;
}

struct RunningServer {
    explicit RunningServer(std::unique_ptr<httplib::Server> s) : server(std::move(s)) {
        server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
        server->set_tcp_nodelay(true);
        port = server->bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~RunningServer() {
        server->stop();
        thread.join();
    }
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
};

void BM_ServiceFeedGetVsStaticFile(benchmark::State& state) {
    testing::TempDir folder;
    std::string feed = feed_of_size(static_cast<std::size_t>(state.range(0)));
    std::filesystem::create_directories(folder / "static");
    std::ofstream(folder / "static" / "feed.ics", std::ios::binary) << feed;

    service::Config config;
    config.data = folder / "data";
    config.releases = folder / "releases";
    auto storage = service::open_sqlite_storage(config.data);
    if (!storage) {
        state.SkipWithError(storage.error().c_str());
        return;
    }
    (*storage)->put_feed(kToken, "key", feed, 0);
    service::Service svc{config, "http://127.0.0.1", std::move(*storage), service::ReleaseFolder(config.releases)};

    double static_rps = 0, service_rps = 0;
    for (auto _ : state) {
        {
            RunningServer baseline(std::make_unique<httplib::Server>());
            baseline.server->set_mount_point("/", (folder / "static").string());
            static_rps = hammer(baseline.port, "/feed.ics", feed.size());
        }
        {
            RunningServer served(std::make_unique<httplib::Server>());
            service::install_routes(*served.server, svc);
            served.server->set_logger(nullptr);
            service_rps = hammer(served.port, std::string("/api/apps/kelvor/calendar/") + kToken + ".ics", feed.size());
        }
    }
    state.counters["static_req_per_s"] = static_rps;
    state.counters["service_req_per_s"] = service_rps;
    state.counters["service_over_static"] = service_rps / static_rps;
}
BENCHMARK(BM_ServiceFeedGetVsStaticFile)->Arg(64 * 1024)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
