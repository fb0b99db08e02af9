// The JSON backup: its exact text, the strict reader, and the import that writes all or nothing.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "db/attachments.h"
#include "db/backup.h"
#include "lib/files.h"
#include "support/headless_run.h"
#include "test_store_fixture.h"

using namespace kelvor;
using namespace kelvor::testing;

namespace {

// A file that can't be opened gives an empty string, not an error, so a missing file shows up as a
// failed comparison. Binary mode keeps the bytes as written.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Adds the backup commands to the store fixture and points the downloads folder into the test's
// own directory, so exports stay there. The text builders are static and public because the
// parameter list of BackupReading calls them from outside the class, before any fixture exists.
class Backup : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        register_backup_commands(commands_);
        app_.paths.downloads = dir_ / "Downloads";
    }

    std::string export_text() {
        auto result = run("export_backup");
        // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that
        // returns a value. The message is evaluated only on failure, when there is an error to
        // read.
        EXPECT_TRUE(result.reply.has_value()) << result.reply.error();
        if (!result.reply) return "";
        return read_file(result.reply->get<std::string>());
    }

    // Every deadline as the interface sees it, without what an import renews.
    Json comparable_deadlines() {
        // The list keeps the order of list_all_deadlines, so comparing two results also compares
        // order. Photo and documents are loaded separately and added, which makes the comparison
        // cover the stored contents and not only the fields. completedAt is dropped with the ids
        // because an import sets it anew.
        auto all = list_all_deadlines(db());
        Json list = Json::array();
        for (const auto& d : *all) {
            Json j = deadline_json(d);
            for (const char* renewed : {"id", "uid", "createdAt", "updatedAt", "completedAt"}) j.erase(renewed);
            auto photo = load_photo(db(), d.id);
            // Two layers: the outer one is the outcome of the query, the inner one is empty when
            // the deadline has no photo, which becomes null here.
            j["photo"] = *photo ? Json(**photo) : Json(nullptr);
            Json documents = Json::array();
            auto listed = query_attachments(db(), d.id);
            for (const auto& a : *listed) {
                auto stored = load_attachment(db(), a.id);
                // In an array this adds a pair [name, data URL], with the URL built again from the
                // stored type and bytes.
                documents.push_back({stored->name, write_data_url(stored->mime, stored->data)});
            }
            j["documents"] = documents;
            list.push_back(j);
        }
        return list;
    }

public:
    // extra goes in just before the closing brace and must begin with a comma, as in ,"amount":12.
    static std::string deadline_text(const std::string& extra = "") {
        return R"({"kind":"passport","title":"Passeport","category":"identity","dueDate":"2025-06-01",)"
               R"("reminders":[7],"status":"active")" +
               extra + "}";
    }
    // deadlines is a comma-separated list and may be empty. head is placed ahead of the
    // "deadlines" key, so it must end with a comma when it isn't empty.
    static std::string backup_of(const std::string& deadlines, const std::string& head = "") {
        return R"({"app":"kelvor","version":1,"exportedAt":"2025-03-10T10:00:00",)" + head + R"("deadlines":[)" +
               deadlines + "]}";
    }
};

