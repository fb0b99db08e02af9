// kelvor-service under the clock and under abuse: feeds expire six months after their last upload (on
// the running service and at start-up), and slow clients cannot keep normal ones from being answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "expiry.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvor {
namespace {

using testing::ServiceProcess;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr const char* kFeedA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* kFeedB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
constexpr std::int64_t kDay = 24 * 3600;
constexpr std::int64_t kStart = 1798761600;  // 2027-01-01T00:00:00Z

std::string calendar(const std::string& summary) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvane//Kelvor//FR\r\nBEGIN:VEVENT\r\nUID:1@kelvor\r\n"
           "DTSTAMP:20261201T090000Z\r\nSUMMARY:" +
           summary + "\r\nDTSTART;VALUE=DATE:20270105\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

void set_clock(const std::filesystem::path& file, std::int64_t seconds) {
    std::ofstream(file.string() + ".tmp") << seconds << "\n";
    std::filesystem::rename(file.string() + ".tmp", file);
}

// Waits up to a minute (a generous safety net) for `text` to appear in the service's log.
bool log_shows(const ServiceProcess& service, const std::string& text) {
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        if (service.log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::set<std::string> stored_tokens(const std::filesystem::path& data) {
    std::set<std::string> tokens;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((data / "service.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT token FROM feeds", -1, &stmt, nullptr);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            tokens.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return tokens;
}

httplib::Client client_of(const ServiceProcess& service) {
    httplib::Client client("127.0.0.1", service.port());
    client.set_connection_timeout(30);
    client.set_read_timeout(60);
    return client;
}

int put(httplib::Client& client, const std::string& token, const std::string& key, const std::string& summary) {
    auto res = client.Put(("/api/apps/kelvor/calendar/" + token).c_str(), {{"X-Calendar-Key", key}},
                          calendar(summary), "text/calendar; charset=utf-8");
    return res ? res->status : -1;
}

int status(httplib::Result res) { return res ? res->status : -1; }

TEST(ServiceExpiry, SixMonthsAreCalendarMonths) {
    using namespace std::chrono;
    auto at = [](year_month_day day, int hour) {
        return (sys_days{day} + hours{hour}).time_since_epoch() / seconds{1};
    };
    struct Case {
        year_month_day now;
        year_month_day cutoff;
    };
    const Case cases[] = {
        {2027y / July / 1, 2027y / January / 1},
        {2027y / August / 31, 2027y / February / 28},  // no 31 February: the month's last day
        {2028y / March / 15, 2027y / September / 15},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(service::expiry_cutoff(at(c.now, 12)), at(c.cutoff, 12)) << static_cast<int>(c.now.year());
    }
    // A feed is served up to its expiry time, not a second after.
    for (std::int64_t updated : {at(2027y / January / 31, 9), at(2027y / August / 31, 23), kStart}) {
        std::int64_t expires = service::expiry_time(updated);
        EXPECT_LE(service::expiry_cutoff(expires - 1), updated);
        EXPECT_GT(service::expiry_cutoff(expires), updated);
        EXPECT_GE(expires - updated, 181 * kDay);
        EXPECT_LE(expires - updated, 185 * kDay);
    }
}

TEST(ServiceExpiry, AFeedSixMonthsWithoutUploadIsGoneWhileTheServiceRuns) {
    TempDir folder;
    auto clock = folder / "clock";
    set_clock(clock, kStart);
    ServiceProcess service({"--clock-file", clock.string()}, false);
    auto client = client_of(service);
    ASSERT_EQ(put(client, kFeedA, "key-a", "Ancien"), 201);
    set_clock(clock, kStart + 100 * kDay);
    ASSERT_EQ(put(client, kFeedB, "key-b", "Récent"), 201);

    set_clock(clock, kStart + 190 * kDay);
    // Not served from the moment it expires, before any deletion has run: as if it never existed.
    std::string a = std::string("/api/apps/kelvor/calendar/") + kFeedA;
    EXPECT_EQ(status(client.Get((a + ".ics").c_str())), 404);
    EXPECT_EQ(status(client.Get((std::string("/agenda/") + kFeedA).c_str())), 404);
    EXPECT_EQ(status(client.Delete(a.c_str(), {{"X-Calendar-Key", "key-a"}})), 404);
    EXPECT_EQ(status(client.Get((std::string("/api/apps/kelvor/calendar/") + kFeedB + ".ics").c_str())), 200);

    // SIGHUP runs the expiry now: the old feed is deleted from the database, the other stays.
    ASSERT_EQ(::kill(service.pid(), SIGHUP), 0);
    ASSERT_TRUE(log_shows(service, "expired 1 feed")) << service.log();
    EXPECT_EQ(stored_tokens(service.data_dir()), std::set<std::string>{kFeedB});
    // The token is free again: a first upload with any key takes it.
    EXPECT_EQ(put(client, kFeedA, "key-new", "Nouveau"), 201);
}

TEST(ServiceExpiry, StartUpDeletesWhatExpiredWhileTheServiceWasDown) {
    TempDir folder;
    auto clock = folder / "clock";
    set_clock(clock, kStart);
    ServiceProcess first({"--clock-file", clock.string()}, false);
    auto client = client_of(first);
    ASSERT_EQ(put(client, kFeedA, "key-a", "Ancien"), 201);
    ASSERT_EQ(first.stop(), 0);

    set_clock(clock, kStart + 200 * kDay);
    ServiceProcess second({"--clock-file", clock.string(), "--data", first.data_dir().string()}, false);
    std::string log = second.log();
    auto expired = log.find("expired 1 feed");
    ASSERT_NE(expired, std::string::npos) << log;
    EXPECT_LT(expired, log.find("listening on"));
    EXPECT_TRUE(stored_tokens(first.data_dir()).empty());
}

// A connection that sends the start of a request and then one byte at a time.
class SlowClient {
public:
    explicit SlowClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        const char start[] = "PUT /api/apps/kelvor/calendar/x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        ::send(fd_, start, sizeof start - 1, MSG_NOSIGNAL);
    }
    ~SlowClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    SlowClient(const SlowClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    void trickle() const { ::send(fd_, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT); }
    // Still open on the service's side: nothing to read and no end of stream.
    bool held() const {
        char byte;
        ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

private:
    int fd_ = -1;
};

// Sends a byte on every slow connection every `interval` until stopped.
class Trickler {
public:
    Trickler(const std::vector<std::unique_ptr<SlowClient>>& clients, std::chrono::milliseconds interval)
        : thread_([this, &clients, interval] {
              while (!stop_) {
                  for (const auto& client : clients) client->trickle();
                  for (auto waited = std::chrono::milliseconds(0); waited < interval && !stop_;
                       waited += std::chrono::milliseconds(50)) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  }
              }
          }) {}
    ~Trickler() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(ServiceAbuse, SlowConnectionsLeaveNormalClientsServed) {
    ServiceProcess service({}, false);
    // 300 connections from this address, each sending one byte a second and never finishing.
    std::vector<std::unique_ptr<SlowClient>> slow;
    for (int i = 0; i < 300; ++i) {
        slow.push_back(std::make_unique<SlowClient>(service.port()));
        ASSERT_TRUE(slow.back()->connected()) << i;
    }
    Trickler trickler(slow, std::chrono::seconds(1));

    // A normal client is answered.
    auto client = client_of(service);
    EXPECT_EQ(status(client.Get("/health")), 200);

    // So are 64 keep-alive clients from the same address, each sending several requests.
    std::atomic<int> answered{0};
    std::vector<std::thread> fast;
    for (int c = 0; c < 64; ++c) {
        fast.emplace_back([&] {
            auto mine = client_of(service);
            mine.set_keep_alive(true);
            for (int i = 0; i < 5; ++i) {
                if (status(mine.Get("/health")) == 200) ++answered;
            }
        });
    }
    for (auto& thread : fast) thread.join();
    EXPECT_EQ(answered.load(), 64 * 5);

    // Meanwhile the slow ones are held, up to the limit of unfinished requests an address may have:
    // the oldest beyond it were let go.
    int held = 0;
    for (const auto& connection : slow) held += connection->held() ? 1 : 0;
    EXPECT_GE(held, 150);
    EXPECT_LE(held, 256);
}

TEST(ServiceAbuse, ARequestThatNeverEndsIsCutAtItsDeadline) {
    ServiceProcess service({"--request-timeout", "2"}, false);
    std::vector<std::unique_ptr<SlowClient>> slow;
    slow.push_back(std::make_unique<SlowClient>(service.port()));
    ASSERT_TRUE(slow.front()->connected());
    // A byte every 200 ms: no single wait for data is long, but the request as a whole is.
    Trickler trickler(slow, std::chrono::milliseconds(200));
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (slow.front()->held() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(slow.front()->held());
}

}  // namespace
}  // namespace kelvor
