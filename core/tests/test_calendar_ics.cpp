// The iCalendar document: exact lines for the documented cases, folding, escaping, and every built
// document read back by libical (an independent reader, as a calendar application would).
#include <libical/ical.h>

#include "build_config.h"
#include "calendar/ics.h"
#include "db/settings.h"
#include "test_store_fixture.h"

namespace kelvor::testing {
namespace {

using namespace std::chrono;

// 2025-03-10 08:15:07 UTC, which the full event test expects as DTSTAMP:20250310T081507Z. A fixed
// stamp lets whole lines be compared.
const sys_seconds STAMP = sys_days{year{2025} / 3 / 10} + hours{8} + minutes{15} + seconds{7};

// The defaults describe a one-day event on 5 March 2025 with no time, repetition, alarm or hint,
// so a test names just what it varies. Tests fill it with designated initializers, which must
// follow the order of these fields.
struct Row {
    std::string title = "Passeport";
    std::string due = "2025-03-05";
    std::optional<std::string> time;
    std::optional<std::string> end;
    std::optional<int64_t> months;
    std::optional<int64_t> weeks;
    std::string reminders = "[]";
    std::optional<std::string> hint;
    std::optional<std::string> uid;  // a fresh one by default
};

// Physical lines of a document (without CR LF).
std::vector<std::string> physical_lines(const std::string& document) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < document.size()) {
        size_t end = document.find("\r\n", pos);
        EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
        // Without this break a last line lacking CR LF would loop: npos + 2 wraps round to 1 and
        // the search would start again near the beginning.
        if (end == std::string::npos) break;
        lines.push_back(document.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Content lines, unfolded.
std::vector<std::string> content_lines(const std::string& document) {
    std::vector<std::string> lines;
    for (auto& line : physical_lines(document)) {
        // A leading space marks a continuation, and just that one space is dropped, so spaces that
        // belong to the text survive. On the first line there is nothing to join, so it is kept as
        // it is.
        if (!line.empty() && line[0] == ' ' && !lines.empty()) lines.back() += line.substr(1);
        else lines.push_back(line);
    }
    return lines;
}

// The content lines of the first event, BEGIN and END excluded.
std::vector<std::string> first_event(const std::string& document) {
    std::vector<std::string> out;
    bool inside = false;
    for (auto& line : content_lines(document)) {
        // The lines of nested alarms count as part of the event, so their own DESCRIPTION lines
        // come back along with the event's.
        if (line == "BEGIN:VEVENT") inside = true;
        else if (line == "END:VEVENT") break;
        else if (inside) out.push_back(line);
    }
    return out;
}

// A prefix without its colon, such as "DTSTART", also matches the form with parameters,
// "DTSTART;VALUE=DATE:...". With the colon it matches just the plain form.
std::vector<std::string> with_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
    std::vector<std::string> out;
    for (auto& line : lines) {
        if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
}

// libical reads the document without a single error property; returns the number of events.
int read_with_libical(const std::string& document) {
    // The parser can accept a document and still record bad content as error properties inside it,
    // so a non-null result is not enough and the errors are counted as well.
    icalcomponent* calendar = icalparser_parse_string(document.c_str());
    EXPECT_NE(calendar, nullptr);
    // -1 cannot be mistaken for a count of events, so callers that compare the count fail too.
    if (!calendar) return -1;
    EXPECT_EQ(icalcomponent_count_errors(calendar), 0) << icalcomponent_as_ical_string(calendar);
    int events = icalcomponent_count_components(calendar, ICAL_VEVENT_COMPONENT);
    // The parsed tree belongs to the caller and is freed here, after its events have been counted.
    icalcomponent_free(calendar);
    return events;
}

class IcsTest : public StoreTest {
protected:
    int64_t add(const Row& row) {
        // The status column is not set, so a new row relies on the default of the table to be
        // listed as active.
        auto stmt = Statement::prepare(db(),
                                       "INSERT INTO deadlines (kind, title, category, due_date, due_time, end_date, "
                                       "recurrence_months, repeat_weeks, reminders, hint, uid, created_at, updated_at) "
                                       "VALUES ('other', ?1, 'other', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'x', 'x')");
        EXPECT_TRUE(stmt.has_value());
        stmt->bind(1, row.title);
        stmt->bind(2, row.due);
        stmt->bind(3, row.time);
        stmt->bind(4, row.end);
        stmt->bind(5, row.months);
        stmt->bind(6, row.weeks);
        stmt->bind(7, row.reminders);
        stmt->bind(8, row.hint);
        // The generated uid is 16 fixed characters plus a counter in 16 hex digits, 32 in all. An
        // empty string given by the test is still a value and is stored as it is, which the
        // numeric id fallback needs.
        stmt->bind(9, row.uid ? *row.uid : fmt::format("0123456789abcdef{:016x}", ++uids_));
        EXPECT_TRUE(stmt->run().has_value());
        return sqlite3_last_insert_rowid(db());
    }

    // Incremented before use, so the first generated uid ends in 0. It keeps counting when a test
    // deletes its rows, so uids do not repeat within a test.
    int uids_ = -1;

    // Any test that builds through here also has its document checked by libical. Tests that need
    // another stamp or expect a failure call build_ics directly.
    std::string build() {
        auto document = build_ics(db(), STAMP);
        EXPECT_TRUE(document.has_value()) << (document ? "" : document.error());
        if (!document) return "";
        read_with_libical(*document);
        return *document;
    }

    // This returns the first event of the whole store, not the row just added, so loops over cases
    // must empty the table before each call.
    std::vector<std::string> event_of(const Row& row) {
        add(row);
        return first_event(build());
    }
};

// Compared octet for octet with the document of an empty store, so a change to a header property
// in build_ics has to be made here too.
const char* HEADER =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvane//Kelvor//FR\r\nCALSCALE:GREGORIAN\r\nMETHOD:PUBLISH\r\n"
    "X-WR-CALNAME:Kelvor\r\nX-WR-CALDESC:Mes échéances et rendez-vous (Kelvor)\r\n"
    "REFRESH-INTERVAL;VALUE=DURATION:PT4H\r\nX-PUBLISHED-TTL:PT4H\r\n";

TEST_F(IcsTest, EmptyStoreGivesTheHeaderAndTheEnd) {
    EXPECT_EQ(build(), std::string(HEADER) + "END:VCALENDAR\r\n");
}

TEST_F(IcsTest, AllDayEventInFull) {
    exec("UPDATE settings SET value = '9' WHERE key = 'notify_hour'");
    // The notification hour 9 is 540 minutes after midnight, and each reminder takes off 1440
    // minutes per day: 0 gives 540, 1 gives 540 - 1440 = -900, 7 gives 540 - 10080 = -9540. The
    // alarms come out nearest first although the list is stored as 7, 1, 0. DTEND is the day
    // after, because the end date is exclusive.
    add({.title = "Contrôle technique", .due = "2025-03-05", .reminders = "[7,1,0]", .hint = "Garage, rue Haute",
         .uid = "0123456789abcdef0123456789abcdef"});
    const std::string uid = std::string("UID:0123456789abcdef0123456789abcdef@") + build::CALENDAR_UID_DOMAIN;
    std::vector<std::string> expected = {
        uid, "DTSTAMP:20250310T081507Z", "SUMMARY:Contrôle technique", "DTSTART;VALUE=DATE:20250305",
        "DTEND;VALUE=DATE:20250306", "TRANSP:TRANSPARENT", "DESCRIPTION:Garage\\, rue Haute", "CATEGORIES:Kelvor",
        "BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Contrôle technique", "TRIGGER:PT540M", "END:VALARM",
        "BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Contrôle technique", "TRIGGER:-PT900M", "END:VALARM",
        "BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Contrôle technique", "TRIGGER:-PT9540M", "END:VALARM"};
    EXPECT_EQ(first_event(build()), expected);
}

TEST_F(IcsTest, EightyCharacterTitleFoldsAtSeventyFiveOctets) {
    add({.title = std::string(80, 'a')});
    auto lines = physical_lines(build());
    auto summary = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("SUMMARY:"); });
    ASSERT_NE(summary, lines.end());
    EXPECT_EQ(summary->size(), 75u);
    // "SUMMARY:" takes 8 octets, leaving room for 67 letters on the first line. The other 13
    // follow after the continuation space.
    EXPECT_EQ(*(summary + 1), " " + std::string(13, 'a'));
}

TEST_F(IcsTest, FoldingNeverSplitsACharacter) {
    struct Case {
        std::string line;
        std::vector<std::string> expected;
    };
    const std::string a74(74, 'a');
    // The limit counts octets, not characters, and a character that would cross octet 75 moves
    // whole to the next line. The leading space of a continuation counts too, so it carries 74
    // octets of text: 151 letters split into 75, 74 and 2. An empty line still yields one empty
    // physical line.
    const std::vector<Case> cases = {
        {"", {""}},
        {std::string(75, 'x'), {std::string(75, 'x')}},
        {a74 + "é", {a74, " é"}},                                   // two octets move together
        {a74 + "b€", {a74 + "b", " €"}},                            // three octets
        {std::string(73, 'a') + "😀z", {std::string(73, 'a'), " 😀z"}},  // four octets
        {std::string(151, 'y'), {std::string(75, 'y'), " " + std::string(74, 'y'), " yy"}},
    };
    for (const auto& c : cases) {
        std::string out;
        write_ics_line(c.line, out);
        auto lines = physical_lines(out);
        EXPECT_EQ(lines, c.expected) << c.line;
        for (auto& l : lines) EXPECT_LE(l.size(), 75u);
    }
}

TEST_F(IcsTest, TitleWithEAcuteAtTheFold) {
    // "SUMMARY:" (8 octets) + 66 letters puts "é" on octets 75 and 76.
    add({.title = std::string(66, 'a') + "é" + "tude"});
    auto lines = physical_lines(build());
    auto summary = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("SUMMARY:"); });
    ASSERT_NE(summary, lines.end());
    EXPECT_EQ(*summary, "SUMMARY:" + std::string(66, 'a'));
    EXPECT_EQ(*(summary + 1), " étude");
}

