// The service's storage, the same tests on each database: SQLite in a data folder, and PostgreSQL on a
// private server started for the test. Then two service processes sharing one PostgreSQL database.
#include <gtest/gtest.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "storage.h"
#include "support/postgres_server.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvor {
namespace {

using service::DeleteOutcome;
using service::PutOutcome;
using service::Storage;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
constexpr std::int64_t kNow = 1798761600;

std::string calendar(const std::string& summary) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvane//Kelvor//FR\r\nBEGIN:VEVENT\r\nUID:1@kelvor\r\n"
           "DTSTAMP:20261201T090000Z\r\nSUMMARY:" +
           summary + "\r\nDTSTART;VALUE=DATE:20270105\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

enum class Backend { sqlite, postgresql };

// Each TEST_P below runs once per database, on a fixture of its own, so it starts with an empty
// store.
class StorageTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::sqlite) {
            auto opened = service::open_sqlite_storage(folder_ / "data");
            ASSERT_TRUE(opened.has_value()) << opened.error();
            storage_ = std::move(*opened);
            return;
        }
        server_ = std::make_unique<testing::PostgresServer>();
        // A missing server skips the test, while one that is unavailable for another reason fails
        // it. Both leave SetUp() early, and the test body is then not run, so it does not meet a
        // null storage_.
        if (server_->missing()) GTEST_SKIP() << server_->why_not();
        ASSERT_TRUE(server_->available()) << server_->why_not();
        auto opened = service::open_postgresql_storage(server_->url());
        ASSERT_TRUE(opened.has_value()) << opened.error();
        storage_ = std::move(*opened);
    }

    // Puts to the one token under test. A feed last updated before expired_before counts as gone,
    // so the default of 0 expires nothing here. EXPECT is used because ASSERT cannot leave a
    // function that returns a value; on an error the test has already failed and wrong_key is only
    // a filler.
    PutOutcome put(const std::string& key, const std::string& body, std::int64_t now = kNow,
                   std::int64_t expired_before = 0) {
        auto outcome = storage_->put_feed(kToken, key, body, service::feed_etag(body), now, expired_before);
        EXPECT_TRUE(outcome.has_value()) << outcome.error();
        return outcome.value_or(PutOutcome::wrong_key);
    }

    // The outer layer of the result tells a storage error, the inner one a missing feed. Either
    // way the text returned equals no calendar, so a comparison fails instead of reading through
    // null.
    std::string body() {
        auto feed = storage_->get_feed(kToken);
        EXPECT_TRUE(feed.has_value()) << feed.error();
        return feed && *feed ? *(*feed)->body : std::string("(none)");
    }

    // Destroyed in reverse order: the storage closes before its server stops and its folder goes.
    testing::TempDir folder_;
    std::unique_ptr<testing::PostgresServer> server_;
    std::unique_ptr<Storage> storage_;
};

TEST_P(StorageTest, FirstWriterOwnsTheFeed) {
    EXPECT_EQ(put("key-a", calendar("Un")), PutOutcome::created);
    EXPECT_EQ(put("key-b", calendar("Volé")), PutOutcome::wrong_key);
    EXPECT_EQ(body(), calendar("Un"));
    EXPECT_EQ(put("key-a", calendar("Deux"), kNow + 10), PutOutcome::replaced);
    EXPECT_EQ(body(), calendar("Deux"));

    auto tag = storage_->feed_tag(kToken);
    ASSERT_TRUE(tag && *tag);
    EXPECT_EQ((*tag)->etag, service::feed_etag(calendar("Deux")));
    EXPECT_EQ((*tag)->updated_at, kNow + 10);

    // A wrong key must leave the feed in place, which the next delete proves by still finding it.
    // Once deleted, the token belongs to nobody, and key-b, refused at first, can create it.
    EXPECT_EQ(storage_->delete_feed(kToken, "key-b", 0).value(), DeleteOutcome::wrong_key);
    EXPECT_EQ(storage_->delete_feed(kToken, "key-a", 0).value(), DeleteOutcome::deleted);
    EXPECT_EQ(storage_->delete_feed(kToken, "key-a", 0).value(), DeleteOutcome::missing);
    auto gone = storage_->get_feed(kToken);
    ASSERT_TRUE(gone.has_value());
    EXPECT_FALSE(gone->has_value());
    EXPECT_EQ(put("key-b", calendar("Trois")), PutOutcome::created);
}

