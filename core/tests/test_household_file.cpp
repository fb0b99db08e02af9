// The member file: its exact text, the strict reader, the export from the database and its digest.
#include <gtest/gtest.h>

#include "db/settings.h"
#include "household/member_file.h"
#include "lib/clock.h"
#include "support/fake_ports.h"
#include "system/identity.h"

namespace kelvor {
namespace {

// An item with nearly every field set, and a title and hint that need escaping: quotes, a newline,
// a tab, a control byte and a backslash, next to accented letters that must stay as they are. The
// four fields set to nullopt show that an absent value is still written, as null.
Item full_item() {
    Item it;
    it.uid = "0123456789abcdef0123456789abcdef";
    it.kind = "passport";
    it.title = "Passeport de \"Léa\"\n\t\x01";
    it.category = "identity";
    it.due_date = "2026-03-08";
    it.due_time = "09:30";
    it.start_date = "2026-03-01";
    it.recurrence_months = 12;
    it.reminders = {30, 7, 1, 0};
    it.hint = "a\\b";
    it.notes = std::nullopt;
    it.amount = 12.5;
    it.status = "active";
    it.completed_at = std::nullopt;
    it.checklist = {{"Photo", true}, {"Formulaire", false}};
    it.updated_at = "2026-03-05T10:00:00";
    it.end_date = std::nullopt;
    it.theme = "t1";
    it.repeat_weeks = std::nullopt;
    return it;
}

// The opposite of full_item: optional fields and lists are left at their defaults, which the
// writer must turn into null and [] rather than drop the keys.
Item bare_item() {
    Item it;
    it.uid = "ffffffffffffffffffffffffffffffff";
    it.kind = "other";
    it.title = "x";
    it.category = "home";
    it.due_date = "2026-04-01";
    it.status = "done";
    it.updated_at = "2026-03-01T08:00:00";
    return it;
}

// The second theme is a bare number on purpose, since themes are carried as whatever JSON they
// hold. The first has its keys out of alphabetical order, so the expected text shows the sorting.
FileContent sample_file() {
    FileContent content;
    content.app = MEMBER_APP;
    content.version = 1;
    content.device = "0a1b2c3d4e5f";
    content.device_name = "salon";
    content.exported_at = "2026-03-05T10:00:00";
    content.deadlines = {full_item(), bare_item()};
    content.tombstones = {{"aaaaaaaaaaaaaaaa", "2026-03-04T12:00:00"}};
    content.themes = {Json::parse(R"({"name":"Foot","id":"t1","icon":"⚽","color":"#ff0000"})"), Json(7)};
    return content;
}

TEST(MemberFile, WritesTheExactPrettyText) {
    const std::string expected = R"({
  "app": "kelvor-foyer",
  "version": 1,
  "device": "0a1b2c3d4e5f",
  "deviceName": "salon",
  "exportedAt": "2026-03-05T10:00:00",
  "deadlines": [
    {
      "uid": "0123456789abcdef0123456789abcdef",
      "kind": "passport",
      "title": "Passeport de \"Léa\"\n\t\u0001",
      "category": "identity",
      "dueDate": "2026-03-08",
      "dueTime": "09:30",
      "startDate": "2026-03-01",
      "recurrenceMonths": 12,
      "reminders": [
        30,
        7,
        1,
        0
      ],
      "hint": "a\\b",
      "notes": null,
      "amount": 12.5,
      "status": "active",
      "completedAt": null,
      "checklist": [
        {
          "text": "Photo",
          "done": true
        },
        {
          "text": "Formulaire",
          "done": false
        }
      ],
      "updatedAt": "2026-03-05T10:00:00",
      "endDate": null,
      "theme": "t1",
      "repeatWeeks": null
    },
    {
      "uid": "ffffffffffffffffffffffffffffffff",
      "kind": "other",
      "title": "x",
      "category": "home",
      "dueDate": "2026-04-01",
      "dueTime": null,
      "startDate": null,
      "recurrenceMonths": null,
      "reminders": [],
      "hint": null,
      "notes": null,
      "amount": null,
      "status": "done",
      "completedAt": null,
      "checklist": [],
      "updatedAt": "2026-03-01T08:00:00",
      "endDate": null,
      "theme": null,
      "repeatWeeks": null
    }
  ],
  "tombstones": [
    {
      "uid": "aaaaaaaaaaaaaaaa",
      "deletedAt": "2026-03-04T12:00:00"
    }
  ],
  "themes": [
    {
      "color": "#ff0000",
      "icon": "⚽",
      "id": "t1",
      "name": "Foot"
    },
    7
  ]
})";
    EXPECT_EQ(write_member_file(sample_file()), expected);
}

TEST(MemberFile, EmptyListsAndTheCompactExportText) {
    // The version is left unset here and still comes out as 1, so that is the default of
    // FileContent.
    FileContent content;
    content.app = MEMBER_APP;
    content.device = "0a1b2c3d4e5f";
    content.device_name = "salon";
    content.exported_at = "2026-03-05T10:00:00";
    EXPECT_EQ(write_member_file(content), "{\n  \"app\": \"kelvor-foyer\",\n  \"version\": 1,\n  \"device\": \"0a1b2c3d4e5f\",\n"
                                          "  \"deviceName\": \"salon\",\n  \"exportedAt\": \"2026-03-05T10:00:00\",\n"
                                          "  \"deadlines\": [],\n  \"tombstones\": [],\n  \"themes\": []\n}");
    EXPECT_EQ(export_text({}, {}, {}), "[[],[],[]]");
    // The export text is one array of three lists in a fixed order: items, tombstones, themes. It
    // has no device, name or export time, which is what lets two exports of the same data compare
    // equal. Items use the same keys in the same order as the member file, only without white
    // space.
    EXPECT_EQ(export_text({bare_item()}, {{"u", "d"}}, {Json::parse(R"({"name":"N","id":"i"})")}),
              R"([[{"uid":"ffffffffffffffffffffffffffffffff","kind":"other","title":"x","category":"home",)"
              R"("dueDate":"2026-04-01","dueTime":null,"startDate":null,"recurrenceMonths":null,"reminders":[],)"
              R"("hint":null,"notes":null,"amount":null,"status":"done","completedAt":null,"checklist":[],)"
              R"("updatedAt":"2026-03-01T08:00:00","endDate":null,"theme":null,"repeatWeeks":null}],)"
              R"([{"uid":"u","deletedAt":"d"}],[{"id":"i","name":"N"}]])");
    // The digest is taken over exactly that text, also when it is long.
    std::vector<Item> many(400, full_item());
    std::vector<Tomb> tombs(2000, Tomb{"aaaaaaaaaaaaaaaa", "2026-03-04T12:00:00"});
    std::vector<Json> themes = sample_file().themes;
    // household_hash must give the first 32 hex digits, that is 128 bits, of the SHA-256 of the
    // compact text. A change to the form of export_text therefore changes every digest as well.
    EXPECT_EQ(household_hash(many, tombs, themes), sha256_hex_prefix(export_text(many, tombs, themes), 32));
    // An empty household has a digest too, taken over the ten bytes of its three empty lists and
    // not over empty input.
    EXPECT_EQ(household_hash({}, {}, {}), sha256_hex_prefix("[[],[],[]]", 32));
}

TEST(MemberFile, ReadsBackWhatItWrites) {
    auto read = parse_member_file(write_member_file(sample_file()));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->deadlines, sample_file().deadlines);
    EXPECT_EQ(read->tombstones, sample_file().tombstones);
    EXPECT_EQ(read->device_name, "salon");
    ASSERT_EQ(read->themes.size(), 2u);
    // The theme was built with name first; it comes back with the same content, compared here in
    // sorted form.
    EXPECT_EQ(write_sorted_compact(read->themes[0]), R"({"color":"#ff0000","icon":"⚽","id":"t1","name":"Foot"})");
}

// One row of the reader table: the text to splice into a valid file and whether the result may
// still be read.
struct ReadCase {
    const char* name;
    std::string item;         // replaces the item object's body
    std::string outside;      // extra root members, after "deadlines"
    bool readable;
};

// Builds a minimal readable file around the two fragments. item_members lands after the item's
// required keys and outside after the tombstones, so a fragment that is not empty must begin with
// its own comma. Naming a known key the item already holds, such as title, makes it a duplicate.
// The tombstone has an unlisted key, so every accepted case also shows that those are ignored
// there.
std::string file_with(const std::string& item_members, const std::string& outside) {
    return R"({"app":"kelvor-foyer","version":1,"device":"d","deviceName":"n","exportedAt":"e",)"
           R"("deadlines":[{"uid":"12345678","kind":"k","title":"t","category":"c","dueDate":"2026-01-01",)"
           R"("reminders":[7],"status":"active","updatedAt":"2026-01-01T00:00:00")" +
           item_members + "}]," + R"("tombstones":[{"uid":"u","deletedAt":"d","extra":1}])" + outside + "}";
}

class MemberFileReader : public ::testing::TestWithParam<ReadCase> {};

// One bad field makes the whole file unreadable; the reader does not skip the item and keep the
// rest.
TEST_P(MemberFileReader, AcceptsOrRefusesTheWholeFile) {
    const auto& c = GetParam();
    EXPECT_EQ(parse_member_file(file_with(c.item, c.outside)).has_value(), c.readable) << c.name;
}

// Integer fields go by how the number is written: 12.0 and 1e2 are refused although both are
// whole, while amount takes 12 as well as 12.5. 9223372036854775808 is one more than a signed
// 64-bit integer holds. A checklist step may be an object or a positional pair whose second value
// can be missing. Unknown keys may repeat, known ones may not. Depth counts inside ignored keys
// too: root plus 127 lists is 128 and passes, while in the theme case the root, the themes list
// and 127 more make 129.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemberFileReader,
    ::testing::Values(
        ReadCase{"minimal", "", "", true},
        ReadCase{"unknown keys at every level", R"(,"createdAt":"x","id":3,"checklist":[{"text":"a","more":1}])",
                 R"(,"future":{"a":[1,2]})", true},
        ReadCase{"nulls for optional keys", R"(,"dueTime":null,"amount":null,"repeatWeeks":null,"theme":null)", "", true},
        ReadCase{"integer amount", R"(,"amount":12)", "", true},
        ReadCase{"fraction in an integer field", R"(,"recurrenceMonths":12.0)", "", false},
        ReadCase{"exponent in an integer field", R"(,"repeatWeeks":1e2)", "", false},
        ReadCase{"string in a number field", R"(,"amount":"12")", "", false},
        ReadCase{"fraction in reminders", R"(,"reminders":[7.5])", "", false},
        ReadCase{"null checklist", R"(,"checklist":null)", "", false},
        ReadCase{"checklist not a list", R"(,"checklist":{"text":"a"})", "", false},
        ReadCase{"step without text", R"(,"checklist":[{"done":true}])", "", false},
        ReadCase{"listed key twice", R"(,"title":"again")", "", false},
        ReadCase{"themes absent", "", "", true},
        ReadCase{"themes null", "", R"(,"themes":null)", false},
        ReadCase{"themes of any values", "", R"(,"themes":[1,"a",{"id":2},null])", true},
        ReadCase{"step as a pair", R"(,"checklist":[["a",true],["b"]])", "", true},
        ReadCase{"step as three values", R"(,"checklist":[["a",true,1]])", "", false},
        ReadCase{"step done twice", R"(,"checklist":[{"text":"a","done":true,"done":false}])", "", false},
        ReadCase{"unknown key twice", R"(,"x":1,"x":2)", "", true},
        ReadCase{"reminders null", R"(,"reminders":null)", "", false},
        ReadCase{"unknown key holding a list", "", R"(,"more":[1])", true},
        ReadCase{"too large integer", R"(,"repeatWeeks":9223372036854775808)", "", false},
        // The root object is the first level.
        ReadCase{"nested 128 deep", "", ",\"more\":" + std::string(127, '[') + std::string(127, ']'), true},
        ReadCase{"nested 129 deep", "", ",\"more\":" + std::string(128, '[') + std::string(128, ']'), false},
        ReadCase{"nested 129 deep in a theme", "",
                 ",\"themes\":[" + std::string(127, '[') + std::string(127, ']') + "]", false}));

TEST(MemberFile, RootRulesAndRequiredKeys) {
    const std::string good = file_with("", "");
    // White space around the root object is allowed; any other text after it is not, even a second
    // valid file.
    EXPECT_TRUE(parse_member_file("  \n" + good + "\n ").has_value());
    EXPECT_FALSE(parse_member_file(good + "x").has_value());
    EXPECT_FALSE(parse_member_file("[" + good + "]").has_value());
    EXPECT_FALSE(parse_member_file(good + good).has_value());
    EXPECT_FALSE(parse_member_file("").has_value());
    std::string item_as_list = good;
    // Puts [1] in front of the valid item. The 13 characters replaced are the key, the colon and
    // the opening bracket. Unlike a checklist step, an item has no positional form.
    item_as_list.replace(item_as_list.find("\"deadlines\":["), 13, "\"deadlines\":[[1],");
    EXPECT_FALSE(parse_member_file(item_as_list).has_value());
    // Cuts one exact piece out of the valid file and tells whether the rest still reads. The
    // position check names the piece if file_with changes and no longer contains it; erase would
    // then throw on npos.
    auto without = [&](const std::string& key_and_value) {
        std::string text = good;
        auto at = text.find(key_and_value);
        EXPECT_NE(at, std::string::npos) << key_and_value;
        text.erase(at, key_and_value.size());
        return parse_member_file(text).has_value();
    };
    EXPECT_FALSE(without(R"("updatedAt":"2026-01-01T00:00:00")"));  // the item's last key: leaves a dangling comma
    // The version must fit an unsigned 32-bit integer, written as one: 4294967296 is 2^32, the
    // first value too large.
    for (const char* version : {"-1", "4294967296", "1.0", "\"1\""}) {
        std::string text = good;
        text.replace(text.find("\"version\":1"), 11, std::string("\"version\":") + version);
        EXPECT_FALSE(parse_member_file(text).has_value()) << version;
    }
    // The largest 32-bit value is accepted, so the reader does not turn down a file for having a
    // higher version than the 1 written here.
    std::string max_version = good;
    max_version.replace(max_version.find("\"version\":1"), 11, "\"version\":4294967295");
    EXPECT_TRUE(parse_member_file(max_version).has_value());
    // Each piece includes its trailing comma, so what remains is valid JSON and the missing key is
    // the only reason to refuse it.
    for (const char* key : {R"("deviceName":"n",)", R"("exportedAt":"e",)", R"("device":"d",)"}) {
        EXPECT_FALSE(without(key)) << key;
    }
}

TEST(MemberFile, DoublesInTheirShortestForm) {
    // The fewest digits that read back as the same double, with a fraction or an exponent always
    // present: 12 becomes 12.0, so an amount read as an integer is written back with .0. Plain
    // notation holds at 1e15 and gives way to an exponent at 1e16; on the small side 0.0001 is
    // still plain and 1.5e-7 is not. The last two are the largest finite double and the smallest
    // positive one.
    const std::pair<double, const char*> cases[] = {
        {12.0, "12.0"}, {12.5, "12.5"}, {0.1, "0.1"}, {-3.25, "-3.25"}, {0.0, "0.0"},
        {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e-7, "1.5e-7"}, {0.0001, "0.0001"},
        {123456.789, "123456.789"}, {1.7976931348623157e308, "1.7976931348623157e308"}, {5e-324, "5e-324"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(format_json_double(value), text) << value;
}

// The export reads the database as stored: only rows with a uid, unreadable JSON columns as empty lists.
TEST(MemberFile, ExportFromTheDatabase) {
    testing::FakeApp app;
    sqlite3* db = app.db();
    // B goes in before A and zz before yy, so the order checked below cannot come from insertion.
    // B holds two kinds of unusable list: reminders that are not JSON, and a checklist that is
    // valid JSON but an object. A's checklist is NULL.
    ASSERT_TRUE(exec_batch(db, R"sql(
        INSERT INTO deadlines (kind, title, category, due_date, reminders, checklist, amount, created_at, updated_at, uid)
        VALUES ('k', 'B', 'c', '2026-01-02', 'not json', '{"text":"x"}', 3, 'c', '2026-01-01T00:00:00', 'bbbbbbbbbbbbbbbb'),
               ('k', 'A', 'c', '2026-01-01', '[3,1]', NULL, NULL, 'c', '2026-01-01T00:00:00', 'aaaaaaaaaaaaaaaa');
        INSERT INTO deadlines (kind, title, category, due_date, created_at, updated_at, uid)
        VALUES ('k', 'no uid', 'c', '2026-01-01', 'c', 'u', NULL);
        INSERT INTO tombstones (uid, deleted_at) VALUES ('zz', '2026-01-03T00:00:00'), ('yy', '2026-01-02T00:00:00');
    )sql").has_value());
    auto items = export_items(db);
    ASSERT_TRUE(items.has_value()) << items.error();
    // Three rows were inserted; the one without a uid is left out without an error.
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].title, "A");
    // Reminders keep their stored order, 3 before 1; the export does not sort them.
    EXPECT_EQ((*items)[0].reminders, (std::vector<int64_t>{3, 1}));
    EXPECT_EQ((*items)[1].reminders, std::vector<int64_t>{});
    EXPECT_TRUE((*items)[1].checklist.empty());
    // The amount was inserted as the integer 3 and is read as a double.
    EXPECT_EQ((*items)[1].amount, 3.0);
    auto tombs = read_tombstones(db);
    ASSERT_TRUE(tombs.has_value());
    EXPECT_EQ((*tombs)[0].uid, "yy");

    // The digest read straight from the rows is the digest of the export.
    ASSERT_TRUE(exec_batch(db, R"sql(
        INSERT INTO deadlines (kind, title, category, due_date, due_time, start_date, recurrence_months, reminders, hint,
                               notes, amount, status, completed_at, checklist, created_at, updated_at, end_date, theme,
                               repeat_weeks, uid)
        VALUES ('k', 'Full "quoted"', 'c', '2026-01-03', '09:30', '2026-01-01', 12, '[30, 7,1,0]', 'h', 'n', 12.5,
                'done', '2026-01-02T00:00:00', '[{"text":"a","done":true},{"text":"b"}]', 'c', '2026-01-02T00:00:00',
                '2026-01-04', 't1', 2, 'cccccccccccccccc');
        INSERT INTO settings (key, value) VALUES ('themes', '[{"name":"N","id":"t1"},7]');
    )sql").has_value());
    auto digest = export_digest(db);
    ASSERT_TRUE(digest.has_value()) << digest.error();
    // The new row and the themes are stored in a form the export does not write: a space inside
    // the reminders, a step without done, theme keys out of order. export_digest has to bring them
    // to the same bytes as the export text, or the two digests part.
    EXPECT_EQ(*digest, household_hash(*export_items(db), *read_tombstones(db), *read_themes(db)));

    // A required text column holding something else than text fails the export, with the same text
    // whichever way it is read.
    ASSERT_TRUE(exec_batch(db, "UPDATE deadlines SET title = X'41' WHERE uid = 'aaaaaaaaaaaaaaaa'").has_value());
    // X'41' is a blob whose single byte is the letter A. SQLite keeps it as a blob in a text
    // column, so the export fails on the stored type, not on the content.
    auto failed = export_items(db);
    ASSERT_FALSE(failed.has_value());
    auto failed_digest = export_digest(db);
    ASSERT_FALSE(failed_digest.has_value());
    // Both ways of reading must report the failure alike, so a change to one error text has to be
    // made in the other.
    EXPECT_EQ(failed_digest.error(), failed.error());
}

TEST(MemberFile, ThemesSettingReadsAsAnArrayOrFails) {
    // Only the outer array matters: spaces around it are fine and its elements may be of any kind,
    // here a number and an object.
    EXPECT_EQ(parse_themes(" [1, {\"id\":\"a\"}] ").value().size(), 2u);
    // Trailing text, an object at the root, empty text and plain garbage all fail; empty text does
    // not count as an empty list.
    for (const char* text : {"[1] x", "{\"id\":\"a\"}", "", "broken"}) EXPECT_FALSE(parse_themes(text)) << text;

    // Absent is no themes; present but unreadable is an error, never an empty list.
    testing::FakeApp app;
    auto absent = read_themes(app.db());
    ASSERT_TRUE(absent.has_value());
    EXPECT_TRUE(absent->empty());
    // The same text parse_themes refused above, now going through the settings table.
    ASSERT_TRUE(store_setting(app.db(), "themes", "[1] x").has_value());
    auto broken = read_themes(app.db());
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error(), THEMES_UNREADABLE);
    // Valid JSON, but the brackets and quotes add 4 bytes to a string that already fills
    // THEMES_MAX_BYTES, so it is over the limit.
    ASSERT_TRUE(store_setting(app.db(), "themes", "[\"" + std::string(THEMES_MAX_BYTES, 'a') + "\"]").has_value());
    EXPECT_FALSE(read_themes(app.db()).has_value());
    // The digest fails along with the read. Hashing an empty list instead would pass for a
    // household that has no themes.
    EXPECT_FALSE(export_digest(app.db()).has_value());
}

// A member file may bring no more themes than the store reads back, counted as the compact text the
// store writes (keys sorted, no white space).
TEST(MemberFile, AThemeListTheStoreCannotHoldMakesTheFileUnreadable) {
    // Values whose size is easy to miscount: ⚽ takes three bytes in UTF-8, and the control
    // character is written as a six-byte escape.
    const std::vector<Json> mixed = {Json::parse(R"({"name":"N","id":"t1","icon":"⚽","color":"#ff0000"})"), Json(7),
                                     Json::parse("[1,{\"b\":null,\"a\":\"\\u0001\"}]")};
    // The count has to equal the real length of the compact text, so themes_text_size must follow
    // any change to write_sorted_compact.
    EXPECT_EQ(themes_text_size(mixed), write_sorted_compact(Json(mixed)).size());
    // The two brackets of an empty list.
    EXPECT_EQ(themes_text_size({}), 2u);

    // [{"id":"aaa…"}] is the name's length plus 11 bytes; the file spreads it over several lines.
    auto file = [](size_t name) {
        return file_with("", ",\"themes\": [\n  {\n    \"id\": \"" + std::string(name, 'a') + "\"\n  }\n]");
    };
    // A name of THEMES_MAX_BYTES - 11 makes exactly THEMES_MAX_BYTES and is accepted; one more
    // letter is too many. The file's own line breaks and spaces do not count, or the first case
    // would fail.
    EXPECT_TRUE(parse_member_file(file(THEMES_MAX_BYTES - 11)).has_value());
    EXPECT_FALSE(parse_member_file(file(THEMES_MAX_BYTES - 10)).has_value());
}

TEST(MemberFile, DigestIgnoresTheExportTime) {
    testing::FakeApp app;
    ASSERT_TRUE(exec_batch(app.db(), "INSERT INTO deadlines (kind, title, category, due_date, created_at, updated_at, uid) "
                                     "VALUES ('k', 'A', 'c', '2026-01-01', 'c', 'u', 'aaaaaaaaaaaaaaaa')")
                    .has_value());
    // Reads the database again on each call, so a later digest sees what was stored since the
    // first.
    auto digest = [&] { return household_hash(*export_items(app.db()), *read_tombstones(app.db()), *read_themes(app.db())); };
    // The pinned time is state shared beyond this test's own objects, and it has to be released
    // again before the test ends.
    set_fixed_clock(LocalTime{std::chrono::year{2026} / 3 / 5, 10, 0, 0});
    auto first = digest();
    set_fixed_clock(LocalTime{std::chrono::year{2026} / 3 / 9, 10, 0, 0});
    // Four days later with the same rows: the digest must not move.
    EXPECT_EQ(digest(), first);
    // Released before the ASSERT below, which would leave the test on failure with the clock still
    // pinned.
    set_fixed_clock(std::nullopt);
    ASSERT_TRUE(store_setting(app.db(), "themes", R"([{"id":"t"}])").has_value());
    // The counterpart of the equality above: stored themes do count, so the digest reacts to data
    // and not to time.
    EXPECT_NE(digest(), first);
}

}  // namespace
}  // namespace kelvor
