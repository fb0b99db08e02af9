/*
 * Pins how a deadline is checked, normalised and stored, from the JSON a caller sends to the row
 * left in the database. Most tests lay a few keys over the fixture's valid input, pass the result
 * to save, then compare the returned record or read the row back with raw SQL. A refusal gives one
 * French message and leaves the stored rows as they were. The two tests that run a table of cases
 * through save empty the deadlines table before each case. The last test reads JSON without a
 * database and settles which keys may be missing, null or of another type.
 */
#include <gtest/gtest.h>

#include "db/attachments.h"
#include "db/save.h"
#include "test_store_fixture.h"

namespace kelvor {
namespace {

using SaveDeadline = testing::StoreTest;

// One input, the first error it must give (empty: it saves).
struct CheckCase {
    const char* name;
    // Keys laid over the fixture's valid input, so a case shows just what differs from a deadline
    // that saves.
    Json extra;
    std::string error;
};

// Rows with two bad keys fix the order of the checks: title, due date, time, end date, photo. With
// title "" and dueDate "x", the title message must come back. Messages quote the value as it was
// checked: the due date keeps its trailing space, while the time and end date are trimmed first,
// so " 9h05 " is reported as 9h05.
TEST_F(SaveDeadline, ChecksRunInOrderAndStopAtTheFirstFailure) {
    // The fixture's due date is 2025-06-01, which sets the bounds on the end date: 2026-06-02 is
    // 366 days later and passes, 2026-06-03 is 367 and fails. A repeated event must be shorter
    // than its gap: with repeatWeeks 1, six days pass and seven fail; with 2, thirteen pass
    // because the gap is 14. A photo needs padded base64 and an image type without parameters,
    // quotes or line breaks, though an empty type is accepted.
    const CheckCase cases[] = {
        {"blank title", {{"title", " \u00a0\t"}}, "Donnez un nom à cette échéance"},
        {"title before date", {{"title", ""}, {"dueDate", "x"}}, "Donnez un nom à cette échéance"},
        {"due date with a space", {{"dueDate", "2025-06-01 "}}, "Date invalide : 2025-06-01 "},
        {"impossible due date", {{"dueDate", "2023-02-29"}}, "Date invalide : 2023-02-29"},
        {"bad start date", {{"startDate", "2025/01/01"}}, "Date invalide : 2025/01/01"},
        {"empty start date", {{"startDate", ""}}, ""},
        {"due date before time", {{"dueDate", "x"}, {"dueTime", "99:99"}}, "Date invalide : x"},
        {"time 24:00", {{"dueTime", "24:00"}}, "Heure invalide : 24:00"},
        {"time 9h05", {{"dueTime", " 9h05 "}}, "Heure invalide : 9h05"},
        {"time 9:60", {{"dueTime", "9:60"}}, "Heure invalide : 9:60"},
        {"time 123:00", {{"dueTime", "123:00"}}, "Heure invalide : 123:00"},
        {"time before end", {{"dueTime", "x"}, {"endDate", "2025-01-01"}}, "Heure invalide : x"},
        {"end date unreadable", {{"endDate", " 2025-06-x "}}, "Date invalide : 2025-06-x"},
        {"end before due", {{"endDate", "2025-05-31"}}, "La date de fin est avant la date de début"},
        {"end 366 days later", {{"endDate", "2026-06-02"}}, ""},
        {"end 367 days later", {{"endDate", "2026-06-03"}}, "Un événement dure au plus un an"},
        {"weekly lasting 6 days", {{"endDate", "2025-06-07"}, {"repeatWeeks", 1}}, ""},
        {"weekly lasting 7 days",
         {{"endDate", "2025-06-08"}, {"repeatWeeks", 1}},
         "L'événement dure plus longtemps que l'écart entre deux répétitions"},
        {"fortnightly lasting 13 days", {{"endDate", "2025-06-14"}, {"repeatWeeks", 2}}, ""},
        {"53 weeks is no repetition", {{"endDate", "2025-12-01"}, {"repeatWeeks", 53}}, ""},
        {"bad photo", {{"photo", "no comma"}}, "Image invalide"},
        {"unpadded photo", {{"photo", "data:image/png;base64,Zg"}}, "Image invalide"},
        {"photo type with CR LF", {{"photo", "data:image/png\r\nX-A: b;base64,Zg=="}}, "Image invalide"},
        {"photo type with a quote", {{"photo", "data:image/\"png;base64,Zg=="}}, "Image invalide"},
        {"photo type with a parameter", {{"photo", "data:image/png;x=1;base64,Zg=="}}, "Image invalide"},
        {"photo that is no image", {{"photo", "data:text/html;base64,Zg=="}}, "Image invalide"},
        {"photo type image/svg+xml", {{"photo", "data:image/svg+xml;base64,Zg=="}}, ""},
        {"photo without type", {{"photo", "data:;base64,Zg=="}}, ""},
        {"end check before photo", {{"endDate", "2025-01-01"}, {"photo", "x"}}, "La date de fin est avant la date de début"},
    };
    for (const auto& c : cases) {
        // A row left by an accepted case would break the count of 0 expected after the next
        // refused one.
        exec("DELETE FROM deadlines");
        auto saved = save(input(c.extra));
        if (c.error.empty()) {
            EXPECT_TRUE(saved.has_value()) << c.name << ": " << (saved ? "" : saved.error());
        } else {
            // ASSERT rather than EXPECT, since the next line reads error(), which exists only on a
            // refusal.
            ASSERT_FALSE(saved.has_value()) << c.name;
            EXPECT_EQ(saved.error(), c.error) << c.name;
            EXPECT_EQ(count("SELECT COUNT(*) FROM deadlines"), 0) << c.name << ": nothing may be written";
        }
    }
}

struct StoredCase {
    const char* name;
    Json extra;
    // Pasted into the SELECT as it stands, so it can be an expression such as length(photo) or
    // photo IS NULL as well as a plain column name.
    const char* column;
    std::string stored;  // "NULL" for NULL
};

TEST_F(SaveDeadline, NormalisesWhatItStores) {
    // Reminders lose values outside 0 to 400 and duplicates, then run from largest to smallest: 1,
    // 500, 7, 7, -3, 0 gives [7,1,0]. When none is left, the default is that same [7,1,0], so the
    // [400] case is the one that tells filtering from the default. An end equal to the due date is
    // stored as NULL, like a repeat outside 1 to 52. A photo with an empty payload is stored with
    // length 0, whereas an empty photo text means no photo at all.
    const StoredCase cases[] = {
        {"title trimmed", {{"title", "  Passeport\u3000"}}, "title", "Passeport"},
        {"short date padded", {{"dueDate", "2025-3-7"}}, "due_date", "2025-03-07"},
        {"signed date", {{"dueDate", "+2025-03-07"}}, "due_date", "2025-03-07"},
        {"start date padded", {{"startDate", "2025-1-2"}}, "start_date", "2025-01-02"},
        {"empty start date", {{"startDate", ""}}, "start_date", "NULL"},
        {"reminders filtered", {{"reminders", {1, 500, 7, 7, -3, 0}}}, "reminders", "[7,1,0]"},
        {"reminders at the bound", {{"reminders", {400, 401}}}, "reminders", "[400]"},
        {"no reminder left", {{"reminders", {500}}}, "reminders", "[7,1,0]"},
        {"empty reminders", {{"reminders", Json::array()}}, "reminders", "[7,1,0]"},
        {"time padded", {{"dueTime", "9:5"}}, "due_time", "09:05"},
        {"time trimmed", {{"dueTime", " 18:30 "}}, "due_time", "18:30"},
        {"blank time", {{"dueTime", "   "}}, "due_time", "NULL"},
        {"blank notes", {{"notes", " \n "}}, "notes", "NULL"},
        {"notes kept as typed", {{"notes", "  à voir  "}}, "notes", "  à voir  "},
        {"empty hint kept", {{"hint", ""}}, "hint", ""},
        {"no monthly recurrence at 0", {{"recurrenceMonths", 0}}, "recurrence_months", "NULL"},
        {"no monthly recurrence below 0", {{"recurrenceMonths", -1}}, "recurrence_months", "NULL"},
        {"monthly recurrence", {{"recurrenceMonths", 12}}, "recurrence_months", "12"},
        {"one-day end", {{"endDate", "2025-06-01"}}, "end_date", "NULL"},
        {"end trimmed and padded", {{"endDate", " 2025-6-3 "}}, "end_date", "2025-06-03"},
        {"theme cut", {{"theme", " " + std::string(45, 'x') + " "}}, "theme", std::string(40, 'x')},
        {"accented theme cut by characters", {{"theme", std::string(41, 'a') + "é"}}, "theme", std::string(40, 'a')},
        {"blank theme", {{"theme", "  "}}, "theme", "NULL"},
        {"repeat 0", {{"repeatWeeks", 0}}, "repeat_weeks", "NULL"},
        {"repeat 52", {{"repeatWeeks", 52}}, "repeat_weeks", "52"},
        {"repeat 53", {{"repeatWeeks", 53}}, "repeat_weeks", "NULL"},
        {"amount", {{"amount", 49.5}}, "amount", "49.5"},
        {"photo with empty payload", {{"photo", "data:image/png;base64,"}}, "length(photo)", "0"},
        {"photo media type", {{"photo", "data:image/png;base64,Zg=="}}, "photo_mime", "image/png"},
        {"photo empty media type", {{"photo", "data:;base64,Zg=="}}, "photo_mime", ""},
        {"photo default media type", {{"photo", "image/png,Zg=="}}, "photo_mime", "image/jpeg"},
        {"empty photo text is no photo", {{"photo", ""}}, "photo IS NULL", "1"},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM deadlines");
        auto saved = save(input(c.extra));
        // The message after << is built only when the assertion fails, so error() is not read on a
        // successful save.
        ASSERT_TRUE(saved.has_value()) << c.name << ": " << saved.error();
        EXPECT_EQ(scalar(fmt::format("SELECT {} FROM deadlines WHERE id = {}", c.column, saved->id)), c.stored)
            << c.name;
    }
}

TEST_F(SaveDeadline, CreationFillsTheRowAndAnswersTheStoredRecord) {
    // The clock is frozen so that both timestamps can be compared as exact text.
    set_fixed_clock(testing::at(2025, 3, 10, 8, 15, 0));
    auto saved = save(input({{"checklist", {{{"text", " Photo "}, {"done", true}}}}}));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->status, "active");
    EXPECT_EQ(saved->created_at, "2025-03-10T08:15:00");
    EXPECT_EQ(saved->updated_at, saved->created_at);
    EXPECT_EQ(saved->uid.size(), 32u);
    EXPECT_EQ(saved->uid.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(saved->checklist, (std::vector<Step>{{"Photo", true}}));
    // These come from the fixture's input, which shows that valid reminders are kept and not
    // replaced by the default.
    EXPECT_EQ(saved->reminders, (std::vector<int64_t>{30, 7}));
    EXPECT_FALSE(saved->has_photo);
    EXPECT_NE(create(), saved->id);
    // Relies on the create() just above having received the next id, saved->id + 1. Two deadlines
    // with the same content must still get different uids.
    EXPECT_NE(load_deadline(db(), saved->id + 1)->uid, saved->uid);
}

// Blank steps are dropped before the limit of 30 applies. Of 35 steps, 2, 5 and 9 are blank, which
// leaves 32, and the last two are cut. Limiting first would leave only 27.
TEST_F(SaveDeadline, ChecklistKeepsThirtyTrimmedStepsOfTwoHundredCharacters) {
    Json steps = Json::array();
    for (int i = 0; i < 35; ++i) {
        std::string text = (i == 2 || i == 5 || i == 9) ? "  " : fmt::format(" step {} ", i);
        steps.push_back({{"text", text}, {"done", i % 2 == 0}});
    }
    steps[0]["text"] = std::string(250, 'e');
    auto saved = save(input({{"checklist", steps}}));
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->checklist.size(), 30u);
    EXPECT_EQ(saved->checklist[0].text, std::string(200, 'e'));
    EXPECT_EQ(saved->checklist[1].text, "step 1");
    // Step 2 was blank, so step 3 moves into its place and brings its own done flag, false because
    // 3 is odd.
    EXPECT_EQ(saved->checklist[2].text, "step 3");
    EXPECT_FALSE(saved->checklist[2].done);
    // Three blanks come before this position, so index 29 holds step 29 + 3 = 32; steps 33 and 34
    // are past the limit.
    EXPECT_EQ(saved->checklist[29].text, "step 32");