TEST_P(StorageTest, AnExpiredFeedCountsAsGoneAndIsDeleted) {
    EXPECT_EQ(put("key-a", calendar("Vieux"), kNow), PutOutcome::created);
    // Past its expiry: the owner's delete finds nothing, another key's upload takes it over.
    EXPECT_EQ(storage_->delete_feed(kToken, "key-a", kNow + 1).value(), DeleteOutcome::missing);
    // The cutoff is one second past the first upload, so the old feed no longer guards the token:
    // the outcome is created, not wrong_key. The new upload, dated kNow + 100, is not before that
    // cutoff, so key-a is refused in turn.
    EXPECT_EQ(put("key-b", calendar("Neuf"), kNow + 100, kNow + 1), PutOutcome::created);
    EXPECT_EQ(put("key-a", calendar("Volé"), kNow + 100, kNow + 1), PutOutcome::wrong_key);
    EXPECT_EQ(body(), calendar("Neuf"));

    EXPECT_EQ(storage_->oldest_update().value(), std::optional<std::int64_t>(kNow + 100));
    // The cutoff is strict: a feed updated in exactly that second stays, and one second more takes
    // it. With no feed left, oldest_update() succeeds with an empty value.
    EXPECT_EQ(storage_->expire_feeds(kNow + 100).value(), 0);
    EXPECT_EQ(storage_->expire_feeds(kNow + 101).value(), 1);
    EXPECT_EQ(storage_->oldest_update().value(), std::optional<std::int64_t>());
}

TEST_P(StorageTest, OfSimultaneousFirstWritersExactlyOneWins) {
    constexpr int kWriters = 8;
    std::vector<PutOutcome> outcomes(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // w is copied because the loop goes on changing it while the threads run. Each thread
        // writes its own element of a vector sized beforehand, so the outcomes need no lock.
        writers.emplace_back([&, w] { outcomes[w] = put("key-" + std::to_string(w), calendar(std::to_string(w))); });
    }
    for (auto& writer : writers) writer.join();
    int winners = 0;
    for (int w = 0; w < kWriters; ++w) {
        if (outcomes[w] == PutOutcome::created) {
            ++winners;
            // The text must be the winner's too: a losing writer may not leave its body under
            // another's key.
            EXPECT_EQ(body(), calendar(std::to_string(w)));
        } else {
            EXPECT_EQ(outcomes[w], PutOutcome::wrong_key);
        }
    }
    EXPECT_EQ(winners, 1);
}

TEST_P(StorageTest, ReviewsAreKept) {
    // The comment holds a quote and SQL. Run as part of the statement, it would drop the table and
    // the second add would fail. Adding the same review twice is accepted.
    service::Review review{kNow, "kelvor", "review", 5, "Très bien'; DROP TABLE reviews; --", true, "Ana",
                           "ana@example.be", "fr", "linux", "1.3.0", "abc"};
    EXPECT_TRUE(storage_->add_review(review).has_value());
    EXPECT_TRUE(storage_->add_review(review).has_value());
}

