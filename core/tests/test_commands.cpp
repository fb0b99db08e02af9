/*
 * Runs commands at two levels: run_command on a CommandSpec built in the test, and names submitted
 * to a CommandBridge, whose answer arrives in a callback. The specs built here return a Plan of
 * database work, a follow-up step and a refresh flag, and the tests check which of these took
 * effect. Effects are read back from outside, through the "seen" setting, the refreshes_started
 * counter and the opens recorded by TestApp. Tests that go through the bridge wait for it to fall
 * idle before judging the answer.
 */
#include <gtest/gtest.h>

#include <future>

#include "db/settings.h"
#include "wiring/command_table.h"
#include "wiring/dispatcher.h"
#include "lib/files.h"
#include "system/identity.h"
#include "system/shell_commands.h"
#include "kernel/threads.h"
#include "support/test_app.h"

using namespace kelvor;
using kelvor::testing::TestApp;

namespace {

// A command that stores its integer "id" under the key "seen" and asks for a refresh.
CommandSpec storing_command() {
    // The id is read while the plan is being built, so a refused argument leaves no database work
    // to run and no refresh to ask for.
    return {"store_id", Runs::Call, [](App&, const Args& args) {
                int64_t id = args.integer("id");
                Plan plan;
                // The id is captured by value because this lambda runs after the builder has
                // returned and its locals are gone.
                plan.db_work = [id](sqlite3* db) -> Reply {
                    if (auto ok = store_setting(db, "seen", std::to_string(id)); !ok) return std::unexpected(ok.error());
                    return Json(id);
                };
                plan.refresh = true;
                return plan;
            }};
}

// Turns the callback into a return value. The callback writes to locals by reference, so the
// bridge has to be idle before this function returns.
Reply submit_and_wait(CommandBridge& bridge, const std::string& name, const Json& args) {
    std::promise<Reply> answer;
    int answers = 0;
    bridge.submit(name, args, [&](Reply reply) {
        // Counted apart from the promise, so the number of answers is checked as well as their
        // content.
        ++answers;
        answer.set_value(std::move(reply));
    });
    // Waiting for the whole bridge, not just for the first answer, gives a second answer time to
    // show up in the count.
    bridge.wait_idle();
    EXPECT_EQ(answers, 1);
    return answer.get_future().get();
}

}  // namespace

// Only integers that fit in int64_t pass: 9223372036854775807 is the largest and is accepted, one
// more is refused instead of wrapping. 1e2 equals 100 but is written as a floating-point number,
// so it is refused like 7.5. A missing key and an array in place of the object both give the
// "manquant" text.
TEST(Commands, IntegerArgumentsAreStrict) {
    TestApp t;
    t.start();
    struct Case {
        const char* args;
        bool ok;
        const char* error_part;
    } cases[] = {
        {R"({"id": 42})", true, nullptr},
        {R"({"id": -7, "extra": "ignored"})", true, nullptr},
        {R"({"id": 9223372036854775807})", true, nullptr},
        {R"({"id": "42"})", false, "« id »"},
        {R"({"id": 7.5})", false, "« id »"},
        {R"({"id": 1e2})", false, "« id »"},
        {R"({"id": 9223372036854775808})", false, "« id »"},
        {R"({"id": null})", false, "« id »"},
        {R"({"id": true})", false, "« id »"},
        {R"({})", false, "manquant"},
        {R"([])", false, "manquant"},
    };
    CommandSpec spec = storing_command();
    for (const auto& c : cases) {
        // The counter runs on across the table and accepted cases raise it, so each refusal is
        // compared with the value just before it.
        int refreshes = t.app.refreshes_started.load();
        Reply reply = run_command(t.app, spec, Json::parse(c.args));
        EXPECT_EQ(reply.has_value(), c.ok) << c.args;
        if (!c.ok) {
            EXPECT_NE(reply.error().find(c.error_part), std::string::npos) << reply.error();
            EXPECT_NE(reply.error().find("« store_id »"), std::string::npos) << reply.error();
            EXPECT_EQ(t.app.refreshes_started.load(), refreshes) << c.args;
        }
    }
    // The three accepted cases asked for refreshes, which may still be running; they have to
    // finish before the TestApp is destroyed.
    wait_for_refreshes();
}