    // A list with nothing but blank steps becomes no value rather than an empty list, and the
    // column then holds NULL.
    EXPECT_FALSE(normalize_checklist({{" ", true}, {"\t", false}}).has_value());
    auto blank = save(input({{"checklist", {{{"text", "  "}}}}}));
    EXPECT_EQ(scalar(fmt::format("SELECT checklist FROM deadlines WHERE id = {}", blank->id)), "NULL");
}

TEST_F(SaveDeadline, RewriteKeepsStatusUidCreationAndChecklistUnlessSent) {
    set_fixed_clock(testing::at(2025, 3, 1, 9, 0, 0));
    auto first = save(input({{"checklist", {{{"text", "a"}, {"done", true}}}}}));
    ASSERT_TRUE(first.has_value());
    // Set by SQL so that the rewrite meets a status, a completion time and a photo that its input
    // does not mention; all of them must survive.
    exec(fmt::format("UPDATE deadlines SET status = 'done', completed_at = '2025-03-02T10:00:00', "
                     "photo = x'01', photo_mime = 'image/png' WHERE id = {}", first->id));

    set_fixed_clock(testing::at(2025, 3, 5, 9, 0, 0));
    // No checklist key is sent here, which means "leave it alone". The date goes through the same
    // padding as on creation, and only updated_at moves to the new clock.
    auto rewritten = save(input({{"id", first->id}, {"title", "Nouveau"}, {"dueDate", "2025-7-1"}}));
    ASSERT_TRUE(rewritten.has_value()) << rewritten.error();
    EXPECT_EQ(rewritten->title, "Nouveau");
    EXPECT_EQ(rewritten->due_date, "2025-07-01");
    EXPECT_EQ(rewritten->status, "done");
    EXPECT_EQ(rewritten->completed_at, "2025-03-02T10:00:00");
    EXPECT_EQ(rewritten->uid, first->uid);
    EXPECT_EQ(rewritten->created_at, "2025-03-01T09:00:00");
    EXPECT_EQ(rewritten->updated_at, "2025-03-05T09:00:00");
    EXPECT_TRUE(rewritten->has_photo);
    EXPECT_EQ(rewritten->checklist, (std::vector<Step>{{"a", true}}));

    // An empty list differs from a missing key: it clears the stored checklist, down to NULL in
    // the column.
    auto cleared = save(input({{"id", first->id}, {"checklist", Json::array()}}));
    ASSERT_TRUE(cleared.has_value());
    EXPECT_TRUE(cleared->checklist.empty());
    EXPECT_EQ(scalar(fmt::format("SELECT checklist FROM deadlines WHERE id = {}", first->id)), "NULL");
}

// An id in the input asks for an update only. Falling back to an insert would bring back a
// deadline under a new identity.
TEST_F(SaveDeadline, RewriteOfAMissingIdCreatesNothing) {
    auto saved = save(input({{"id", 77}}));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Échéance introuvable");
    EXPECT_EQ(count("SELECT COUNT(*) FROM deadlines"), 0);
}

TEST_F(SaveDeadline, PhotoFailureWritesNothingNotEvenANewDeadline) {
    // The limit counts decoded bytes, so the payload is built one byte over it and then encoded;
    // the base64 text itself is about a third longer.
    std::string too_big = "data:image/jpeg;base64," + base64_encode(std::string(PHOTO_MAX_BYTES + 1, 'p'));
    for (const std::string& photo : {std::string("no comma"), too_big}) {
        auto saved = save(input({{"photo", photo}}));
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), photo == too_big ? "Image trop lourde (8 Mo maximum)" : "Image invalide");
        EXPECT_EQ(count("SELECT COUNT(*) FROM deadlines"), 0);
    }
    // On a rewrite, neither the fields nor the removal of the old photo are applied.
    int64_t id = create({{"photo", "data:image/png;base64,Zg=="}});
    // The bad photo comes with a valid title and a valid removal, so a save that applied its parts
    // one by one would leave a trace of either.
    auto failed = save(input({{"id", id}, {"title", "Changé"}, {"removePhoto", true}, {"photo", "x"}}));
    ASSERT_FALSE(failed.has_value());
    // "Zg==" decodes to the single letter f, hex 66, so the old title and the old photo are both
    // still there.
    EXPECT_EQ(scalar(fmt::format("SELECT title || '/' || hex(photo) FROM deadlines WHERE id = {}", id)),
              "Passeport/66");
}