TEST_F(IcsTest, Escaping) {
    struct Case {
        std::string in, out;
    };
    // CR LF counts as one break, and a lone CR or LF is a break as well. Tab is kept, while the
    // other control characters tried here and DEL are dropped. The "\x7f" literal stands apart
    // from "end" because the compiler would read the "e" as another hex digit.
    const std::vector<Case> cases = {
        {"a;b,c\\d", "a\\;b\\,c\\\\d"},
        {"one\r\ntwo\nthree", "one\\ntwo\\nthree"},
        {"lone\rCR", "lone\\nCR"},
        {"tab\tkept", "tab\tkept"},
        {std::string("bell\x07zero\x01") + "\x7f" + "end", "bellzeroend"},
        {"a: \"quoted\"", "a: \"quoted\""},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_ics_text(c.in), c.out) << c.in;
}

TEST_F(IcsTest, HintOnlyWhenItHasSomething) {
    // The row has no time and no reminders, hence no alarm. An alarm would add its own DESCRIPTION
    // line and upset both checks.
    EXPECT_TRUE(with_prefix(event_of({.hint = "   "}), "DESCRIPTION:").empty());
    exec("DELETE FROM deadlines");
    EXPECT_EQ(with_prefix(event_of({.hint = "a;b,c\nd"}), "DESCRIPTION:"),
              std::vector<std::string>{"DESCRIPTION:a\\;b\\,c\\nd"});
}

