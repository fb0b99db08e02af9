/*
 * Starts the core on temporary folders and checks what it leaves behind: default settings, the
 * autostart entry, window actions and file modes. Tests that need an earlier state fill the data
 * folder or the arguments before calling start(), because that is when they are read. The
 * remaining tests take startup's helpers one by one: flag parsing, update leftovers, the database
 * lock and the periodic loops.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "db/database.h"
#include "db/settings.h"
#include "kernel/threads.h"
#include "support/test_app.h"

using namespace kelvor;
using kelvor::testing::TestApp;

TEST(Startup, FreshStartWritesDefaultsAndSwitchesAutostartOnOnce) {
    TestApp t;
    t.start();
    EXPECT_EQ(read_setting(t.db(), "autostart_initialized"), "1");
    EXPECT_EQ(read_setting(t.db(), "notifications"), "1");
    EXPECT_EQ(read_setting(t.db(), "notify_hour"), "9");
    auto entry = t.app.paths.config_dir / "autostart" / "be.quorvane.kelvor.desktop";
    ASSERT_TRUE(std::filesystem::exists(entry));
    std::ifstream in(entry);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The newline in the search text means the flag must close its line in the desktop entry; a
    // session started from that entry therefore opens no window.
    EXPECT_NE(text.find(" --hidden\n"), std::string::npos) << text;
    EXPECT_EQ(t.recorded("tray").size(), 1u);
    // Shown: un-minimised, shown and focused, in that order.
    auto window = t.recorded("window");
    ASSERT_EQ(window.size(), 3u);
    EXPECT_EQ(window[0]["action"], "unminimize");
    EXPECT_EQ(window[1]["action"], "show");
    EXPECT_EQ(window[2]["action"], "focus");
}

TEST(Startup, ExistingValuesStayAndAutostartIsNotTouchedAgain) {
    TestApp t;
    std::filesystem::create_directories(t.app.paths.data_dir);
    {
        // The enclosing block drops this handle before start() opens the same database.
        auto db = open_database(t.app.paths.data_dir);
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(store_setting(db->get(), "autostart_initialized", "1").has_value());
        ASSERT_TRUE(store_setting(db->get(), "notifications", "0").has_value());
        ASSERT_TRUE(store_setting(db->get(), "notify_hour", "7").has_value());
        ASSERT_TRUE(store_setting(db->get(), "lang", "nl").has_value());
    }
    t.app.args = {"kelvor", "--hidden"};
    t.start();
    EXPECT_EQ(read_setting(t.db(), "notifications"), "0");
    EXPECT_EQ(read_setting(t.db(), "notify_hour"), "7");
    // With autostart_initialized already "1", a missing entry is left missing, so a user who
    // switched autostart off keeps that choice.
    EXPECT_FALSE(std::filesystem::exists(t.app.paths.config_dir / "autostart"));
    EXPECT_TRUE(t.recorded("window").empty());  // --hidden
}

TEST(Startup, HiddenFlagAnywhereInArguments) {
    EXPECT_TRUE(has_hidden_flag({"--hidden"}));
    EXPECT_TRUE(has_hidden_flag({"kelvor", "x", "--hidden"}));
    // The argument must equal the flag exactly; a value suffix, a single dash or another case does
    // not count.
    EXPECT_FALSE(has_hidden_flag({"kelvor", "--hidden=1", "-hidden", "--Hidden"}));
}

TEST(Startup, UpdateLeftoversAreRemovedAndTheirAbsenceIsFine) {
    kelvor::testing::TempDir dir;
    // The old copy sits beside the bundle folder, two levels above the executable, and carries the
    // bundle's name plus a suffix.
    std::filesystem::create_directories(dir / "Kelvor" / "bin");
    std::ofstream(dir / "Kelvor" / ".kelvor-bundle") << "1.3.0";
    auto exe = dir / "Kelvor" / "bin" / "kelvor";
    std::ofstream(exe) << "exe";
    std::filesystem::create_directories(dir / "Kelvor.ancienne" / "bin");
    std::ofstream(dir / "Kelvor.ancienne" / "bin" / "kelvor") << "old";
    std::filesystem::create_directories(dir / "private" / "kelvor-update" / "mnt");
    std::ofstream(dir / "private" / "kelvor-update" / "mnt" / "x") << "x";
    remove_update_leftovers(exe, dir / "private");
    EXPECT_FALSE(std::filesystem::exists(dir / "Kelvor.ancienne"));
    EXPECT_TRUE(std::filesystem::exists(exe));
    EXPECT_FALSE(std::filesystem::exists(dir / "private" / "kelvor-update"));
    remove_update_leftovers(exe, dir / "private");  // nothing left: no error
}

TEST(Startup, UnopenableDatabaseIsFatalWithItsText) {
    TestApp t;
    std::filesystem::create_directories(t.app.paths.data_dir / "kelvor.db");  // a folder where the file should be
    auto ok = setup_core(t.app, false);
    ASSERT_FALSE(ok.has_value());
    EXPECT_FALSE(ok.error().empty());
    // A failed setup leaves the state null, not half built.
    EXPECT_EQ(t.app.state, nullptr);
}

TEST(AppStateLock, HolderFailingWhileHoldingMakesTheLockReportUnavailable) {
    TestApp t;
    t.start();
    // The temporary guard dies at the end of this statement, so the next lock does not wait on it.
    ASSERT_TRUE(lock_database(*t.app.state).has_value());
    try {
        // Unwinding destroys the guard while the exception is in flight, and from then on the lock
        // is refused, even though nobody holds it.
        auto guard = lock_database(*t.app.state);
        throw std::runtime_error("failure while holding the lock");
    } catch (const std::runtime_error&) {
    }
    auto again = lock_database(*t.app.state);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "Base de données indisponible");
}

TEST(AppStateLock, WaitsForTheHolder) {
    TestApp t;
    t.start();
    std::atomic<bool> released{false};
    // Kept behind a pointer so that reset() can release the lock at a chosen moment.
    auto guard = std::make_unique<DbGuard>(std::move(*lock_database(*t.app.state)));
    std::thread other([&] {
        auto g = lock_database(*t.app.state);
        EXPECT_TRUE(released.load());
    });
    // Gives the other thread time to reach the lock. If it is slower than that the test still
    // passes, only without having waited.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Set before the guard is released: the other thread can read true only if it got the lock
    // afterwards.
    released = true;
    guard.reset();
    other.join();
}

namespace {
// Notes each pause instead of taking it, so loops with periods of minutes finish at once.
struct RecordingSleeper final : Sleeper {
    void sleep_for(Millis d) override { sleeps.push_back(d.count()); }
    std::vector<long> sleeps;
};
}  // namespace

TEST(Loops, DelayThenPeriodAfterEachCycleAndFailuresDoNotStopTheLoop) {
    struct Case {
        LoopTiming timing;
        long delay, period;
    } cases[] = {{UPDATE_LOOP, 3000, 60000}, {HOUSEHOLD_LOOP, 8000, 60000}, {ALERT_LOOP, 3000, 300000}};
    for (const auto& c : cases) {
        RecordingSleeper sleeper;
        int cycles = 0;
        run_loop(
            sleeper, c.timing,
            [&] {
                ++cycles;
                if (cycles == 1) throw std::runtime_error("no network");
            },
            [&] { return cycles < 3; });
        EXPECT_EQ(cycles, 3);
        // One delay, then a period after each of the three cycles, the throwing first one
        // included. The pause after the third cycle still happens before the loop ends.
        EXPECT_EQ(sleeper.sleeps, (std::vector<long>{c.delay, c.period, c.period, c.period}));
    }
}

// Notes, photos and documents are readable by this user only, whatever the umask, and a data folder
// left open by an earlier version is closed at the next start.
TEST(Startup, DataFolderAndDatabaseFilesArePrivate) {
    TestApp t;
    // Under this mask new files would normally be readable by others, so private modes have to
    // come from the core itself. The mask is process-wide and is put back once the files exist.
    mode_t previous = ::umask(022);
    std::filesystem::create_directories(t.app.paths.data_dir);
    std::filesystem::permissions(t.app.paths.data_dir, std::filesystem::perms(0755));
    t.start();
    // A write makes sure the -wal and -shm files are there to be examined.
    ASSERT_TRUE(exec_batch(t.db(), "INSERT INTO settings (key, value) VALUES ('probe', '1')").has_value());
    ::umask(previous);
    auto mode = [](const std::filesystem::path& path) {
        struct stat info {};
        // A failed stat counts as fully open, so a missing path fails the check instead of passing
        // it.
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0777u;
    };
    EXPECT_EQ(mode(t.app.paths.data_dir), 0700u);
    for (const char* name : {"kelvor.db", "kelvor.db-wal", "kelvor.db-shm"}) {
        ASSERT_TRUE(std::filesystem::exists(t.app.paths.data_dir / name)) << name;
        // Only the group and other bits must be clear; the owner's bits are left free.
        EXPECT_EQ(mode(t.app.paths.data_dir / name) & 077, 0u) << name;
    }
}