INSTANTIATE_TEST_SUITE_P(Databases, StorageTest, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         [](const auto& info) { return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL"; });

// Two service processes behind one PostgreSQL database, as behind a load balancer.
TEST(ServiceOnPostgres, TwoProcessesShareFeedsOwnersAndExpiry) {
    testing::PostgresServer db;
    if (db.missing()) GTEST_SKIP() << db.why_not();
    ASSERT_TRUE(db.available()) << db.why_not();
    testing::TempDir folder;
    auto clock = folder / "clock";
    std::ofstream(clock) << kNow << "\n";
    std::vector<std::string> args = {"--database", db.url(), "--clock-file", clock.string()};
    // Declared after the database and the clock's folder, so both processes end before what they
    // use goes away.
    testing::ServiceProcess one(args, false), two(args, false);
    auto client = [](const testing::ServiceProcess& service) {
        httplib::Client c("127.0.0.1", service.port());
        c.set_read_timeout(60);
        return c;
    };
    auto put = [&](const testing::ServiceProcess& service, const std::string& token, const std::string& key,
                   const std::string& text) {
        auto res = client(service).Put(("/api/apps/kelvor/calendar/" + token).c_str(), {{"X-Calendar-Key", key}},
                                       calendar(text), "text/calendar; charset=utf-8");
        return res ? res->status : -1;
    };
    auto get = [&](const testing::ServiceProcess& service, const std::string& token) {
        auto res = client(service).Get(("/api/apps/kelvor/calendar/" + token + ".ics").c_str());
        return res ? std::make_pair(res->status, res->body) : std::make_pair(-1, std::string());
    };

    // A feed put through one is served by the other, and so is its replacement (no stale copy).
    ASSERT_EQ(put(one, kToken, "key-a", "Un"), 201);
    EXPECT_EQ(get(two, kToken), std::make_pair(200, calendar("Un")));
    // 204 marks a replacement, 201 a creation. Process one took in the first text itself and must
    // still serve the change made through two.
    ASSERT_EQ(put(two, kToken, "key-a", "Deux"), 204);
    EXPECT_EQ(get(one, kToken), std::make_pair(200, calendar("Deux")));
    EXPECT_EQ(get(two, kToken), std::make_pair(200, calendar("Deux")));

    // Simultaneous first uploads of one token through both: exactly one owner.
    const std::string token = "fedcba9876543210fedcba9876543210";
    constexpr int kWriters = 8;
    std::vector<int> statuses(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Odd writers go through one process and even ones through the other, so a lock inside
            // a single process could not settle the race.
            statuses[w] = put(w % 2 ? one : two, token, "key-" + std::to_string(w), "W" + std::to_string(w));
        });
    }
    for (auto& writer : writers) writer.join();
    int winner = -1;
    for (int w = 0; w < kWriters; ++w) {
        if (statuses[w] == 201) {
            EXPECT_EQ(winner, -1) << "two owners";
            winner = w;
        } else {
            EXPECT_EQ(statuses[w], 403) << w;
        }
    }
    ASSERT_NE(winner, -1);
    EXPECT_EQ(get(one, token).second, calendar("W" + std::to_string(winner)));
    EXPECT_EQ(get(two, token).second, calendar("W" + std::to_string(winner)));

    // Seven months later both run the expiry at once: the two feeds go, once, without a failure.
    std::ofstream(clock) << kNow + 210 * 24 * 3600 << "\n";
    ::kill(one.pid(), SIGHUP);
    ::kill(two.pid(), SIGHUP);
    // Adds up the numbers after each "expired " (8 characters): "expired 1 feed" adds 1, and text
    // without a number adds 0. The processes may split the two feeds as 2 and 0 or as 1 and 1, so
    // only the sum of both logs is fixed.
    auto count_in = [](const std::string& log) {
        int total = 0;
        for (auto at = log.find("expired "); at != std::string::npos; at = log.find("expired ", at + 1)) {
            total += std::atoi(log.c_str() + at + 8);
        }
        return total;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count_in(one.log()) + count_in(two.log()) < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(count_in(one.log()) + count_in(two.log()), 2) << one.log() << two.log();
    EXPECT_EQ(one.log().find("expiry failed"), std::string::npos) << one.log();
    EXPECT_EQ(two.log().find("expiry failed"), std::string::npos) << two.log();
    EXPECT_EQ(get(one, kToken).first, 404);
    EXPECT_EQ(get(two, token).first, 404);
}

// A put that waits in the database for another transaction's lock on its row gives its turn on the
// processors back: with a single turn, other clients are answered meanwhile, and the put ends once the
// lock is gone.
TEST(ServiceOnPostgres, APutWaitingForARowLockLeavesOthersServed) {
    testing::PostgresServer db;
    if (db.missing()) GTEST_SKIP() << db.why_not();
    ASSERT_TRUE(db.available()) << db.why_not();
    testing::ServiceProcess service({"--database", db.url(), "--turns", "1"}, false);
    auto put = [&](const std::string& text) {
        httplib::Client client("127.0.0.1", service.port());
        // The second put stays blocked while the loop below waits up to a minute and the health
        // request up to another.
        client.set_read_timeout(120);
        auto res = client.Put((std::string("/api/apps/kelvor/calendar/") + kToken).c_str(), {{"X-Calendar-Key", "key-a"}},
                              calendar(text), "text/calendar; charset=utf-8");
        return res ? res->status : -1;
    };
    // Creates the row first: FOR UPDATE locks the rows it finds, and with none the second put
    // would not wait.
    ASSERT_EQ(put("Un"), 201);

    auto connect = [&] {
        std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(db.url().c_str()), &PQfinish);
        EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
        return conn;
    };
    // Runs one statement with at most one text parameter and returns the first column of the first
    // row, or an empty string without rows. The value is copied before the result is cleared.
    auto exec = [](PGconn* conn, const char* sql, const char* param = nullptr) {
        std::unique_ptr<PGresult, decltype(&PQclear)> result(
            PQexecParams(conn, sql, param ? 1 : 0, nullptr, &param, nullptr, nullptr, 0), &PQclear);
        auto status = PQresultStatus(result.get());
        EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << PQerrorMessage(conn);
        return status == PGRES_TUPLES_OK && PQntuples(result.get()) > 0 ? std::string(PQgetvalue(result.get(), 0, 0))
                                                                        : std::string();
    };
    // The holder keeps a transaction open; the watcher stays outside one, so each of its queries
    // sees the current activity.
    auto holder = connect(), watcher = connect();
    // Without an explicit transaction the row lock would end with its own statement.
    exec(holder.get(), "BEGIN");
    exec(holder.get(), "SELECT token FROM feeds WHERE token = $1 FOR UPDATE", kToken);

    int second = 0;
    std::thread writer([&] { second = put("Deux"); });
    // Once the service's put waits for the lock...
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The server is private to this test, so the one backend waiting for a lock is the service's
    // put.
    while (exec(watcher.get(), "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'") != "1" &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Checked again because the loop may also end at its deadline. An ASSERT here would return
    // with the writer thread still joinable, and destroying it would end the whole test program.
    EXPECT_EQ(exec(watcher.get(), "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"), "1");
    // ...another client is answered.
    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(60);
    // The service has a single turn, so an answer here shows that the waiting put is not holding
    // it.
    auto health = client.Get("/health");
    EXPECT_EQ(health ? health->status : -1, 200);

    // Must come before the join, since the writer ends only once the lock is released; second is
    // read after the join, when the thread no longer writes it.
    exec(holder.get(), "COMMIT");
    writer.join();
    EXPECT_EQ(second, 204);
}

}  // namespace
}  // namespace kelvor