TEST_F(Backup, ExportWritesTheExactPrettyText) {
    // The title mixes the characters that JSON treats differently: the quote, the tab and the
    // control character U+0001 must come out escaped, while the accented letter stays as plain
    // UTF-8. The whole amount 12 must be written as 12.0.
    int64_t id = create({{"title", "Car \"A\"\t\u00e9\u0001"},
                         {"dueTime", "09:30"},
                         {"amount", 12},
                         {"photo", "data:image/png;base64,Zm8="},
                         {"checklist", Json::array({Json{{"text", "Appeler"}, {"done", true}}})}});
    ASSERT_TRUE(insert_attachment(db(), id, "scan.pdf", "data:application/pdf;base64,JVBERg==").has_value());
    // An empty reminder list isn't kept as such: the expected text shows 7, 1 and 0 for this
    // deadline.
    create({{"title", "Done one"}, {"dueDate", "2025-01-01"}, {"reminders", Json::array()}, {"amount", 13.99}});
    exec("UPDATE deadlines SET status = 'done' WHERE title = 'Done one'");

    const std::string expected = R"({
  "app": "kelvor",
  "version": 1,
  "exportedAt": "2025-03-10T10:00:00",
  "deadlines": [
    {
      "dueTime": "09:30",
      "checklist": [
        {
          "text": "Appeler",
          "done": true
        }
      ],
      "attachments": [
        {
          "name": "scan.pdf",
          "data": "data:application/pdf;base64,JVBERg=="
        }
      ],
      "kind": "passport",
      "title": "Car \"A\"\t)" "\u00e9" R"(\u0001",
      "category": "identity",
      "dueDate": "2025-06-01",
      "startDate": null,
      "recurrenceMonths": null,
      "reminders": [
        30,
        7
      ],
      "hint": null,
      "notes": null,
      "amount": 12.0,
      "photo": "data:image/png;base64,Zm8=",
      "status": "active",
      "endDate": null,
      "theme": null,
      "repeatWeeks": null
    },
    {
      "dueTime": null,
      "checklist": [],
      "attachments": [],
      "kind": "passport",
      "title": "Done one",
      "category": "identity",
      "dueDate": "2025-01-01",
      "startDate": null,
      "recurrenceMonths": null,
      "reminders": [
        7,
        1,
        0
      ],
      "hint": null,
      "notes": null,
      "amount": 13.99,
      "photo": null,
      "status": "done",
      "endDate": null,
      "theme": null,
      "repeatWeeks": null
    }
  ]
})";
    std::string text = export_text();
    EXPECT_EQ(text, expected);
    // The same layout as a standard two-space pretty printer would give.
    EXPECT_EQ(Json::parse(text).dump(2), text);
}

TEST_F(Backup, EmptyStoreExportsAnEmptyListAndImportsZero) {
    std::string text = export_text();
    EXPECT_EQ(text, "{\n  \"app\": \"kelvor\",\n  \"version\": 1,\n  \"exportedAt\": \"2025-03-10T10:00:00\",\n"
                    "  \"deadlines\": []\n}");
    auto result = run("import_backup", {{"json", text}});
    EXPECT_EQ(result.reply.value(), 0);
    // A valid backup with no deadlines is a success that counts 0, and it still asks for a
    // refresh.
    EXPECT_TRUE(result.refresh);
}

TEST_F(Backup, SameDayExportReplacesTheFileAtomicallyAndMayBeOpened) {
    auto first = run("export_backup").reply.value().get<std::string>();
    EXPECT_EQ(std::filesystem::path(first), dir_ / "Downloads" / "Kelvor-sauvegarde-2025-03-10.json");
    create();
    auto second = run("export_backup").reply.value().get<std::string>();
    // The name holds only the date, so a second export on the same day lands on the same path. The
    // search for "Passeport" below proves that the content was replaced, as that deadline was
    // created between the two exports.
    EXPECT_EQ(first, second);
    EXPECT_NE(read_file(second).find("Passeport"), std::string::npos);
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_ / "Downloads")) ++files;
    EXPECT_EQ(files, 1);  // no temporary file left behind
    EXPECT_TRUE(is_exported_file(second));
}

// The backup holds what the database holds: readable by this user only, whatever the file was before.
TEST_F(Backup, ExportIsReadableByThisUserOnly) {
    create();
    std::filesystem::create_directories(dir_ / "Downloads");
    const auto path = dir_ / "Downloads" / "Kelvor-sauvegarde-2025-03-10.json";
    std::ofstream(path) << "an older backup, readable by all";
    // Set explicitly so that the umask has no say in the starting mode. Writing into the existing
    // file would keep 0644, so the test fails if the export reuses it without changing its mode.
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    ASSERT_EQ(run("export_backup").reply.value(), path.string());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, 0600 being read and write for
    // the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(read_file(path).find("Passeport"), std::string::npos);
}