TEST_F(IcsTest, StartAndEnd) {
    struct Case {
        Row row;
        std::string start, end;
    };
    // A timed event lasts one hour unless an end date is given; then it ends at the same time on
    // that date. An unreadable time such as 25:00 makes the event all-day. An all-day end is
    // exclusive, so an end on the 7th is written as the 8th; an end that is equal, earlier or
    // unreadable gives a single day.
    const std::vector<Case> cases = {
        {{.time = "23:30"}, "DTSTART:20250305T233000", "DTEND:20250306T003000"},
        {{.time = "09:05"}, "DTSTART:20250305T090500", "DTEND:20250305T100500"},
        {{.time = "9:05"}, "DTSTART:20250305T090500", "DTEND:20250305T100500"},
        {{.time = "09:05", .end = "2025-03-07"}, "DTSTART:20250305T090500", "DTEND:20250307T090500"},
        {{.time = "25:00"}, "DTSTART;VALUE=DATE:20250305", "DTEND;VALUE=DATE:20250306"},
        {{.end = "2025-03-07"}, "DTSTART;VALUE=DATE:20250305", "DTEND;VALUE=DATE:20250308"},
        {{.end = "2025-03-05"}, "DTSTART;VALUE=DATE:20250305", "DTEND;VALUE=DATE:20250306"},
        {{.end = "2025-03-01"}, "DTSTART;VALUE=DATE:20250305", "DTEND;VALUE=DATE:20250306"},
        {{.end = "mars"}, "DTSTART;VALUE=DATE:20250305", "DTEND;VALUE=DATE:20250306"},
        {{.due = "2025-12-31", .time = "23:00"}, "DTSTART:20251231T230000", "DTEND:20260101T000000"},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM deadlines");
        auto event = event_of(c.row);
        EXPECT_EQ(with_prefix(event, "DTSTART"), std::vector<std::string>{c.start}) << c.start;
        EXPECT_EQ(with_prefix(event, "DTEND"), std::vector<std::string>{c.end}) << c.start;
        // All-day events carry a TRANSP line and timed ones have none, so the expected count
        // follows from the form of DTSTART.
        EXPECT_EQ(with_prefix(event, "TRANSP:").size(), c.start.starts_with("DTSTART;") ? 1u : 0u);
    }
}

