// kelvor-service under the clock and under abuse: feeds expire six months after their last upload (on
// the running service and at start-up), and slow clients cannot keep normal ones from being answered,
// neither by holding threads nor by holding the turns on the processors that requests are worked in.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "expiry.h"
#include "turns.h"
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

// A socket connected to the service on loopback; -1 when the connection failed. `receive_buffer`, when
// given, keeps the window the service may fill small.
int connect_to(int port, int receive_buffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connection that sends the start of a request and then one byte at a time.
class SlowClient {
public:
    explicit SlowClient(int port) {
        fd_ = connect_to(port);
        if (fd_ < 0) return;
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

TEST(ServiceTurns, WaitingThreadsGetTheirTurnsInTheOrderTheyCame) {
    service::Turns turns(1);
    turns.take();
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            turns.take();
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            turns.give_back();
        });
        // The next one comes only once this one waits.
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (turns.waiting() < static_cast<std::size_t>(i + 1) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(turns.waiting(), static_cast<std::size_t>(i + 1));
    }
    turns.give_back();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ServiceTurns, NoMoreHoldersThanTurnsAndNoTakerLeftWaiting) {
    service::Turns turns(3);
    std::atomic<int> holding{0}, most{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                service::Turn turn(turns);
                turn.take();
                int now = ++holding;
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                std::this_thread::yield();  // others come and queue meanwhile
                --holding;
                if (i % 2) {
                    service::OffTurn away;  // gives the turn back and takes one again
                    EXPECT_FALSE(turn.held());
                }
                EXPECT_TRUE(turn.held());
            }  // the turn goes back with its holder
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_LE(most.load(), 3);
    EXPECT_EQ(turns.waiting(), 0u);
    // Every turn came back: three can be taken at once again.
    for (int i = 0; i < 3; ++i) turns.take();
    EXPECT_EQ(turns.waiting(), 0u);
}

// A raw connection that can stop in the middle of a request or of reading its answer.
class Peer {
public:
    Peer(int port, int receive_buffer) : fd_(connect_to(port, receive_buffer)) {}
    ~Peer() {
        if (fd_ >= 0) ::close(fd_);
    }
    Peer(const Peer&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& bytes) const {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until what came ends with `end` and is at least `size` bytes long (a minute at most).
    bool read_until(const std::string& end, std::size_t size = 0) {
        auto deadline = Clock::now() + std::chrono::seconds(60);
        auto done = [&] { return received_.size() >= size && received_.ends_with(end); };
        while (!done() && Clock::now() < deadline) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            char buffer[4096];
            ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) return false;
            received_.append(buffer, static_cast<std::size_t>(got));
        }
        return done();
    }
    // Waits (a minute at most) until the start of an answer is there, without reading it.
    bool answer_begins(const std::string& start) const {
        auto deadline = Clock::now() + std::chrono::seconds(60);
        std::string seen(start.size(), '\0');
        while (Clock::now() < deadline) {
            ssize_t got = ::recv(fd_, seen.data(), seen.size(), MSG_PEEK | MSG_DONTWAIT);
            if (got == static_cast<ssize_t>(start.size())) return seen == start;
            if (got == 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Still open on the service's side, with nothing more sent.
    bool held() const {
        char byte;
        ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

private:
    int fd_;
    std::string received_;
};

// With a single turn, a peer that stops in the middle of its request, or does not read its answer, must
// not keep it: the next client is answered while that connection is still open.
TEST(ServiceTurns, APeerThatStallsDoesNotKeepTheTurn) {
    const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Case {
        const char* what;
        bool tls;
        std::string before;   // a whole request sent first, answered
        std::string stalled;  // then this, and nothing more
        bool answer_unread;   // the stalled request is whole; its answer is far larger than the socket buffers
    };
    const Case cases[] = {
        {"headers stop halfway", false, health, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", false},
        {"body stops halfway", false, health,
         std::string("PUT /api/apps/kelvor/calendar/") + kFeedA +
             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/calendar\r\nX-Calendar-Key: k\r\n"
             "Content-Length: 1000\r\n\r\nBEGIN:VCALENDAR\r\n",
         false},
        {"answer not read", false, "", "GET /api/apps/kelvor/download/big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         true},
        {"TLS handshake stops halfway", true, "", std::string("\x16\x03\x01\x02\x00\x01", 6), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceProcess service({"--turns", "1"}, c.tls);
        if (c.answer_unread) {
            std::ofstream(service.releases_dir() / "kelvor" / "files" / "big.bin", std::ios::binary)
                << std::string(16 << 20, 'k');
        }
        Peer peer(service.port(), 4096);
        ASSERT_TRUE(peer.connected());
        if (!c.before.empty()) {
            ASSERT_TRUE(peer.send(c.before));
            ASSERT_TRUE(peer.read_until("\r\n\r\nok\n"));
        }
        ASSERT_TRUE(peer.send(c.stalled));
        if (c.answer_unread) {
            ASSERT_TRUE(peer.answer_begins("HTTP/1.1 200"));
        }

        int answer = -1;
        if (c.tls) {
            httplib::SSLClient client("127.0.0.1", service.port());
            client.enable_server_certificate_verification(false);
            client.set_read_timeout(60);
            answer = status(client.Get("/health"));
        } else {
            auto client = client_of(service);
            answer = status(client.Get("/health"));
        }
        EXPECT_EQ(answer, 200);
        if (c.answer_unread) {
            EXPECT_TRUE(peer.read_until("kkkk", 16 << 20));  // and the slow reader still gets its whole answer
        } else {
            EXPECT_TRUE(peer.held());
        }
    }
}

}  // namespace
}  // namespace kelvor