// An export killed half-way leaves its temporary file: hidden, named after the backup, and removed by
// the next export. Files that are not such leftovers of this user stay, whatever their names.
TEST_F(Backup, LeftoversOfAKilledExportGoAtTheNextExportAndNothingElse) {
    const auto downloads = dir_ / "Downloads";
    std::filesystem::create_directories(downloads);
    // The temporary path follows from the backup's path alone. One of the leftovers below has
    // exactly the name that today's export needs, so the export must also cope with a file already
    // lying there.
    EXPECT_EQ(backup_temp_path(downloads / "Kelvor-sauvegarde-2025-03-10.json"),
              downloads / ".Kelvor-sauvegarde-2025-03-10.json.tmp");
    TempDir outside;
    std::ofstream(outside / "target") << "outside";
    // Two forms of name count as leftovers: the hidden one ending in .json.tmp, and the backup's
    // name followed by .tmp- and a run of hexadecimal digits.
    const std::vector<std::string> ours = {".Kelvor-sauvegarde-2025-03-01.json.tmp", ".Kelvor-sauvegarde-2025-03-10.json.tmp",
                                           "Kelvor-sauvegarde-2025-02-01.json.tmp-0123456789ab"};
    // Each name misses by one trait: a finished backup, a month in place of the date, an added
    // ending, an unrelated file, a suffix that isn't hexadecimal, and the right suffix on a
    // different export.
    const std::vector<std::string> theirs = {"Kelvor-sauvegarde-2025-03-01.json", ".Kelvor-sauvegarde-mars.json.tmp",
                                             ".Kelvor-sauvegarde-2025-03-01.json.tmp.keep", "photo.jpg.tmp",
                                             "Kelvor-sauvegarde-2025-02-01.json.tmp-notours",
                                             "Kelvor-agenda.ics.tmp-0123456789ab"};
    for (const auto& name : ours) std::ofstream(downloads / name) << "partial copy";
    for (const auto& name : theirs) std::ofstream(downloads / name) << "someone's file";
    // A link and a folder with a leftover's name are not leftovers.
    std::filesystem::create_symlink(outside / "target", downloads / ".Kelvor-sauvegarde-2025-03-02.json.tmp");
    std::filesystem::create_directory(downloads / ".Kelvor-sauvegarde-2025-03-03.json.tmp");
    // Nor is another user's file (only root can make one here).
    const bool can_chown = ::geteuid() == 0;
    if (can_chown) {
        std::ofstream(downloads / ".Kelvor-sauvegarde-2025-03-04.json.tmp") << "another user's";
        ASSERT_EQ(::chown((downloads / ".Kelvor-sauvegarde-2025-03-04.json.tmp").c_str(), 65534, 65534), 0);
    }

    create();
    auto path = run("export_backup").reply;
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_NE(read_file(path->get<std::string>()).find("Passeport"), std::string::npos);
    for (const auto& name : ours) EXPECT_FALSE(std::filesystem::exists(downloads / name)) << name;
    for (const auto& name : theirs) EXPECT_EQ(read_file(downloads / name), "someone's file") << name;
    EXPECT_TRUE(std::filesystem::is_symlink(downloads / ".Kelvor-sauvegarde-2025-03-02.json.tmp"));
    // The link must survive, and its target must be untouched as well: nothing was written or
    // deleted through it.
    EXPECT_EQ(read_file(outside / "target"), "outside");
    EXPECT_TRUE(std::filesystem::is_directory(downloads / ".Kelvor-sauvegarde-2025-03-03.json.tmp"));
    if (can_chown) EXPECT_TRUE(std::filesystem::exists(downloads / ".Kelvor-sauvegarde-2025-03-04.json.tmp"));
}