TEST_F(IcsTest, UnreadableDueDateIsLeftOut) {
    // February 30 has the right shape but is no real day. Such rows are skipped one by one and do
    // not make the build fail, so the last row still gets its event.
    add({.due = "2025-02-30"});
    add({.due = "demain"});
    add({.due = "+12000-01-01"});
    add({.title = "kept"});
    auto document = build();
    EXPECT_EQ(read_with_libical(document), 1);
}

TEST_F(IcsTest, RepetitionRule) {
    struct Case {
        std::optional<int64_t> months, weeks;
        std::vector<std::string> rule;
    };
    // A positive number of weeks wins over months; zero or less falls back to months. Months
    // divisible by 12 become years, so 24 is every 2 years while 18 stays monthly. When neither is
    // positive there is no rule at all.
    const std::vector<Case> cases = {
        {24, std::nullopt, {"RRULE:FREQ=YEARLY;INTERVAL=2"}},
        {12, std::nullopt, {"RRULE:FREQ=YEARLY;INTERVAL=1"}},
        {18, std::nullopt, {"RRULE:FREQ=MONTHLY;INTERVAL=18"}},
        {12, 2, {"RRULE:FREQ=WEEKLY;INTERVAL=2"}},
        {6, 0, {"RRULE:FREQ=MONTHLY;INTERVAL=6"}},
        {0, std::nullopt, {}},
        {-12, -1, {}},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM deadlines");
        EXPECT_EQ(with_prefix(event_of({.months = c.months, .weeks = c.weeks}), "RRULE:"), c.rule);
    }
}

TEST_F(IcsTest, AlarmsFromReminders) {
    struct Case {
        std::optional<std::string> time;
        std::string notify_hour;
        std::string reminders;
        std::vector<std::string> triggers;
    };
    // Reminders are sorted, and negatives and duplicates are dropped. A timed event gets at most
    // two day alarms, with 0 left out, followed by one an hour before, even for an empty list. An
    // all-day event gets at most three, counted from the notification hour, so 30 is cut from the
    // first two lists. An unreadable hour counts as 9, and a zero offset is written with a minus
    // sign. For 20000 days the offset is 540 - 28800000 = -28799460 minutes.
    const std::vector<Case> cases = {
        {"10:00", "9", "[30,7,7,1,0,-3]", {"TRIGGER:-P1D", "TRIGGER:-P7D", "TRIGGER:-PT1H"}},
        {std::nullopt, "9", "[30,7,7,1,0,-3]", {"TRIGGER:PT540M", "TRIGGER:-PT900M", "TRIGGER:-PT9540M"}},
        {std::nullopt, "18", "[0]", {"TRIGGER:PT1080M"}},
        {std::nullopt, "0", "[0]", {"TRIGGER:-PT0M"}},
        {std::nullopt, "soir", "[1]", {"TRIGGER:-PT900M"}},
        {"10:00", "9", "[]", {"TRIGGER:-PT1H"}},
        // Out of range values: a trigger that cannot be represented is skipped and still uses its place.
        {std::nullopt, "9", "[0,9223372036854775807]", {"TRIGGER:PT540M"}},
        {"10:00", "9", "[1,9223372036854775807]", {"TRIGGER:-P1D", "TRIGGER:-PT1H"}},
        {"10:00", "9", "[20000,30000]", {"TRIGGER:-P20000D", "TRIGGER:-PT1H"}},
        {std::nullopt, "9", "[20000,30000]", {"TRIGGER:-PT28799460M"}},
        {std::nullopt, "-9223372036854775808", "[0,1]", {}},
        {std::nullopt, "9223372036854775807", "[5]", {}},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM deadlines");
        // The hour is a stored setting read during the build, so it must be written before
        // event_of runs.
        ASSERT_TRUE(store_setting(db(), "notify_hour", c.notify_hour).has_value());
        EXPECT_EQ(with_prefix(event_of({.time = c.time, .reminders = c.reminders}), "TRIGGER:"), c.triggers)
            << c.reminders << " at " << c.notify_hour;
    }
}