TEST_F(SaveDeadline, PhotoLimitIsInclusiveAndRemovalRunsBeforeANewPhoto) {
    std::string exact = "data:image/jpeg;base64," + base64_encode(std::string(PHOTO_MAX_BYTES, 'p'));
    int64_t id = create({{"photo", exact}});
    EXPECT_EQ(count(fmt::format("SELECT length(photo) FROM deadlines WHERE id = {}", id)),
              static_cast<int64_t>(PHOTO_MAX_BYTES));

    // If the removal ran last it would wipe the photo sent with it. "Zm8=" decodes to "fo", hex
    // 666F, which must be what remains.
    auto both = save(input({{"id", id}, {"removePhoto", true}, {"photo", "data:image/gif;base64,Zm8="}}));
    ASSERT_TRUE(both.has_value());
    EXPECT_TRUE(both->has_photo);
    EXPECT_EQ(scalar(fmt::format("SELECT photo_mime || hex(photo) FROM deadlines WHERE id = {}", id)), "image/gif666F");

    auto removed = save(input({{"id", id}, {"removePhoto", true}}));
    ASSERT_TRUE(removed.has_value());
    EXPECT_FALSE(removed->has_photo);
    // The media type goes with the bytes; a type left behind would describe a photo that no longer
    // exists.
    EXPECT_EQ(scalar(fmt::format("SELECT photo_mime FROM deadlines WHERE id = {}", id)), "NULL");
}