TEST_F(Backup, AFailedWriteKeepsTheEarlierBackupOfTheDay) {
    create();
    auto path = run("export_backup").reply.value().get<std::string>();
    std::string before = read_file(path);
    // The long note makes the next export over 4096 bytes larger than the first, well beyond the
    // limit of 100 extra bytes set below, so the write must break off part-way.
    create({{"title", "Second", }, {"notes", std::string(4096, 'n')}});
    // A file size limit below the new text stands in for a full disk.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Going over the limit raises SIGXFSZ, which by default ends the process. Once it is ignored,
    // the write fails with an error that the export can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. An ordinary process can't raise its hard limit again, so
    // lowering that one would hamper every later test.
    small.rlim_cur = before.size() + 100;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto failed = run("export_backup");
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and signal handler are restored before the first assertion, because a failing ASSERT
    // returns at once and would leave them changed.
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(failed.reply.has_value());
    EXPECT_EQ(read_file(path), before);
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_ / "Downloads")) ++files;
    // One file means that the failed export also cleared away its own temporary file.
    EXPECT_EQ(files, 1);
}

TEST_F(Backup, RoundTripGivesBackEveryFieldAsNewDeadlines) {
    int64_t a = create({{"kind", "insurance"},
                        {"title", "Assurance \u00ab auto \u00bb"},
                        {"category", "vehicle"},
                        {"dueDate", "2025-05-31"},
                        {"dueTime", "08:15"},
                        {"startDate", "2024-05-31"},
                        {"recurrenceMonths", 12},
                        {"hint", "Contrat 42"},
                        {"notes", "ligne 1\nligne 2"},
                        {"amount", 684.5},
                        {"photo", "data:image/jpeg;base64,/9j/4A=="},
                        {"checklist", Json::array({Json{{"text", "Comparer"}, {"done", false}},
                                                   Json{{"text", "Signer"}, {"done", true}}})}});
    ASSERT_TRUE(insert_attachment(db(), a, "contrat.pdf", "data:application/pdf;base64,JVBERg==").has_value());
    ASSERT_TRUE(insert_attachment(db(), a, "note.txt", "data:text/plain;base64,aGk=").has_value());
    int64_t done = create({{"title", "Vaccin"}, {"dueDate", "2025-02-01"}});
    // The completion time is set well before the import, so that the check further down can tell a
    // renewed time from a kept one.
    exec(fmt::format("UPDATE deadlines SET status = 'done', completed_at = '2025-02-01T09:00:00' WHERE id = {}", done));
    create({{"kind", "event"}, {"title", "Stage"}, {"category", "family"}, {"dueDate", "2025-07-07"},
            {"endDate", "2025-07-11"}, {"theme", "t1"}, {"repeatWeeks", 2}});

    Json before = comparable_deadlines();
    // All old uids in one string, so that a single query can look for each new uid inside it after
    // the import.
    std::string uids_before = scalar("SELECT group_concat(uid) FROM deadlines");
    std::string text = export_text();
    exec("DELETE FROM deadlines; DELETE FROM attachments;");
    // A later clock separates the import from the export: whatever the import stamps reads 2
    // April, while the text itself still says 10 March.
    set_fixed_clock(at(2025, 4, 2, 11, 0, 0));

    auto result = run("import_backup", {{"json", text}});
    ASSERT_TRUE(result.reply.has_value()) << result.reply.error();
    EXPECT_EQ(result.reply.value(), 3);
    EXPECT_TRUE(result.refresh);
    EXPECT_EQ(comparable_deadlines(), before);
    // The three exported rows had ids 1 to 3. They were deleted, and yet none of those ids is
    // given out again.
    EXPECT_EQ(count("SELECT COUNT(*) FROM deadlines WHERE id <= 3"), 0);  // new ids
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM deadlines WHERE instr('{}', uid) > 0", uids_before)), 0);
    EXPECT_EQ(scalar("SELECT completed_at FROM deadlines WHERE title = 'Vaccin'"), "2025-04-02T11:00:00");
    EXPECT_EQ(scalar("SELECT MIN(created_at) FROM deadlines"), "2025-04-02T11:00:00");

    // Importing again adds everything a second time.
    EXPECT_EQ(run("import_backup", {{"json", text}}).reply.value(), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM deadlines"), 6);
}

struct ReadCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string text;
    std::string error;  // empty: read and imported
};

