// A household folder that anyone can write to: FIFOs, links, huge files, broken text and nesting bombs
// must neither hang the sync (which holds the database lock) nor lead it outside the folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "db/settings.h"
#include "household/folder_io.h"
#include "household/member_file.h"
#include "household/sync.h"
#include "support/fake_ports.h"
#include "support/temp_dir.h"
#include "system/identity.h"

namespace kelvor {
namespace {

using testing::FakeApp;
using testing::TempDir;

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string member_text(const std::string& device_name, const std::string& uid) {
    FileContent content;
    content.app = MEMBER_APP;
    content.device = "000000000000";
    content.device_name = device_name;
    content.exported_at = "2026-03-05T10:00:00";
    Item it;
    it.uid = uid;
    it.kind = "other";
    it.title = device_name;
    it.category = "home";
    it.due_date = "2026-04-01";
    it.status = "active";
    it.updated_at = "2026-03-05T10:00:00";
    content.deadlines = {it};
    return write_member_file(content);
}

// Runs the sync on a thread of its own and gives up waiting after the limit (the thread is left behind
// when it hangs, and the test fails).
std::optional<std::expected<SyncResult, SyncFailure>> sync_within(sqlite3* db, MachinePort& machine,
                                                                  std::chrono::seconds limit) {
    auto task = std::make_shared<std::packaged_task<std::expected<SyncResult, SyncFailure>()>>(
        [db, &machine] { return household_sync(db, machine); });
    auto done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (done.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return done.get();
}

TEST(HouseholdHostileFolder, NothingHangsNothingOutsideIsTouchedAndTheRestSyncs) {
    TempDir folder, outside;
    FakeApp app;
    LinuxMachine machine("machine-a", "salon");
    ASSERT_TRUE(store_setting(app.db(), "household_dir", folder.path().string()).has_value());
    const auto own = member_file_path(folder.path(), machine);

    // A FIFO with nobody writing: opening it for reading would wait for ever.
    ASSERT_EQ(::mkfifo((folder / "kelvor-111111111111.json").c_str(), 0644), 0);
    // A link to a valid member file outside the folder.
    std::ofstream(outside / "secret.json") << member_text("outside", "outside-uid-000");
    std::filesystem::create_symlink(outside / "secret.json", folder / "kelvor-222222222222.json");
    // 200 MiB, sparse: skipped for its size before anything is read.
    {
        int fd = ::open((folder / "kelvor-333333333333.json").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 200LL * 1024 * 1024), 0);
        ::close(fd);
    }
    // Invalid UTF-8 inside an otherwise valid file.
    {
        std::string text = member_text("brokenX", "broken-uid-000");
        text.replace(text.find("brokenX"), 7, "broken\xff");
        std::ofstream(folder / "kelvor-444444444444.json", std::ios::binary) << text;
    }
    // A nesting bomb in the themes.
    {
        std::string bomb = R"({"app":"kelvor-foyer","version":1,"device":"d","deviceName":"bomb","exportedAt":"e",)"
                           R"("deadlines":[],"tombstones":[],"themes":[)";
        bomb += std::string(100000, '[') + std::string(100000, ']') + "]}";
        std::ofstream(folder / "kelvor-555555555555.json") << bomb;
    }
    // A folder with a member file's name, and a good member file that must still sync.
    std::filesystem::create_directory(folder / "kelvor-666666666666.json");
    std::ofstream(folder / "kelvor-777777777777.json") << member_text("cuisine", "good-uid-0000");
    // A link planted at the temporary name, aimed at a file outside.
    std::ofstream(outside / "victim") << "untouched";
    std::filesystem::create_symlink(outside / "victim", member_temp_path(own));

    auto outcome = sync_within(app.db(), machine, std::chrono::seconds(20));
    ASSERT_TRUE(outcome.has_value()) << "the sync did not end";
    ASSERT_TRUE(outcome->has_value()) << outcome->error().text;
    EXPECT_EQ((*outcome)->members, std::vector<std::string>{"cuisine"});
    EXPECT_EQ((*outcome)->added, 1u);
    EXPECT_EQ(slurp(outside / "victim"), "untouched");
    EXPECT_EQ(slurp(outside / "secret.json"), member_text("outside", "outside-uid-000"));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(own)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(member_temp_path(own))));
    auto written = parse_member_file(slurp(own));
    ASSERT_TRUE(written.has_value());
    ASSERT_EQ(written->deadlines.size(), 1u);
    EXPECT_EQ(written->deadlines[0].uid, "good-uid-0000");
}

// The own member file replaced by a link: the next write replaces the link, not what it points to.
TEST(HouseholdHostileFolder, ALinkAtTheOwnNameIsReplaced) {
    TempDir folder, outside;
    FakeApp app;
    LinuxMachine machine("machine-a", "salon");
    ASSERT_TRUE(store_setting(app.db(), "household_dir", folder.path().string()).has_value());
    const auto own = member_file_path(folder.path(), machine);
    std::ofstream(outside / "victim") << "untouched";
    std::filesystem::create_symlink(outside / "victim", own);
    auto outcome = sync_within(app.db(), machine, std::chrono::seconds(20));
    ASSERT_TRUE(outcome.has_value() && outcome->has_value());
    EXPECT_EQ(slurp(outside / "victim"), "untouched");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(own)));
}

// A link swapped in between the check before opening and the opening itself: another computer's sync
// tool (or anyone who can write the folder) replaces the member file by a link to a file outside, and
// back, as fast as it can, while the reader reads it again and again for a few seconds. Only the opening
// that refuses to follow a link keeps the outside file out.
TEST(HouseholdHostileFolder, ALinkSwappedInWhileReadingIsNeverFollowed) {
    TempDir folder, outside;
    const std::string inside = member_text("cuisine", "good-uid-0000");
    const std::string secret = member_text("outside", "outside-uid-000");
    std::ofstream(outside / "secret.json") << secret;
    const auto member = folder / "kelvor-222222222222.json";
    const auto link = folder / ".swap-link", regular = folder / ".swap-file";
    std::ofstream(member) << inside;

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!stop.load()) {
            if (::symlink((outside / "secret.json").c_str(), link.c_str()) == 0) (void)::rename(link.c_str(), member.c_str());
            {
                std::ofstream out(regular, std::ios::binary | std::ios::trunc);
                out << inside;
            }
            (void)::rename(regular.c_str(), member.c_str());
            swaps.fetch_add(1);
        }
    });
    long read_inside = 0, refused = 0, read_outside = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        auto text = read_regular_file(member);
        if (!text) ++refused;
        else if (*text == inside) ++read_inside;
        else if (*text == secret) ++read_outside;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(read_outside, 0) << "the outside file was read through the link";
    // Both shapes of the name were met while reading (so the swapping really raced the reader).
    EXPECT_GT(read_inside, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(swaps.load(), 0);
}

}  // namespace
}  // namespace kelvor
