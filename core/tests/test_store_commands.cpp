/*
 * Runs store commands by name through the fixture's run() and checks three things: the reply or
 * its error text, the refresh flag and the rows left in the database. The flag must be set after a
 * successful change and clear after an error. The tests that provoke failures break the database
 * on purpose with dropped tables, an aborting trigger or the failed flag. They then show that bad
 * arguments are refused before any SQL runs, or that a save leaves nothing half done.
 */
#include <gtest/gtest.h>

#include "wiring/command_table.h"
#include "test_store_fixture.h"

namespace kelvor {
namespace {

using StoreCommands = testing::StoreTest;

// find_command is used here instead of the fixture's own commands_, so a command registered for
// the store but absent from that lookup is noticed.
TEST_F(StoreCommands, AreAllInTheCommandTable) {
    for (const char* name : {"get_snapshot", "save_deadline", "delete_deadline", "complete_deadline",
                             "reactivate_deadline", "set_checklist", "get_photo", "list_attachments",
                             "add_attachment", "delete_attachment", "open_attachment", "get_attachment_data"}) {
        const CommandSpec* spec = find_command(name);
        // The assertion ends the test at the first unknown name, because the next check
        // dereferences spec.
        ASSERT_NE(spec, nullptr) << name;
        EXPECT_EQ(spec->runs, Runs::Call) << name;
    }
}

// One refused call; key is the argument name that the error text must contain.
struct ArgumentCase {
    const char* command;
    Json args;
    const char* key;
};

TEST_F(StoreCommands, BadArgumentsStopBeforeTheDatabase) {
    // An id must be an integer that fits int64_t: the text "7", 7.5, null and true are refused,
    // and so is 18446744073709551615, which is 2^64 - 1 and fits only an unsigned type. Faults
    // inside a nested value are reported under the outer key, so a step without text names
    // "steps".
    const ArgumentCase cases[] = {
        {"get_photo", Json::object(), "id"},
        {"get_photo", {{"id", "7"}}, "id"},
        {"get_photo", {{"id", 7.5}}, "id"},
        {"delete_deadline", {{"id", nullptr}}, "id"},
        {"complete_deadline", {{"id", Json::parse("18446744073709551615")}}, "id"},
        {"set_checklist", {{"id", 1}}, "steps"},
        {"set_checklist", {{"id", 1}, {"steps", {{{"done", true}}}}}, "steps"},
        {"save_deadline", Json::object(), "input"},
        {"save_deadline", {{"input", {{"title", "x"}}}}, "input"},
        {"add_attachment", {{"id", 1}, {"name", 3}, {"data", ""}}, "name"},
        {"open_attachment", {{"id", 1}}, "attachmentId"},
        {"get_attachment_data", {{"attachmentId", true}}, "attachmentId"},
    };
    // A broken database would answer its own error: reaching it is a failure of the test.
    exec("DROP TABLE deadlines; DROP TABLE attachments");
    for (const auto& c : cases) {
        auto result = run(c.command, c.args);
        // error() may only be read when there is no value, so this has to stop the test.
        ASSERT_FALSE(result.reply.has_value()) << c.command;
        EXPECT_NE(result.reply.error().find(c.key), std::string::npos) << c.command << ": " << result.reply.error();
        EXPECT_NE(result.reply.error().find(c.command), std::string::npos) << c.command << ": " << result.reply.error();
        EXPECT_FALSE(result.refresh);
    }
}

// One deadline goes through saving, ticking, completion, reopening and deletion, so the order of
// the blocks matters: each later one uses the id taken from the first reply.
TEST_F(StoreCommands, ChangesAskForARefreshOnlyWhenTheySucceed) {
    auto saved = run("save_deadline", {{"input", input()}});
    ASSERT_TRUE(saved.reply.has_value()) << saved.reply.error();
    EXPECT_TRUE(saved.refresh);
    int64_t id = (*saved.reply)["id"];
    EXPECT_EQ((*saved.reply)["title"], "Passeport");

    auto invalid = run("save_deadline", {{"input", input({{"title", " "}})}});
    EXPECT_EQ(invalid.reply.error(), "Donnez un nom à cette échéance");
    EXPECT_FALSE(invalid.refresh);

    // The step is sent without "done", and the reply shows it filled in as false.
    auto steps = run("set_checklist", {{"id", id}, {"steps", {{{"text", "a"}}}}});
    ASSERT_TRUE(steps.reply.has_value());
    EXPECT_EQ(to_text((*steps.reply)["checklist"]), "[{\"text\":\"a\",\"done\":false}]");
    EXPECT_TRUE(steps.refresh);

    auto completed = run("complete_deadline", {{"id", id}});
    EXPECT_EQ((*completed.reply)["status"], "done");
    EXPECT_TRUE(completed.refresh);
    auto reopened = run("reactivate_deadline", {{"id", id}});
    EXPECT_EQ((*reopened.reply)["status"], "active");
    EXPECT_TRUE(reopened.refresh);

    // Only one row exists, so 999 matches nothing; these two commands treat that as an error,
    // unlike deletion below.
    for (const char* name : {"complete_deadline", "reactivate_deadline"}) {
        auto missing = run(name, {{"id", 999}});
        EXPECT_EQ(missing.reply.error(), "Échéance introuvable") << name;
        EXPECT_FALSE(missing.refresh) << name;
    }

    auto deleted = run("delete_deadline", {{"id", id}});
    EXPECT_EQ(deleted.reply.value(), nullptr);
    EXPECT_TRUE(deleted.refresh);
    // Deleting an id that is already gone succeeds with the same null reply and still asks for a
    // refresh.
    auto deleted_again = run("delete_deadline", {{"id", id}});
    EXPECT_EQ(deleted_again.reply.value(), nullptr);
    EXPECT_TRUE(deleted_again.refresh);
}

TEST_F(StoreCommands, APhotoThatCannotBeWrittenUndoesTheWholeSave) {
    // The photo is written after the row: a trigger makes exactly that write fail.
    exec("CREATE TRIGGER photo_write_fails BEFORE UPDATE OF photo ON deadlines WHEN NEW.photo IS NOT NULL "
         "BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
    const Json photo = {{"photo", "data:image/png;base64,Zg=="}};

    auto created = run("save_deadline", {{"input", input(photo)}});
    ASSERT_FALSE(created.reply.has_value());
    EXPECT_NE(created.reply.error().find("disque plein"), std::string::npos) << created.reply.error();
    EXPECT_FALSE(created.refresh);
    // The row had been inserted when the trigger fired, so a count of 0 shows that the insert was
    // rolled back too.
    EXPECT_EQ(count("SELECT COUNT(*) FROM deadlines"), 0);

    // A rewrite keeps the row as it was: neither its new title nor the removal of its photo remain.
    exec("DROP TRIGGER photo_write_fails");
    // The first photo has to be stored while no trigger exists, or this save would abort as well.
    int64_t id = create({{"photo", "data:image/gif;base64,Zm8="}});
    exec("CREATE TRIGGER photo_write_fails BEFORE UPDATE OF photo ON deadlines WHEN NEW.photo IS NOT NULL "
         "BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
    Json rewrite = input(photo);
    // The id turns the save into a rewrite of the existing row instead of an insert.
    rewrite["id"] = id;
    rewrite["title"] = "Changé";
    // Setting the column to NULL passes the trigger's WHEN clause, so the removal can go through
    // before the new photo aborts the save.
    rewrite["removePhoto"] = true;
    auto rewritten = run("save_deadline", {{"input", rewrite}});
    ASSERT_FALSE(rewritten.reply.has_value());
    EXPECT_EQ(scalar(fmt::format("SELECT title || '/' || hex(photo) FROM deadlines WHERE id = {}", id)),
              "Passeport/666F");
    EXPECT_EQ(count("SELECT COUNT(*) FROM deadlines"), 1);
}

TEST_F(StoreCommands, AnUnavailableDatabaseWritesNothing) {
    state_->failed = true;
    auto result = run("save_deadline", {{"input", input()}});
    EXPECT_EQ(result.reply.error(), "Base de données indisponible");
    EXPECT_FALSE(result.refresh);
    state_->failed = false;
    // count() reads straight from the connection, which stayed open because only the flag was
    // changed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM deadlines"), 0);
}

}  // namespace
}  // namespace kelvor