class BackupReading : public Backup, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(BackupReading, AcceptsOrRefusesTheWholeText) {
    const auto& c = GetParam();
    auto result = run("import_backup", {{"json", c.text}});
    if (c.error.empty()) {
        ASSERT_TRUE(result.reply.has_value()) << result.reply.error();
        // The reply is compared with the rows really stored, so a case without deadlines passes
        // with 0 on both sides.
        EXPECT_EQ(count("SELECT COUNT(*) FROM deadlines"), result.reply->get<int64_t>());
    } else {
        ASSERT_FALSE(result.reply.has_value());
        EXPECT_EQ(result.reply.error(), c.error);
        // One bad field refuses the whole text: no row is written and no refresh is asked for.
        EXPECT_EQ(count("SELECT COUNT(*) FROM deadlines"), 0);
        EXPECT_FALSE(result.refresh);
    }
}

// deep(2) gives [[]]. The 100000 levels used below are valid JSON in themselves, but could exhaust
// the stack of a recursive reader, so a refusal is expected instead of a crash.
std::string deep(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The cases mark the borders of the strict reader. Unknown keys and any key order pass, but a
// repeated title does not. Whole-number fields refuse 12.0 and 1e1 although their values are
// whole, while amount accepts a plain 12. A checklist may be left out but not be null. 4294967296
// is one more than 32 unsigned bits can hold, so it isn't taken for a newer version. A wrong app
// name outweighs a newer version: "Kelvor" with version 2 is no backup at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackupReading,
    ::testing::Values(
        ReadCase{"plain", Backup::backup_of(Backup::deadline_text()), ""},
        ReadCase{"other_key_order_and_extra_keys",
                 R"({"deadlines":[{"uid":"x","id":9,"status":"active","reminders":[1],"dueDate":"2025-06-01",)"
                 R"("category":"home","title":"T","kind":"other","extra":{"a":[1,2]}}],"exportedAt":"","version":1,"app":"kelvor","more":null})",
                 ""},
        ReadCase{"white_space_around", "  \n" + Backup::backup_of("") + "\n\t", ""},
        ReadCase{"amount_integer", Backup::backup_of(Backup::deadline_text(R"(,"amount":12)")), ""},
        ReadCase{"step_without_done", Backup::backup_of(Backup::deadline_text(R"(,"checklist":[{"text":"a","x":1}])")), ""},
        ReadCase{"capital_app", R"({"app":"Kelvor","version":1,"exportedAt":"","deadlines":[]})", NOT_A_BACKUP},
        ReadCase{"text_after_brace", Backup::backup_of("") + " {}", NOT_A_BACKUP},
        ReadCase{"version_negative", R"({"app":"kelvor","version":-1,"exportedAt":"","deadlines":[]})", NOT_A_BACKUP},
        ReadCase{"version_too_big", R"({"app":"kelvor","version":4294967296,"exportedAt":"","deadlines":[]})", NOT_A_BACKUP},
        ReadCase{"version_fraction", R"({"app":"kelvor","version":1.0,"exportedAt":"","deadlines":[]})", NOT_A_BACKUP},
        ReadCase{"version_newer", R"({"app":"kelvor","version":2,"exportedAt":"","deadlines":[]})", BACKUP_TOO_NEW},
        // A newer version whose fields changed type is still named a newer version's backup.
        ReadCase{"version_newer_fields_changed",
                 R"({"app":"kelvor","version":2,"exportedAt":1773136800,"deadlines":{"list":[{"title":{"fr":"Passeport"},)"
                 R"("reminders":"30,7","status":1}]}})",
                 BACKUP_TOO_NEW},
        ReadCase{"version_newer_deadline_changed",
                 R"({"app":"kelvor","version":3,"exportedAt":"2030-01-01T00:00:00","deadlines":[{"kind":"passport",)"
                 R"("title":["Passeport"],"category":"identity","dueDate":20300601,"reminders":[7],"status":"active"}]})",
                 BACKUP_TOO_NEW},
        ReadCase{"version_newer_other_app", R"({"app":"Kelvor","version":2,"exportedAt":1,"deadlines":{}})", NOT_A_BACKUP},
        ReadCase{"missing_exported_at", R"({"app":"kelvor","version":1,"deadlines":[]})", NOT_A_BACKUP},
        ReadCase{"recurrence_fraction", Backup::backup_of(Backup::deadline_text(R"(,"recurrenceMonths":12.0)")), NOT_A_BACKUP},
        ReadCase{"repeat_exponent", Backup::backup_of(Backup::deadline_text(R"(,"repeatWeeks":1e1)")), NOT_A_BACKUP},
        ReadCase{"amount_as_text", Backup::backup_of(Backup::deadline_text(R"(,"amount":"12")")), NOT_A_BACKUP},
        ReadCase{"null_checklist", Backup::backup_of(Backup::deadline_text(R"(,"checklist":null)")), NOT_A_BACKUP},
        ReadCase{"null_attachments", Backup::backup_of(Backup::deadline_text(R"(,"attachments":null)")), NOT_A_BACKUP},
        ReadCase{"null_title",
                 Backup::backup_of(R"({"kind":"a","title":null,"category":"c","dueDate":"2025-01-01","reminders":[],"status":"active"})"),
                 NOT_A_BACKUP},
        ReadCase{"missing_status",
                 Backup::backup_of(R"({"kind":"a","title":"t","category":"c","dueDate":"2025-01-01","reminders":[]})"),
                 NOT_A_BACKUP},
        ReadCase{"duplicate_title", Backup::backup_of(Backup::deadline_text(R"(,"title":"Again")")), NOT_A_BACKUP},
        ReadCase{"step_without_text", Backup::backup_of(Backup::deadline_text(R"(,"checklist":[{"done":true}])")), NOT_A_BACKUP},
        ReadCase{"attachment_without_data", Backup::backup_of(Backup::deadline_text(R"(,"attachments":[{"name":"a"}])")), NOT_A_BACKUP},
        ReadCase{"deep_nesting", Backup::backup_of("", R"("x":)" + deep(100000) + ","), NOT_A_BACKUP},
        ReadCase{"top_level_array", "[]", NOT_A_BACKUP}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Backup, StatusDoneOnlyWhenWrittenExactly) {
    auto with_status = [](const char* status) {
        return std::string(R"({"kind":"k","title":"T","category":"c","dueDate":"2025-06-01","reminders":[7],"status":")") +
               status + "\"}";
    };
    std::string text = Backup::backup_of(with_status("done") + "," + with_status("Done") + "," + with_status("archived"));
    ASSERT_EQ(run("import_backup", {{"json", text}}).reply.value(), 3);
    // Only the exact word "done" counts. "Done" and "archived" are imported as active with no
    // completion time, while the finished one gets the time of the import, as its text carries
    // none.
    EXPECT_EQ(scalar("SELECT group_concat(status || ':' || IFNULL(completed_at, '-'), ' ') FROM deadlines ORDER BY id"),
              "done:2025-03-10T10:00:00 active:- active:-");
}

TEST_F(Backup, ARefusedDeadlineRollsBackTheWholeImport) {
    std::string docs;
    // i runs from 0 to 20, which makes 21 documents, one above the limit of 20. The comma is put
    // before each document but the first.
    for (int i = 0; i < 21; ++i) docs += std::string(i ? "," : "") + R"({"name":"d)" + std::to_string(i) + R"(","data":"data:text/plain;base64,aGk="})";
    struct Case {
        std::string bad;
        std::string error;
    } cases[] = {
        {R"({"kind":"k","title":"Chaudière","category":"c","dueDate":"2025-06-01","reminders":[7],"status":"active","attachments":[)" + docs + "]}",
         "20 documents maximum par échéance (« Chaudière »)"},
        {R"({"kind":"k","title":"  ","category":"c","dueDate":"2025-06-01","reminders":[7],"status":"active"})",
         "Donnez un nom à cette échéance"},
        {R"({"kind":"k","title":"Photo","category":"c","dueDate":"2025-06-01","reminders":[7],"status":"active","photo":"data:text/html;base64,PGI+"})",
         "Image invalide (« Photo »)"},
        {R"({"kind":"k","title":"Photo","category":"c","dueDate":"2025-06-01","reminders":[7],"status":"active","photo":"data:image/png;base64,***"})",
         "Image invalide (« Photo »)"},
    };
    for (const auto& c : cases) {
        // The bad deadline stands between two good ones, and the first carries a document. By the
        // time the bad one is reached there may already be rows in both tables, and the counts
        // below prove that none remain.
        std::string text = Backup::backup_of(Backup::deadline_text(R"(,"attachments":[{"name":"a","data":"data:text/plain;base64,aGk="}])") +
                                             "," + c.bad + "," + Backup::deadline_text());
        auto result = run("import_backup", {{"json", text}});
        ASSERT_FALSE(result.reply.has_value()) << c.error;
        EXPECT_EQ(result.reply.error(), c.error);
        EXPECT_FALSE(result.refresh);
        EXPECT_EQ(count("SELECT COUNT(*) FROM deadlines"), 0) << c.error;
        EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), 0) << c.error;
    }
    // The database stays usable after the rollback.
    EXPECT_EQ(run("import_backup", {{"json", Backup::backup_of(Backup::deadline_text())}}).reply.value(), 1);
}

