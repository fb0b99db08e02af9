// kill -9 in the middle of syncs, again and again: the database stays sound and the member file in the
// folder is always one whole version, never half of one.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "build_config.h"
#include "household/member_file.h"
#include "support/temp_dir.h"
#include "system/identity.h"

// Runs the headless binary as a real child process on a shared folder, kills it with SIGKILL at
// random moments, then inspects what is left on disk. write_remote plays another computer,
// replacing its member file before each round; start launches the child on a script of one
// command; integrity and slurp look at the database and the child's own file once the child has
// been reaped. One complete household_choose run has to come first, since the later rounds start
// from the database and member file it leaves. A last uninterrupted sync shows that the remains of
// the kills do not block later work.
extern char** environ;

namespace kelvor {
namespace {

using testing::TempDir;

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The uids depend on the index alone, so each round updates the same items instead of adding more.
// All items of one call share one updated_at, which is how a mix of two rounds would show.
void write_remote(const std::filesystem::path& file, int round, int count) {
    FileContent content;
    content.app = MEMBER_APP;
    content.device = "000000000000";
    content.device_name = "autre";
    content.exported_at = "2026-03-05T10:00:00";
    char stamp[32];
    // Round 75 would give 10:01:15. Later rounds get later stamps, so each version wins over the
    // one before.
    std::snprintf(stamp, sizeof stamp, "2026-03-05T10:%02d:%02d", round / 60, round % 60);
    for (int i = 0; i < count; ++i) {
        Item it;
        char uid[40];
        std::snprintf(uid, sizeof uid, "%032x", i);
        it.uid = uid;
        it.kind = "other";
        it.title = "Échéance " + std::to_string(i) + " tour " + std::to_string(round);
        it.category = "home";
        it.due_date = "2026-06-01";
        it.reminders = {7, 1};
        it.status = "active";
        it.updated_at = stamp;
        content.deadlines.push_back(std::move(it));
    }
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the rename. The rename swaps the file in one step, and the child cannot meet a
    // half-written remote file.
    std::ofstream(file.string() + ".part", std::ios::binary) << write_member_file(content);
    std::filesystem::rename(file.string() + ".part", file);
}

// Starts kelvor-headless on a script; returns its pid.
pid_t start(const TempDir& home, const std::filesystem::path& folder, const std::string& script) {
    auto input = home / "in.jsonl";
    std::ofstream(input) << script;
    // This list is the child's whole environment; nothing is inherited from the test runner. The
    // machine id must equal the one given to LinuxMachine in the test, or the test would look for
    // the wrong member file.
    std::vector<std::string> env = {"HOME=" + home.path().string(), "TZ=Europe/Brussels",
                                    "KELVOR_NOW=2026-03-05T11:00:00", "KELVOR_MACHINE_ID=killed-machine",
                                    "KELVOR_FOLDER_ANSWER=" + folder.string(), "PATH=/usr/bin:/bin"};
    // The pointers lead into the strings of env, so env must stay unchanged until the spawn. The
    // closing null marks the end of the array.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string bin = KELVOR_HEADLESS_BIN;
    char* argv[] = {bin.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string integrity(const std::filesystem::path& db_file) {
    sqlite3* db = nullptr;
    // Without the CREATE flag a missing database is an error, not a new empty one that would pass
    // as sound. Write access lets SQLite recover from a journal left by the killed process.
    if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open";
    }
    std::string verdict = "no answer";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        verdict = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return verdict;
}

TEST(HouseholdKill, KilledSyncsLeaveASoundDatabaseAndAWholeFile) {
    TempDir home, folder;
    const auto remote = folder / "kelvor-000000000000.json";
    const int items = 2000;
    write_remote(remote, 0, items);

    // Joins the household once, to the end.
    pid_t first = start(home, folder.path(), R"({"id":1,"cmd":"household_choose","args":{}})" "\n");
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const auto db_file = home.path() / ".local/share" / build::APP_ID / "kelvor.db";
    LinuxMachine machine("killed-machine");
    const auto own = member_file_path(folder.path(), machine);
    ASSERT_TRUE(std::filesystem::exists(own));

    // The fixed seed repeats the same delays on each run, though the exact point of each kill
    // still depends on scheduling.
    std::mt19937 random(20260305);
    const auto started = std::chrono::steady_clock::now();
    int rounds = 0;
    for (int round = 1; round <= 12 && std::chrono::steady_clock::now() - started < std::chrono::seconds(40); ++round) {
        write_remote(remote, round, items);
        pid_t pid = start(home, folder.path(), R"({"id":1,"cmd":"household_sync_now","args":{}})" "\n");
        // 0 to 299 ms: the child may die early, in mid-sync, or be finished already. In that last
        // case the kill does no harm, because the pid stays reserved until waitpid, and the status
        // is not checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ++rounds;

        EXPECT_EQ(integrity(db_file), "ok") << "round " << round;
        auto content = parse_member_file(slurp(own));
        ASSERT_TRUE(content.has_value()) << "round " << round << ": the member file is not whole";
        ASSERT_EQ(content->deadlines.size(), static_cast<size_t>(items));
        // One version throughout: every item from the same round.
        const std::string version = content->deadlines.front().updated_at;
        EXPECT_TRUE(std::all_of(content->deadlines.begin(), content->deadlines.end(),
                                [&](const Item& it) { return it.updated_at == version; }))
            << "round " << round;
    }
    EXPECT_GT(rounds, 0);

    // A sync to the end afterwards still works and takes the latest version.
    pid_t last = start(home, folder.path(), R"({"id":1,"cmd":"household_sync_now","args":{}})" "\n");
    ASSERT_EQ(::waitpid(last, &status, 0), last);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto content = parse_member_file(slurp(own));
    ASSERT_TRUE(content.has_value());
    // The title ends in its round, as in "Échéance 0 tour 12", so the text after the last space
    // gives "12".
    EXPECT_EQ(content->deadlines.front().title.substr(content->deadlines.front().title.rfind(' ') + 1),
              std::to_string(rounds));
}

}  // namespace
}  // namespace kelvor