struct InputCase {
    const char* name;
    Json json;
};

TEST(DeadlineInputReader, RefusesMissingOrIllTypedKeys) {
    // Holds the required keys and nothing else. Each case changes one key in a copy, so a refusal
    // can only come from that key.
    Json base = {{"kind", "k"}, {"title", "t"}, {"category", "c"}, {"dueDate", "2025-01-01"}, {"reminders", {1}}};
    auto with = [&](const char* key, Json value) {
        Json copy = base;
        copy[key] = std::move(value);
        return copy;
    };
    auto without = [&](const char* key) {
        Json copy = base;
        copy.erase(key);
        return copy;
    };
    // Integers are judged by JSON type, not by value: 7.0 is refused although it is whole.
    // 9223372036854775808 is one more than INT64_MAX and must be refused, not wrapped to a
    // negative id. A null is refused for a required key such as title.
    const InputCase refused[] = {
        {"not an object", Json::array()},
        {"no kind", without("kind")},
        {"no reminders", without("reminders")},
        {"null title", with("title", nullptr)},
        {"numeric title", with("title", 5)},
        {"id as text", with("id", "7")},
        {"id with a fraction", with("id", 7.5)},
        {"id written as a float", with("id", 7.0)},
        {"id beyond 64 bits", with("id", Json::parse("9223372036854775808"))},
        {"reminder with a fraction", with("reminders", {1.5})},
        {"reminders as text", with("reminders", "7")},
        {"amount as text", with("amount", "12")},
        {"removePhoto as number", with("removePhoto", 1)},
        {"checklist step without text", with("checklist", {{{"done", true}}})},
        {"checklist not a list", with("checklist", {{"text", "a"}})},
    };
    for (const auto& c : refused) EXPECT_FALSE(deserialize_deadline_input(c.json).has_value()) << c.name;

    // Null counts as absent for optional keys, unknown keys are ignored, and an integer is good
    // enough for the amount.
    const InputCase accepted[] = {
        {"nulls for optional keys", with("dueTime", nullptr)},
        {"null id", with("id", nullptr)},
        {"null checklist", with("checklist", nullptr)},
        {"integer amount", with("amount", 50)},
        {"unknown key", with("colour", "red")},
        {"largest id", with("id", INT64_MAX)},
    };
    for (const auto& c : accepted) {
        auto read = deserialize_deadline_input(c.json);
        EXPECT_TRUE(read.has_value()) << c.name << ": " << (read ? "" : read.error());
    }
    auto in = deserialize_deadline_input(with("checklist", nullptr));
    EXPECT_FALSE(in->id.has_value());
    // No value here, as opposed to an empty list, is what lets a rewrite keep the stored
    // checklist.
    EXPECT_FALSE(in->checklist.has_value());
    EXPECT_FALSE(in->remove_photo);
    EXPECT_EQ(deserialize_deadline_input(with("amount", 50))->amount, 50.0);
}

}  // namespace
}  // namespace kelvor
