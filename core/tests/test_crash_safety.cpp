// The process is killed at random moments while it saves, deletes and adds documents: after each kill
// the database must be sound and hold every command whole or not at all.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "db/database.h"
#include "db/sqlite.h"
#include "lib/base64.h"
#include "support/temp_dir.h"

namespace kelvor {
namespace {

using kelvor::testing::TempDir;

// Returns -1 when the query fails or gives no row, so a broken query cannot pass for the expected
// 0.
int64_t count(sqlite3* db, const char* sql) {
    auto stmt = Statement::prepare(db, sql);
    EXPECT_TRUE(stmt.has_value());
    auto row = stmt->step();
    return row && *row ? stmt->column_int(0) : -1;
}

// Starts kelvor-headless on a pipe; returns its pid and the pipe's writing end.
std::pair<pid_t, int> start_driver(const TempDir& home) {
    // The child reads commands from fds[0] as its standard input; the caller owns fds[1] and must
    // close it, and must also reap the pid. A failed pipe gives -1, which the caller's check on
    // the pid catches.
    int fds[2];
    if (::pipe(fds) != 0) return {-1, -1};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        ::close(fds[1]);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("KELVOR_NOW", "2026-03-05T10:00:00", 1);
        ::execl(KELVOR_HEADLESS_BIN, KELVOR_HEADLESS_BIN, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[0]);
    return {pid, fds[1]};
}

TEST(CrashSafety, KilledWhileWritingLeavesNoHalfCommand) {
    TempDir home;
    // The fixed seed repeats the same delays on each run, though where a kill lands still depends
    // on the machine's speed.
    std::mt19937 random(20261217);
    // A photo big enough that writing it takes a moment.
    std::string photo = "data:image/png;base64," + base64_encode(std::string(256 * 1024, 'p'));
    std::string document = "data:application/pdf;base64," + base64_encode(std::string(128 * 1024, 'd'));
    // start_driver sets HOME to the temporary directory and clears the XDG variables, so the data
    // lands under this default path.
    auto deadline_file = home / ".local/share/be.quorvane.kelvor";
    auto started = std::chrono::steady_clock::now();
    int kills = 0;
    // One home serves all rounds, so later kills hit a database that has already survived earlier
    // ones.
    for (int round = 0; round < 30 && std::chrono::steady_clock::now() - started < std::chrono::seconds(60); ++round) {
        auto [pid, in] = start_driver(home);
        ASSERT_GT(pid, 0);
        std::string script;
        for (int i = 0; i < 40; ++i) {
            // i stays below 100, so ids and titles never repeat between rounds: round 2, i 5 gives
            // 205.
            int id = round * 100 + i;
            script += R"({"id":)" + std::to_string(id) +
                      R"(,"cmd":"save_deadline","args":{"input":{"kind":"passport","title":"P)" + std::to_string(id) +
                      R"(","category":"identity","dueDate":"2027-06-01","reminders":[30],"photo":")" + photo +
                      "\"}}}\n";
            script += R"({"id":0,"cmd":"add_attachment","args":{"id":)" + std::to_string(i + 1) +
                      R"(,"name":"scan.pdf","data":")" + document + "\"}}\n";
            // Deletes 1, 4, 7 and so on up to 118. At i = 0 the attachment goes to deadline 1,
            // which is deleted right after, so a deletion can have a document to take along.
            script += R"({"id":0,"cmd":"delete_deadline","args":{"id":)" + std::to_string(i * 3 + 1) + "}}\n";
        }
        // The script runs to some 20 MB, far more than a pipe holds, so the write blocks and needs
        // its own thread. Once the child is dead the write fails; ignoring SIGPIPE keeps that from
        // ending the test process.
        std::thread writer([in = in, script] {
            ::signal(SIGPIPE, SIG_IGN);
            (void)!::write(in, script.data(), script.size());
            ::close(in);
        });
        // Between 30 and 229 ms, to catch the driver at varying points of its work.
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 200));
        ::kill(pid, SIGKILL);
        // The child must be gone before the database is opened, or the checks would race with its
        // last writes.
        int status = 0;
        ::waitpid(pid, &status, 0);
        writer.join();
        ++kills;

        // Opening is part of the test: SQLite has to recover whatever log the killed process left.
        auto db = open_database(deadline_file);
        ASSERT_TRUE(db.has_value()) << "round " << round << ": " << db.error();
        auto check = Statement::prepare(db->get(), "PRAGMA integrity_check");
        ASSERT_TRUE(check.has_value() && check->step().value_or(false));
        EXPECT_EQ(check->column_text(0), "ok") << "round " << round;
        // Every saved deadline carries the photo its save sent; no document is left
        // without its deadline.
        EXPECT_EQ(count(db->get(), "SELECT COUNT(*) FROM deadlines WHERE photo IS NULL"), 0) << "round " << round;
        EXPECT_EQ(count(db->get(), "SELECT COUNT(*) FROM attachments WHERE deadline_id NOT IN (SELECT id FROM deadlines)"),
                  0)
            << "round " << round;
    }
    // The time limit can end the loop early; this keeps a slow run with hardly any kills from
    // passing.
    EXPECT_GE(kills, 10);
}

}  // namespace
}  // namespace kelvor