TEST(Commands, RefusedArgumentTouchesNothing) {
    TestApp t;
    t.start();
    Reply reply = run_command(t.app, storing_command(), Json::parse(R"({"id": "5"})"));
    ASSERT_FALSE(reply.has_value());
    // The absent key shows that the refusal came before the database work, not after a write.
    EXPECT_EQ(read_setting(t.db(), "seen"), std::nullopt);
    EXPECT_EQ(t.app.refreshes_started.load(), 0);
}

TEST(Commands, LockFailureAnswersUnavailableChangesNothingAndStartsNoRefresh) {
    TestApp t;
    t.start();
    // The flag simulates the failure while the id stays valid, so the refusal can only come from
    // the state and not from the arguments.
    t.app.state->failed = true;
    Reply reply = run_command(t.app, storing_command(), Json{{"id", 3}});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "Base de données indisponible");
    t.app.state->failed = false;
    EXPECT_EQ(read_setting(t.db(), "seen"), std::nullopt);
    EXPECT_EQ(t.app.refreshes_started.load(), 0);
}

TEST(Commands, SuccessRefreshesOnceAfterTheUnlock) {
    TestApp t;
    t.start();
    Reply reply = run_command(t.app, storing_command(), Json{{"id", 3}});
    ASSERT_TRUE(reply.has_value());
    // The reply carries the number returned by the database work, while the setting holds its text
    // form: 3 in one, "3" in the other.
    EXPECT_EQ(*reply, Json(3));
    EXPECT_EQ(read_setting(t.db(), "seen"), "3");
    EXPECT_EQ(t.app.refreshes_started.load(), 1);
    wait_for_refreshes();
}

// This plan has no database work, only an after step that throws. The exception's text becomes the
// reply's error, and the requested refresh is not started because the command did not succeed.
TEST(Commands, ExceptionInTheWorkIsAnsweredOnceAsText) {
    TestApp t;
    t.start();
    CommandSpec throwing{"boom", Runs::Call, [](App&, const Args&) {
                             Plan plan;
                             plan.after = [](App&, Json) -> Reply { throw std::runtime_error("disque plein"); };
                             plan.refresh = true;
                             return plan;
                         }};
    Reply reply = run_command(t.app, throwing, Json::object());
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "disque plein");
    EXPECT_EQ(t.app.refreshes_started.load(), 0);
}

TEST(Dispatch, UnknownAndCaseChangedNamesAreAnsweredNotFound) {
    TestApp t;
    t.start();
    CommandBridge bridge(t.app);
    // "app_info " differs from the real app_info by one trailing space, so lookup must neither
    // trim nor fold case. The error has to quote the name exactly as submitted.
    for (const char* name : {"Get_snapshot", "app_info ", "APP_INFO", "", "shell:open_url", "nothing"}) {
        Reply reply = submit_and_wait(bridge, name, Json::object());
        ASSERT_FALSE(reply.has_value()) << name;
        EXPECT_EQ(reply.error(), unknown_command_text(name));
        EXPECT_NE(reply.error().find(name), std::string::npos);
    }
    EXPECT_EQ(find_command("Get_snapshot"), nullptr);
}

TEST(Dispatch, TaskCommandsRunOffTheCallThreadAndAnswerOnce) {
    TestApp t;
    t.start();
    WorkerPool tasks(2), blocking(2);
    std::promise<std::thread::id> ran_on;
    CommandTable table{{"slow", Runs::Task, [&](App&, const Args&) {
                            ran_on.set_value(std::this_thread::get_id());
                            return Plan{};
                        }}};
    // dispatch_command looks names up in the real table; run the spec through a pool the same way.
    std::promise<Reply> answer;
    // The lambda borrows locals by reference, which holds because wait_idle returns before they go
    // out of scope. The command itself records the thread it ran on.
    tasks.post([&] { answer.set_value(run_command(t.app, table[0], Json::object())); });
    tasks.wait_idle();
    EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
    EXPECT_TRUE(answer.get_future().get().has_value());
}