TEST_F(Backup, AnOversizedTextIsRefusedBeforeReading) {
    // The note alone has BACKUP_MAX_BYTES characters, so the JSON around it takes the text over
    // the limit. The text is otherwise valid, which leaves its size as the only ground for
    // refusal.
    std::string text = Backup::backup_of(Backup::deadline_text(R"(,"notes":")" + std::string(BACKUP_MAX_BYTES, 'a') + "\""));
    auto result = run("import_backup", {{"json", text}});
    ASSERT_FALSE(result.reply.has_value());
    EXPECT_EQ(result.reply.error(), BACKUP_TOO_LARGE);
    EXPECT_EQ(count("SELECT COUNT(*) FROM deadlines"), 0);
}

TEST_F(Backup, BrokenUtf8InAStoredTextStillExportsReadableJson) {
    create();
    // The bytes are A, FF, B and C3: FF never occurs in UTF-8, and C3 opens a two-byte character
    // that is cut off. The direct update puts them in the database without passing through a save.
    exec("UPDATE deadlines SET notes = CAST(X'41FF42C3' AS TEXT)");
    std::string text = export_text();
    auto parsed = read_json(text);
    ASSERT_TRUE(parsed.has_value());
    // Each broken byte becomes U+FFFD, written EF BF BD. The literal is split before B because B
    // is a hexadecimal digit and would otherwise be read as part of \xBD.
    EXPECT_EQ((*parsed)["deadlines"][0]["notes"], "A\xEF\xBF\xBD" "B\xEF\xBF\xBD");
}

}  // namespace

