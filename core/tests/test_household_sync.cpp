// The sync engine on real databases and a real folder: merge rules, themes, members, the write decision,
// and what a failure leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "db/settings.h"
#include "household/folder.h"
#include "household/household.h"
#include "household/member_file.h"
#include "lib/clock.h"
#include "support/fake_ports.h"
#include "support/temp_dir.h"
#include "system/identity.h"

namespace kelvor {
namespace {

using testing::FakeApp;
using testing::TempDir;

// Reads the raw bytes, so two states of a file can be compared exactly. A file that cannot be
// opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A valid item whose uid, time and title are the parts the merge tests vary. The default title
// "remote" against "local" in Computer::local shows which side a row came from.
Item item(std::string uid, std::string updated_at, std::string title = "remote") {
    Item it;
    it.uid = std::move(uid);
    it.kind = "other";
    it.title = std::move(title);
    it.category = "home";
    it.due_date = "2026-04-01";
    it.reminders = {7, 1};
    it.status = "active";
    it.updated_at = std::move(updated_at);
    return it;
}

// One computer: its own database, its own identity, the shared folder.
struct Computer {
    // Stores the folder straight into the settings, past the checks of set_household_folder, so a
    // test can also start from a folder that does not exist. The app's ports and sync() share one
    // machine object and so one identity.
    Computer(const std::filesystem::path& folder, std::string id, std::string host = "pc")
        : machine(std::make_shared<LinuxMachine>(std::move(id), std::move(host))) {
        app.app.ports.machine = machine;
        EXPECT_TRUE(store_setting(db(), "household_dir", folder.string()).has_value());
    }
    sqlite3* db() { return app.db(); }
    // Calls the engine directly and hands back its result or failure. The test of a failed write
    // goes through household_tick instead, because it also checks the emitted events.
    std::expected<SyncResult, SyncFailure> sync() { return household_sync(db(), *machine); }
    std::optional<std::string> setting(const char* key) { return read_setting(db(), key); }
    // Reads the first column of the first row. A failed step and a missing row both count as a
    // test failure; the reset ends the read so that no open statement lingers into the next sync.
    int64_t count(const std::string& sql) {
        auto stmt = Statement::prepare(db(), sql);
        EXPECT_TRUE(stmt.has_value());
        EXPECT_TRUE(stmt->step().value_or(false));
        int64_t n = stmt->column_int(0);
        stmt->reset();
        return n;
    }
    // Sets a photo and a creation time in 2020 on purpose: a later check uses them to tell a row
    // updated in place from one deleted and inserted again.
    void local(const std::string& uid, const std::string& updated_at, const std::string& title = "local") {
        auto stmt = Statement::prepare(db(), "INSERT INTO deadlines (kind, title, category, due_date, created_at, "
                                             "updated_at, uid, photo) VALUES ('other', ?1, 'home', '2026-04-01', "
                                             "'2020-01-01T00:00:00', ?2, ?3, X'00')");
        stmt->bind(1, title);
        stmt->bind(2, updated_at);
        stmt->bind(3, uid);
        EXPECT_TRUE(stmt->run().has_value());
    }
    std::string title_of(const std::string& uid) {
        auto stmt = Statement::prepare(db(), "SELECT title FROM deadlines WHERE uid = ?1");
        stmt->bind(1, uid);
        auto row = stmt->step();
        std::string title = row && *row ? stmt->column_text(0) : "<none>";
        stmt->reset();
        return title;
    }
    FakeApp app;
    std::shared_ptr<LinuxMachine> machine;
};

// The device id inside the file is the same whatever the file is called, so tests can vary the
// file name alone, including names that must be ignored. The stream is a temporary, so the file is
// complete on disk when this returns.
void write_remote(const std::filesystem::path& folder, const std::string& name, std::vector<Item> items,
                  std::vector<Tomb> tombs = {}, std::vector<Json> themes = {}, std::string device_name = "remote",
                  std::string app = MEMBER_APP) {
    FileContent content;
    content.app = std::move(app);
    content.device = "000000000000";
    content.device_name = std::move(device_name);
    content.exported_at = "2026-03-05T10:00:00";
    content.deadlines = std::move(items);
    content.tombstones = std::move(tombs);
    content.themes = std::move(themes);
    std::ofstream(folder / name, std::ios::binary) << write_member_file(content);
}

// Gives each test its own empty shared folder and a clock stopped at 2026-03-05 10:00:00, so times
// written by a sync can be compared as exact text. The clock is global state: TearDown releases
// it, or the fixed time would leak into tests outside this fixture. A test usually builds one or
// more Computer objects on the folder, lays remote files beside them, syncs, then reads the
// database and the member files back.
class HouseholdSync : public ::testing::Test {
protected:
    void SetUp() override { set_fixed_clock(LocalTime{std::chrono::year{2026} / 3 / 5, 10, 0, 0}); }
    void TearDown() override { set_fixed_clock(std::nullopt); }
    TempDir folder;
};

TEST_F(HouseholdSync, EmptyFolderWritesTheOwnFileAndReportsNothing) {
    Computer a(folder.path(), "machine-a", "salon");
    auto result = a.sync();
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(serialize_sync_result(*result), R"({"added":0,"updated":0,"deleted":0,"members":[]})");
    const auto own = member_file_path(folder.path(), *a.machine);
    // "kelvor-" is 7 characters, the device id 12 and ".json" 5, which makes 24.
    EXPECT_EQ(own.filename().string().size(), 24u);
    auto content = parse_member_file(slurp(own));
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->device_name, "salon");
    EXPECT_EQ(content->device, household_device_id(*a.machine));
    EXPECT_EQ(a.setting("household_members"), "[]");
    EXPECT_EQ(a.setting("household_last_sync"), "2026-03-05T10:00:00");
    struct stat st {};
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    // The mask drops the file type bits. The file must be readable by other users, which a
    // temporary file created with owner-only rights would not be after its rename.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(HouseholdSync, WithoutAFolderNothingHappens) {
    // The folder is set but was never created, as with a drive that is not mounted. That counts as
    // success with an empty result, yet no sync time is stored, so the status does not claim a
    // sync that did not happen.
    Computer a(folder.path() / "missing", "machine-a");
    auto result = a.sync();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, SyncResult{});
    EXPECT_FALSE(a.setting("household_last_sync"));
}