TEST(ShellCommands, AppAndDeviceInfo) {
    TestApp t;
    t.start();
    CommandBridge bridge(t.app);
    // The extra argument is ignored. Comparing text also fixes the order of the keys.
    EXPECT_EQ(to_text(*submit_and_wait(bridge, "app_info", Json{{"anything", 1}})),
              R"({"version":"1.3.0","installKind":"linux"})");
    Json device = *submit_and_wait(bridge, "device_info", Json::object());
    // The prefix length is in bytes: 16 bytes give 32 hex digits. Asking again must give the same
    // text, so the id cannot be random.
    EXPECT_EQ(device["id"], sha256_hex_prefix("be.quorvane.kelvor:test-machine", 16));
    EXPECT_EQ(device["id"].get<std::string>().size(), 32u);
    EXPECT_EQ(device["platform"], "linux");
    EXPECT_EQ(to_text(*submit_and_wait(bridge, "device_info", Json::object())), to_text(device));
}

// 6 bytes give 12 hex digits. The hashed prefix differs from the one in device_info, so the two
// ids of one machine are unrelated.
TEST(ShellCommands, HouseholdDeviceIdIsTwelveHexFromTheMachineIdentity) {
    LinuxMachine a("uuid-a"), b("uuid-b");
    EXPECT_EQ(household_device_id(a), sha256_hex_prefix("be.quorvane.kelvor.foyer:uuid-a", 6));
    EXPECT_EQ(household_device_id(a).size(), 12u);
    EXPECT_NE(household_device_id(a), household_device_id(b));
    EXPECT_EQ(household_device_id(a), household_device_id(a));
}

TEST(ShellCommands, OpenFileOpensOnlyWhatThisProcessExported) {
    TestApp t;
    t.start();
    CommandBridge bridge(t.app);
    // The leading dash would read as an option if the bare name were passed to a program; the
    // target expected below is the canonical path, which is absolute.
    auto exported = t.dir / "-Kelvor-agenda.ics";
    auto other = t.dir / "script.sh";
    ASSERT_TRUE(write_file_atomic(exported, "BEGIN:VCALENDAR").has_value());
    ASSERT_TRUE(write_file_atomic(other, "#!/bin/sh", 0755).has_value());
    // Only this path is registered. The script exists too, so its refusal depends on registration
    // and not on the file being absent.
    remember_exported_file(exported);

    Reply refused = submit_and_wait(bridge, "open_file", Json{{"path", other.string()}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(t.recorded("open").empty());

    Reply missing = submit_and_wait(bridge, "open_file", Json{{"path", (t.dir / "nope").string()}});
    EXPECT_FALSE(missing.has_value());

    Reply opened = submit_and_wait(bridge, "open_file", Json{{"path", exported.string()}});
    ASSERT_TRUE(opened.has_value()) << opened.error();
    auto open = t.recorded("open");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["target"], std::filesystem::canonical(exported).string());
}

// Clearing one path at a time walks the order downloads, documents, home. With all three empty
// there is no folder to offer and the call fails.
TEST(ShellCommands, ExportFolderFallsBackToDocumentsThenHomeAndIsCreated) {
    TestApp t;
    auto folder = choose_export_folder(t.app);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, t.app.paths.downloads);
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
    t.app.paths.downloads.clear();
    EXPECT_EQ(*choose_export_folder(t.app), t.app.paths.documents);
    t.app.paths.documents.clear();
    EXPECT_EQ(*choose_export_folder(t.app), t.app.paths.home);
    t.app.paths.home.clear();
    EXPECT_FALSE(choose_export_folder(t.app).has_value());
}