// Start-up removes what an export killed half-way left in the export folder, and nothing else.
TEST(BackupHeadless, StartUpRemovesTheLeftoversOfAKilledExport) {
    TempDir home;
    const auto downloads = home.path() / "Downloads";
    std::filesystem::create_directories(downloads);
    std::ofstream(downloads / ".Kelvor-sauvegarde-2026-03-04.json.tmp") << "partial copy";
    std::ofstream(downloads / "Kelvor-sauvegarde-2026-03-04.json") << "a finished backup";
    std::ofstream(downloads / ".Kelvor-sauvegarde-2026-03-04.json.tmp.mine") << "someone's file";
    // The command itself exports nothing, so the removal checked below can only come from starting
    // the core.
    auto started = run_headless(home, {R"({"id":1,"cmd":"app_info"})"});
    ASSERT_EQ(started.exit_code, 0) << started.error_output;
    EXPECT_FALSE(std::filesystem::exists(downloads / ".Kelvor-sauvegarde-2026-03-04.json.tmp"));
    EXPECT_EQ(read_file(downloads / "Kelvor-sauvegarde-2026-03-04.json"), "a finished backup");
    EXPECT_EQ(read_file(downloads / ".Kelvor-sauvegarde-2026-03-04.json.tmp.mine"), "someone's file");
}