TEST_F(IcsTest, EmptyUidUsesTheNumericId) {
    int64_t id = add({.uid = ""});
    auto uids = with_prefix(first_event(build()), "UID:");
    EXPECT_EQ(uids, std::vector<std::string>{fmt::format("UID:{}@{}", id, build::CALENDAR_UID_DOMAIN)});
}

TEST_F(IcsTest, NoValueCanStartANewContentLine) {
    // A uid from another computer's file and titles with line breaks or a lone CR.
    add({.title = "Dentiste\rEND:VEVENT", .uid = "abc\r\nBEGIN:VEVENT\r\nSUMMARY:injected"});
    // A line feed and a lone CR are both tried, since a reader may take either one as the end of a
    // line.
    add({.title = "x\nATTACH:https://evil.example/", .hint = "h\rTRIGGER:-PT1M"});
    auto document = build();
    EXPECT_EQ(read_with_libical(document), 2);
    // The split is on the CR LF pair, so a lone CR or LF left inside a value shows up here. A
    // complete pair would pass this loop and is caught by the event count and prefix checks below.
    for (auto& line : physical_lines(document)) {
        EXPECT_EQ(line.find('\r'), std::string::npos);
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
    auto lines = content_lines(document);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "BEGIN:VEVENT"), 2);
    EXPECT_TRUE(with_prefix(lines, "ATTACH").empty());
    EXPECT_TRUE(with_prefix(lines, "SUMMARY:injected").empty());
    // The uid goes through the same escaping as text, so its breaks become a backslash and "n" and
    // it stays one content line after unfolding.
    EXPECT_EQ(with_prefix(lines, "UID:abc")[0],
              fmt::format("UID:abc\\nBEGIN:VEVENT\\nSUMMARY:injected@{}", build::CALENDAR_UID_DOMAIN));
}

TEST_F(IcsTest, BuildsOneSecondApartDifferOnlyInTheirStamp) {
    add({.time = "10:00", .reminders = "[7,1]"});
    add({.title = "Anniversaire", .due = "2025-04-01", .months = 12});
    auto first = build_ics(db(), STAMP);
    auto second = build_ics(db(), STAMP + seconds{1});
    ASSERT_TRUE(first && second);
    auto a = content_lines(*first), b = content_lines(*second);
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        ++differing;
        EXPECT_TRUE(a[i].starts_with("DTSTAMP:") && b[i].starts_with("DTSTAMP:")) << a[i];
    }
    // One DTSTAMP for each of the two events; the header carries no stamp of its own.
    EXPECT_EQ(differing, 2);
    // The hash leaves the stamps out, so two builds of an unchanged store compare equal whenever
    // they are made. The title change below shows that it still follows the content.
    EXPECT_EQ(ics_content_hash(*first), ics_content_hash(*second));
    exec("UPDATE deadlines SET title = 'Autre' WHERE id = 1");
    EXPECT_NE(ics_content_hash(*build_ics(db(), STAMP)), ics_content_hash(*first));
}

TEST_F(IcsTest, OnlyActiveDeadlines) {
    add({.title = "active"});
    int64_t done = add({.title = "done"});
    exec(fmt::format("UPDATE deadlines SET status = 'done' WHERE id = {}", done));
    auto lines = content_lines(build());
    EXPECT_EQ(with_prefix(lines, "SUMMARY:"), std::vector<std::string>{"SUMMARY:active"});
}

TEST_F(IcsTest, ListingFailureIsReturned) {
    exec("DROP TABLE deadlines");
    auto document = build_ics(db(), STAMP);
    ASSERT_FALSE(document.has_value());
    // build_ics must pass on the database error, which names the missing table, and not return a
    // document with no events, which would look like an empty store.
    EXPECT_NE(document.error().find("deadlines"), std::string::npos) << document.error();
}

}  // namespace
}  // namespace kelvor::testing