// Works on a plain list of names, so it needs neither the fixture nor a real folder. The match is
// exact in case and in shape: a capital K, ".JSON", a conflict copy, a ".tmp" ending, a leading
// dot and the byte 0xff all drop out, as does the own file. An empty id still passes.
TEST(HouseholdCandidates, OnlyOtherComputersFilesInPathOrder) {
    const std::filesystem::path dir = "/shared";
    const auto own = dir / "kelvor-aaaaaaaaaaaa.json";
    auto files = member_files(dir,
                              {"kelvor-zzzzzzzzzzzz.json", "kelvor-aaaaaaaaaaaa.json", "Kelvor-b.json", "kelvor-c.JSON",
                               "kelvor-d (conflict).json", "kelvor-e.json.tmp", ".kelvor-test", "kelvor-\xff.json",
                               "kelvor-bbbbbbbbbbbb.json", "kelvor-.json", "notes.json"},
                              own);
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.filename().string());
    // The input has z before b, so the result shows sorting. "kelvor-.json" comes first because
    // the dot sorts before letters.
    EXPECT_EQ(names, (std::vector<std::string>{"kelvor-.json", "kelvor-bbbbbbbbbbbb.json", "kelvor-zzzzzzzzzzzz.json"}));
}

// Lays out the rules on time in one sync. A deletion wins over an item of the same second or
// older; an item needs at least one second more to survive it or to come back. Between two items
// the later one wins, and a tie goes to the greater written form.
TEST_F(HouseholdSync, TombstonesAndItemsFollowTheirTimes) {
    Computer a(folder.path(), "machine-a");
    a.local("del-equal-000", "2026-03-01T10:00:00");     // deleted: deletion at the same second
    a.local("kept-newer-00", "2026-03-03T10:00:00");     // edited here after the deletion: kept
    a.local("same-time-000", "2026-03-01T10:00:00", "mine");
    a.local("older-here-00", "2026-03-01T10:00:00", "mine");
    // The notified row hangs on a deadline about to be deleted and must go with it. The two
    // tombstones carry the same time, so the remote items for them differ by just one second: one
    // is blocked, the other revives.
    ASSERT_TRUE(exec_batch(a.db(), "INSERT INTO notified (deadline_id, due_date, offset_key, sent_at) "
                                   "SELECT id, due_date, 7, 'x' FROM deadlines WHERE uid = 'del-equal-000';"
                                   "INSERT INTO tombstones (uid, deleted_at) VALUES ('blocked-0000', '2026-03-02T00:00:00'),"
                                   "('revived-0000', '2026-03-02T00:00:00')")
                    .has_value());
    // "lesser" sorts before "mine", so the tie keeps the local version. The uid "short" has the
    // newest time of all and is still refused for its form. "unknown-0000" is listed with the
    // later time first, so keeping the last one read would store the wrong time.
    write_remote(folder.path(), "kelvor-bbbbbbbbbbbb.json",
                 {item("same-time-000", "2026-03-01T10:00:00", "lesser"), item("older-here-00", "2026-03-02T10:00:00", "theirs"),
                  item("blocked-0000", "2026-03-02T00:00:00"), item("revived-0000", "2026-03-02T00:00:01"),
                  item("short", "2026-03-05T00:00:00"), item("brand-new-000", "2026-03-01T00:00:00")},
                 {{"del-equal-000", "2026-03-01T10:00:00"}, {"kept-newer-00", "2026-03-02T10:00:00"},
                  {"unknown-0000", "2026-03-01T00:00:00"}, {"unknown-0000", "2026-02-01T00:00:00"}});
    auto result = a.sync();
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->added, 2u);    // revived, brand new
    EXPECT_EQ(result->updated, 1u);  // older-here
    EXPECT_EQ(result->deleted, 1u);  // del-equal
    EXPECT_EQ(result->members, std::vector<std::string>{"remote"});
    EXPECT_EQ(a.title_of("del-equal-000"), "<none>");
    // No reminder record may outlive its deadline, or it would point at a row that is gone.
    EXPECT_EQ(a.count("SELECT COUNT(*) FROM notified"), 0);
    EXPECT_EQ(a.title_of("kept-newer-00"), "local");
    // The tombstone lost against a newer local edit, so it is not stored; keeping it would leave a
    // deletion beside a living deadline.
    EXPECT_EQ(a.count("SELECT COUNT(*) FROM tombstones WHERE uid = 'kept-newer-00'"), 0);
    EXPECT_EQ(a.title_of("same-time-000"), "mine");  // a tie, and the local written form is the greater
    EXPECT_EQ(a.title_of("older-here-00"), "theirs");
    // Photo and creation time survive, which shows that the newer remote version was written into
    // the existing row.
    EXPECT_EQ(a.count("SELECT COUNT(*) FROM deadlines WHERE uid = 'older-here-00' AND photo IS NOT NULL "
                      "AND created_at = '2020-01-01T00:00:00'"),
              1);
    EXPECT_EQ(a.title_of("blocked-0000"), "<none>");
    EXPECT_EQ(a.title_of("revived-0000"), "remote");
    // Reviving an item removes its tombstone too, so the uid is not both alive and deleted in the
    // next member file.
    EXPECT_EQ(a.count("SELECT COUNT(*) FROM tombstones WHERE uid = 'revived-0000'"), 0);
    EXPECT_EQ(a.title_of("short"), "<none>");
    EXPECT_EQ(a.count("SELECT COUNT(*) FROM tombstones WHERE uid = 'unknown-0000' AND "
                      "deleted_at = '2026-03-01T00:00:00'"),
              1);
    // What arrived is passed on in this computer's own file, the received tombstone included.
    auto own = parse_member_file(slurp(member_file_path(folder.path(), *a.machine)));
    ASSERT_TRUE(own.has_value());
    // Three local rows remain after the deletion (kept-newer, same-time, older-here), and the two
    // added ones make five.
    EXPECT_EQ(own->deadlines.size(), 5u);
    // This computer never held the deadline, but it still passes the deletion on, so that a third
    // computer can learn of it from this file.
    EXPECT_TRUE(std::any_of(own->tombstones.begin(), own->tombstones.end(),
                            [](const Tomb& t) { return t.uid == "unknown-0000"; }));
}