// The whole road through the headless core: save and attach through commands, export, then restore the
// file into another home.
TEST(BackupHeadless, ExportThenImportIntoAnotherHomeGivesBackEveryDeadline) {
    TempDir first, second;
    // The commands rely on a new home numbering its deadlines from 1: the document goes to
    // deadline 1, and command 4 completes deadline 2. The export comes after all changes, and the
    // snapshot after it shows the same state for the comparison.
    auto exported = run_headless(
        first,
        {
            R"({"id":1,"cmd":"save_deadline","args":{"input":{"kind":"insurance","title":"Assurance","category":"vehicle","dueDate":"2026-06-30","recurrenceMonths":12,"reminders":[30,7],"amount":684,"notes":"n°42","photo":"data:image/png;base64,iVBORw==","checklist":[{"text":"Comparer","done":true}]}}})",
            R"({"id":2,"cmd":"add_attachment","args":{"id":1,"name":"contrat.pdf","data":"data:application/pdf;base64,JVBERi0="}})",
            R"({"id":3,"cmd":"save_deadline","args":{"input":{"kind":"event","title":"Stage","category":"family","dueDate":"2026-07-06","endDate":"2026-07-10","theme":"t","repeatWeeks":2,"reminders":[1]}}})",
            R"({"id":4,"cmd":"complete_deadline","args":{"id":2}})",
            R"({"id":5,"cmd":"export_backup"})",
            R"({"id":6,"cmd":"get_snapshot"})",
        });
    ASSERT_EQ(exported.exit_code, 0) << exported.error_output;
    ASSERT_EQ(exported.reply(5)["ok"], true) << exported.reply(5);
    std::filesystem::path path = exported.reply(5)["value"].get<std::string>();
    EXPECT_EQ(path.filename(), "Kelvor-sauvegarde-2026-03-05.json");
    std::string text = read_file(path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // dump() builds this command because the backup text is full of quotes and line breaks that
    // must be escaped inside a JSON string. The clock is moved to 1 April so that times set by the
    // import differ from those of the first home.
    auto restored = run_headless(second, {Json{{"id", 1}, {"cmd", "import_backup"}, {"args", {{"json", text}}}}.dump(),
                                          R"({"id":2,"cmd":"get_snapshot"})", R"({"id":3,"cmd":"get_photo","args":{"id":1}})",
                                          R"({"id":4,"cmd":"list_attachments","args":{"id":1}})",
                                          R"({"id":5,"cmd":"get_attachment_data","args":{"attachmentId":1}})"},
                                 "KELVOR_NOW=2026-04-01T08:00:00");
    ASSERT_EQ(restored.exit_code, 0) << restored.error_output;
    ASSERT_EQ(restored.reply(1)["value"], 2) << restored.reply(1);
    // Takes the list by value, so before and after keep the uids and completion times that are
    // checked further down. Unlike comparable_deadlines it leaves the ids in: the second home is
    // new as well and must number its deadlines alike.
    auto strip = [](Json list) {
        for (auto& d : list) {
            for (const char* renewed : {"uid", "createdAt", "updatedAt", "completedAt"}) d.erase(renewed);
        }
        return list;
    };
    Json before = exported.reply(6)["value"]["deadlines"];
    Json after = restored.reply(2)["value"]["deadlines"];
    EXPECT_EQ(strip(after), strip(before));
    EXPECT_NE(after[0]["uid"], before[0]["uid"]);
    EXPECT_EQ(after[1]["completedAt"], "2026-04-01T08:00:00");
    // The snapshots don't prove that photo and document contents survived, so these are fetched by
    // id and compared in full with what was first saved.
    EXPECT_EQ(restored.reply(3)["value"], "data:image/png;base64,iVBORw==");
    EXPECT_EQ(restored.reply(4)["value"][0]["name"], "contrat.pdf");
    EXPECT_EQ(restored.reply(5)["value"], "data:application/pdf;base64,JVBERi0=");
}