// With 59 local themes there is room for one more. The known id l3, the bare number and the
// numeric id are passed over without using that place; r1 takes it, and r2 then finds the list
// full.
TEST_F(HouseholdSync, ThemesArriveByIdUpToSixty) {
    Computer a(folder.path(), "machine-a");
    Json local = Json::array();
    for (int i = 0; i < 59; ++i) local.push_back({{"id", "l" + std::to_string(i)}, {"name", "n"}});
    ASSERT_TRUE(store_setting(a.db(), "themes", to_text(local)).has_value());
    write_remote(folder.path(), "kelvor-bbbbbbbbbbbb.json", {}, {},
                 {Json::parse(R"({"id":"l3","name":"dup"})"), Json(5), Json::parse(R"({"id":7})"),
                  Json::parse(R"({"name":"R1","id":"r1","color":"#123456","icon":"x"})"),
                  Json::parse(R"({"id":"r2"})")});
    auto result = a.sync();
    ASSERT_TRUE(result.has_value());
    // The theme that arrives is not counted: the three numbers speak of deadlines alone.
    EXPECT_EQ(serialize_sync_result(*result), R"({"added":0,"updated":0,"deleted":0,"members":["remote"]})");
    auto themes = read_themes(a.db()).value();
    ASSERT_EQ(themes.size(), 60u);
    // The theme came in with "name" before "id" and is kept with sorted keys, so the same theme
    // has the same text on each computer.
    EXPECT_EQ(write_sorted_compact(themes.back()), R"({"color":"#123456","icon":"x","id":"r1","name":"R1"})");
    EXPECT_NE(a.setting("themes")->find(R"({"color":"#123456","icon":"x","id":"r1","name":"R1"})"), std::string::npos);
}

// Stored themes that cannot be read are not "no themes": the sync stops before anything is written, so
// that the themes arriving next cannot replace them.
TEST_F(HouseholdSync, UnreadableStoredThemesStopTheSyncAndWriteNothing) {
    // The remote file brings an item, a deletion and a theme, so that each kind of change would
    // leave a trace if the merge ran before the stored themes were checked.
    write_remote(folder.path(), "kelvor-bbbbbbbbbbbb.json", {item("arrives-0000", "2026-03-02T00:00:00")},
                 {{"gone-soon-000", "2026-03-02T00:00:00"}}, {Json::parse(R"({"id":"r1","name":"R1"})")});
    Computer b(folder.path(), "machine-b");
    b.local("gone-soon-000", "2026-03-01T00:00:00");
    // Starts as a valid array and goes wrong after it: a reader that stopped at the closing
    // bracket would wrongly accept this text.
    ASSERT_TRUE(store_setting(b.db(), "themes", R"([{"id":"mine","name":"M"}] and more)").has_value());
    auto result = b.sync();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, THEMES_UNREADABLE);
    // The unreadable text stays byte for byte, so whatever can still be recovered from it is not
    // lost.
    EXPECT_EQ(b.setting("themes"), R"([{"id":"mine","name":"M"}] and more)");
    EXPECT_EQ(b.title_of("arrives-0000"), "<none>");
    EXPECT_EQ(b.title_of("gone-soon-000"), "local");
    EXPECT_FALSE(std::filesystem::exists(member_file_path(folder.path(), *b.machine)));
    EXPECT_FALSE(b.setting("household_last_sync"));
    EXPECT_FALSE(b.setting("household_members"));

    // Also with nothing to merge: no member file is written without the themes.
    std::filesystem::remove(folder.path() / "kelvor-bbbbbbbbbbbb.json");
    auto alone = b.sync();
    ASSERT_FALSE(alone.has_value());
    EXPECT_EQ(alone.error().text, THEMES_UNREADABLE);
    EXPECT_FALSE(std::filesystem::exists(member_file_path(folder.path(), *b.machine)));
}

// One computer's oversized theme list must not cost the others their themes: the store reads back at
// most THEMES_MAX_BYTES, and a list past it used to read as empty at the next merge.
TEST_F(HouseholdSync, ThemesTheStoreCannotHoldNeverArrive) {
    // Covers the two ways to pass the limit: one remote list too big by itself, which refuses the
    // whole file, and a merged list too big in total, which leaves out just the theme that does
    // not fit.
    Computer a(folder.path(), "machine-a");
    const std::string local = R"([{"id":"t1","name":"Foot"},{"id":"t2","name":"Piano"}])";
    ASSERT_TRUE(store_setting(a.db(), "themes", local).has_value());

    // A file whose theme list alone is past the store's limit (the file itself is well under its own).
    Json huge = {{"id", "huge"}, {"name", std::string(THEMES_MAX_BYTES, 'x')}};
    write_remote(folder.path(), "kelvor-bbbbbbbbbbbb.json", {item("with-huge-00", "2026-03-02T00:00:00")}, {}, {huge},
                 "grenier");
    auto refused = a.sync();
    ASSERT_TRUE(refused.has_value()) << refused.error().text;
    EXPECT_TRUE(refused->members.empty()) << "the file is refused whole, like any unreadable one";
    EXPECT_EQ(a.title_of("with-huge-00"), "<none>");
    // Refusing the file must also leave the stored text exactly as it was.
    EXPECT_EQ(a.setting("themes"), local);

    // Two lists that each fit but not together: the newcomer is skipped, the local themes stay.
    Json half = {{"id", "half"}, {"name", std::string(THEMES_MAX_BYTES / 2, 'y')}};
    // Each name takes half the limit, so the two names already fill it and the keys and brackets
    // push the pair over. Either list alone still fits.
    Json big_local = Json::array({Json{{"id", "t1"}, {"name", std::string(THEMES_MAX_BYTES / 2, 'z')}}});
    ASSERT_TRUE(store_setting(a.db(), "themes", write_sorted_compact(big_local)).has_value());
    write_remote(folder.path(), "kelvor-bbbbbbbbbbbb.json", {item("with-half-00", "2026-03-02T00:00:00")}, {},
                 {half, Json::parse(R"({"id":"small","name":"S"})")}, "grenier");
    auto merged = a.sync();
    ASSERT_TRUE(merged.has_value()) << merged.error().text;
    EXPECT_EQ(merged->members, std::vector<std::string>{"grenier"});
    // A theme that is left out does not hold back the deadlines of the same file.
    EXPECT_EQ(a.title_of("with-half-00"), "remote");
    auto themes = read_themes(a.db());
    ASSERT_TRUE(themes.has_value()) << themes.error();
    ASSERT_EQ(themes->size(), 2u);
    EXPECT_EQ((*themes)[0], big_local[0]);
    // "small" comes after the theme that did not fit and is still taken: skipping one does not end
    // the merge of the rest.
    EXPECT_EQ((*themes)[1]["id"], "small");
}

// Two computers stamping one deadline with the same second end up with the same version, and an edit
// and a deletion of the same second end up deleted on both, however often they sync.
TEST_F(HouseholdSync, TiesOfTheSameSecondSettleTheSameWayOnBothComputers) {
    // Both computers hold conflicting data before either has synced, and the outcome must not
    // depend on which one goes first.
    Computer a(folder.path(), "machine-a", "salon");
    Computer b(folder.path(), "machine-b", "bureau");
    const std::string second = "2026-03-04T09:30:00";
    a.local("edited-both-0", second, "Assurance auto (salon)");
    b.local("edited-both-0", second, "Assurance auto (bureau)");
    a.local("edit-delete-0", second, "edited on a");  // b deleted it in that very second
    const std::string deleted = "INSERT INTO tombstones (uid, deleted_at) VALUES ('edit-delete-0', '" + second + "')";
    ASSERT_TRUE(exec_batch(b.db(), deleted.c_str()).has_value());

    // One round is not enough. In the first, a finds no file from b and publishes its edit; b then
    // takes the "(salon)" version, keeps its deletion and writes both out. In the second, a reads
    // b's file for the first time and deletes its copy.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(a.sync().has_value());
        ASSERT_TRUE(b.sync().has_value());
    }
    // The version whose written form is greater byte for byte: "(salon)" after "(bureau)".
    EXPECT_EQ(a.title_of("edited-both-0"), "Assurance auto (salon)");
    EXPECT_EQ(b.title_of("edited-both-0"), "Assurance auto (salon)");
    EXPECT_EQ(a.title_of("edit-delete-0"), "<none>");
    EXPECT_EQ(b.title_of("edit-delete-0"), "<none>");
    for (Computer* c : {&a, &b}) {
        EXPECT_EQ(c->count("SELECT COUNT(*) FROM tombstones WHERE uid = 'edit-delete-0' AND deleted_at = '" + second + "'"), 1);
    }
    // Both files now carry the same deadlines and tombstones, and a further round changes nothing.
    ASSERT_TRUE(a.sync().has_value());
    ASSERT_TRUE(b.sync().has_value());
    auto mine = parse_member_file(slurp(member_file_path(folder.path(), *a.machine)));
    auto theirs = parse_member_file(slurp(member_file_path(folder.path(), *b.machine)));
    ASSERT_TRUE(mine && theirs);
    // Compares the lists in order, so both computers must also write their entries in the same
    // sequence.
    EXPECT_EQ(mine->deadlines, theirs->deadlines);
    EXPECT_EQ(mine->tombstones, theirs->tombstones);
    auto again = a.sync();
    ASSERT_TRUE(again.has_value());
    // Once settled, a sync must report no change, or two computers could keep waking each other
    // without end.
    EXPECT_FALSE(again->changed());
}

TEST_F(HouseholdSync, MembersKeepFileOrderAndDuplicates) {
    Computer a(folder.path(), "machine-a");
    write_remote(folder.path(), "kelvor-cccccccccccc.json", {}, {}, {}, "cuisine");
    write_remote(folder.path(), "kelvor-bbbbbbbbbbbb.json", {}, {}, {}, "cuisine");
    // The file name is right but the app field is not, so neither its item nor its device name may
    // show up.
    write_remote(folder.path(), "kelvor-dddddddddddd.json", {item("other-app-01", "2026-03-05T00:00:00")}, {}, {},
                 "ailleurs", "autre-chose");
    // Copies that sync tools and failed writes leave behind are never read.
    write_remote(folder.path(), "kelvor-eeeeeeeeeeee (conflict).json", {}, {}, {}, "conflict copy");
    write_remote(folder.path(), "kelvor-ffffffffffff.json.tmp", {}, {}, {}, "leftover");
    write_remote(folder.path(), ".kelvor-test", {}, {}, {}, "probe");
    auto result = a.sync();
    ASSERT_TRUE(result.has_value());
    // The list has one entry for each file read. Two computers with the same name appear twice and
    // are not folded into one.
    EXPECT_EQ(result->members, (std::vector<std::string>{"cuisine", "cuisine"}));
    EXPECT_EQ(a.title_of("other-app-01"), "<none>");
    EXPECT_EQ(a.setting("household_members"), R"(["cuisine","cuisine"])");
}

// Each rewrite would make the folder's sync tool send the file again, so a sync without news has
// to leave it alone. Moving the clock by a day makes an unwanted rewrite visible through the
// export time.
TEST_F(HouseholdSync, WritesOnlyWhenTheContentChangedOrTheFileIsGone) {
    Computer a(folder.path(), "machine-a");
    ASSERT_TRUE(a.sync().has_value());
    const auto own = member_file_path(folder.path(), *a.machine);
    const std::string first = slurp(own);
    set_fixed_clock(LocalTime{std::chrono::year{2026} / 3 / 6, 11, 0, 0});
    ASSERT_TRUE(a.sync().has_value());
    EXPECT_EQ(slurp(own), first);  // same content: not rewritten, "exportedAt" unchanged
    EXPECT_EQ(a.setting("household_last_sync"), "2026-03-06T11:00:00");
    // The content is still the same here, so comparing it with the last written state is not
    // enough: the sync must also notice that the file is missing.
    std::filesystem::remove(own);
    ASSERT_TRUE(a.sync().has_value());
    EXPECT_NE(slurp(own).find("2026-03-06T11:00:00"), std::string::npos);
    a.local("new-one-0000", "2026-03-06T11:00:00");
    ASSERT_TRUE(a.sync().has_value());
    EXPECT_NE(slurp(own).find("new-one-0000"), std::string::npos);
}

TEST_F(HouseholdSync, AMergeErrorRollsEverythingBack) {
    Computer a(folder.path(), "machine-a");
    a.local("gone-soon-000", "2026-03-01T00:00:00");
    // The trigger makes the first insert of the merge fail. It has to be created after a.local,
    // which inserts into the same table. Its message comes back unchanged as the text of the
    // failure.
    ASSERT_TRUE(exec_batch(a.db(), "CREATE TRIGGER refuse BEFORE INSERT ON deadlines BEGIN SELECT RAISE(ABORT, 'refusé'); END")
                    .has_value());
    write_remote(folder.path(), "kelvor-bbbbbbbbbbbb.json", {item("arrives-0000", "2026-03-02T00:00:00")},
                 {{"gone-soon-000", "2026-03-02T00:00:00"}});
    auto result = a.sync();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, "refusé");
    EXPECT_EQ(a.title_of("gone-soon-000"), "local");  // the deletion before the failure is undone
    EXPECT_FALSE(a.setting("household_last_sync"));
    // A merge that was undone must not be published: the own file is written after a successful
    // merge.
    EXPECT_FALSE(std::filesystem::exists(member_file_path(folder.path(), *a.machine)));
    // The connection is usable again: the next sync starts its own transaction.
    ASSERT_TRUE(exec_batch(a.db(), "DROP TRIGGER refuse").has_value());
    EXPECT_TRUE(a.sync().has_value());
}

// A write that fails after the merge committed still tells the interface and the reminders.
TEST_F(HouseholdSync, AFailedWriteStillAnnouncesWhatArrived) {
    Computer a(folder.path(), "machine-a");
    write_remote(folder.path(), "kelvor-bbbbbbbbbbbb.json", {item("arrives-0000", "2026-03-02T00:00:00")});
    const auto own = member_file_path(folder.path(), *a.machine);
    // A folder at the temporary name keeps the file from being opened there, and the entry inside
    // it keeps a plain remove from clearing the way.
    std::filesystem::create_directory(member_temp_path(own));  // the temporary name is taken by a folder
    std::filesystem::create_directory(member_temp_path(own) / "inside");
    // Goes through the app and not through sync(), because the announcements are part of what is
    // tested. The merge is already committed when the write fails, so the new row stays.
    household_tick(a.app.app);
    EXPECT_EQ(a.title_of("arrives-0000"), "remote");
    std::vector<std::string> names;
    for (const auto& [name, payload] : a.app.events->emitted) {
        names.push_back(name);
        if (name == "data-changed") {
            EXPECT_EQ(to_text(payload), R"({"added":1,"updated":0,"deleted":0,"members":["remote"]})");
        }
    }
    // The order counts too: the interface hears of the new data first, then of the alerts that
    // follow from it.
    EXPECT_EQ(names, (std::vector<std::string>{"data-changed", "alerts-updated"}));
    // The hash stays unset after a failed write, so the unwritten content is not taken for already
    // published. The next sync tries again, and here it fails again.
    EXPECT_FALSE(a.setting("household_hash"));

    auto again = a.sync();
    ASSERT_FALSE(again.has_value());
    // rfind with position 0 tests for a prefix: the opening of the message is fixed, the rest is
    // left open.
    EXPECT_EQ(again.error().text.rfind("Écriture impossible dans le dossier du foyer : ", 0), 0u) << again.error().text;
}

TEST_F(HouseholdSync, ChoosingAndLeavingTheFolder) {
    Computer a(folder.path(), "machine-a", "bureau");
    EXPECT_EQ(set_household_folder(a.db(), *a.machine, (folder.path() / "nope").string()).error(), FOLDER_NOT_FOUND);
    // /proc exists but accepts no new files, even from root, so the result does not depend on who
    // runs the tests.
    EXPECT_EQ(set_household_folder(a.db(), *a.machine, "/proc").error(), FOLDER_NOT_WRITABLE);
    // Neither refused choice may replace the folder chosen before.
    EXPECT_EQ(a.setting("household_dir"), folder.path().string());

    // A link planted at the probe's name is replaced, never written through.
    TempDir outside;
    std::ofstream(outside / "victim") << "untouched";
    std::filesystem::create_symlink(outside / "victim", folder / PROBE_FILE);
    ASSERT_TRUE(set_household_folder(a.db(), *a.machine, folder.path().string()).has_value());
    EXPECT_EQ(slurp(outside / "victim"), "untouched");
    // symlink_status looks at the name itself and does not follow it, so a link left behind would
    // be noticed wherever it led.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / PROBE_FILE)));

    ASSERT_TRUE(a.sync().has_value());
    auto status = read_household_status(a.db(), *a.machine);
    // The path is pasted into the expected JSON as it is, which holds as long as the temporary
    // folder's name needs no escaping.
    EXPECT_EQ(serialize_household_status(status),
              R"({"folder":")" + folder.path().string() + R"(","deviceName":"bureau","members":[],"lastSync":"2026-03-05T10:00:00"})");
    // Passing no folder means leaving: the own member file is removed from the shared folder and
    // the stored sync time is cleared, so the others stop seeing this computer as a member.
    ASSERT_TRUE(set_household_folder(a.db(), *a.machine, std::nullopt).has_value());
    EXPECT_FALSE(std::filesystem::exists(member_file_path(folder.path(), *a.machine)));
    EXPECT_EQ(serialize_household_status(read_household_status(a.db(), *a.machine)),
              R"({"folder":null,"deviceName":"bureau","members":[],"lastSync":null})");
    // With no folder set, a sync succeeds and does nothing, as it does with a missing one.
    EXPECT_EQ(*a.sync(), SyncResult{});
}

// Uses a bare app instead of a Computer, because Computer stores a folder at once and this test
// needs to see that none gets stored.
TEST_F(HouseholdSync, CancellingThePickerChangesNothing) {
    testing::FakeApp app;
    // Stands in for the system dialog; an empty answer means that the user closed it without
    // choosing.
    struct Cancel final : FolderPickerPort {
        std::optional<std::filesystem::path> pick_folder(const std::string&) override { return std::nullopt; }
    };
    app.app.ports.folder_picker = std::make_shared<Cancel>();
    app.app.ports.machine = std::make_shared<LinuxMachine>("m", "h");
    CommandTable table;
    register_household_commands(table);
    // Looks the command up by name in the registered table and runs it from there, so the
    // registration is tested along with the command.
    auto choose = std::find_if(table.begin(), table.end(), [](const auto& c) { return c.name == "household_choose"; });
    ASSERT_NE(choose, table.end());
    auto reply = run_command(app.app, *choose, Json::object());
    ASSERT_FALSE(reply.has_value());
    // Cancelling comes back as an error with its own text, so the caller can tell it from a
    // successful choice. No refresh may have been started by then, and no folder stored.
    EXPECT_EQ(reply.error(), CANCELLED);
    EXPECT_EQ(app.app.refreshes_started.load(), 0);
    EXPECT_FALSE(read_setting(app.db(), "household_dir"));
}

}  // namespace
}  // namespace kelvor
