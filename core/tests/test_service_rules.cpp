// The service's own rules, as tables: version order, the review form, log masking.
#include <gtest/gtest.h>

#include "agenda.h"
#include "feed_cache.h"
#include "pages.h"
#include "releases.h"
#include "reviews.h"
#include "text.h"

namespace kelvor::service {
namespace {

// Results are exactly -1, 0 or 1. Parts compare as numbers, so 1.10.0 comes after 1.9.2; a part
// left out counts as zero, so 1.3 equals 1.3.0; a pre-release comes before its release; what
// follows a plus sign does not count.
TEST(ServiceVersions, OrderByNumbersThenPreRelease) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"1.3.0", "1.3.0", 0},   {"1.3.0", "1.4.0", -1},       {"1.10.0", "1.9.2", 1},
        {"1.3", "1.3.0", 0},     {"2.0.0", "1.99.99", 1},      {"1.4.0-beta.1", "1.4.0", -1},
        {"1.4.0-beta.2", "1.4.0-beta.1", 1}, {"1.4.0+build5", "1.4.0", 0},
    };
    for (const auto& c : cases) {
        auto order = compare_versions(c.a, c.b);
        ASSERT_TRUE(order.has_value()) << c.a << " " << c.b;
        EXPECT_EQ(*order, c.order) << c.a << " vs " << c.b;
    }
    // Refused outright rather than read as far as possible: an empty part, a leading letter, a
    // fifth number, a dash with nothing after it, a trailing space or a slash.
    for (const char* bad : {"", "1..2", "v1.2", "1.2.3.4.5", "1.2-", "1.2 ", "1.2/3"}) {
        EXPECT_FALSE(compare_versions(bad, "1.0.0").has_value()) << bad;
    }
}

// The comment field covers the decoding: plus signs become spaces, %0A a line break and %C3%A9 the
// two bytes of é. The outer spaces are then trimmed.
constexpr const char* kGoodForm =
    "app=kelvor&kind=review&rating=4&comment=+Bien%0Aaim%C3%A9+&publish=true&name=Ana&email=ana%40example.be&"
    "locale=fr&platform=linux&version=1.3.0&deviceId=abc123";

TEST(ServiceReviews, GoodFormIsReadTrimmed) {
    auto review = read_review(kGoodForm, "kelvor", 1000);
    ASSERT_TRUE(review.has_value()) << review.error();
    EXPECT_EQ(review->rating, 4);
    EXPECT_EQ(review->comment, "Bien\naimé");
    EXPECT_TRUE(review->publish);
    EXPECT_EQ(review->email, "ana@example.be");
    EXPECT_EQ(review->device_id, "abc123");
    // A suggestion is never published.
    auto suggestion = read_review("app=kelvor&kind=suggestion&rating=5&comment=oui&publish=true", "kelvor", 1);
    ASSERT_TRUE(suggestion.has_value());
    EXPECT_FALSE(suggestion->publish);
}

TEST(ServiceReviews, BadFieldsAreRefusedByName) {
    // Valid without the optional fields, so a form built on it fails for what is appended. It
    // already holds a rating, which makes the duplicate case.
    const std::string base = "app=kelvor&kind=review&rating=5&publish=false";
    struct Case {
        std::string form;
        const char* reason;
    };
    // Reasons must match word for word. Some cases sit next to an accepted value: 45 starts with a
    // valid digit, "ok" is one letter shorter than the suggestion "oui" accepted above, and a line
    // break is refused in a name though a comment may hold one.
    const Case cases[] = {
        {"app=other&kind=review&rating=5&publish=false", "unknown app"},
        {"app=kelvor&kind=praise&rating=5&publish=false", "bad kind"},
        {"app=kelvor&kind=review&rating=0&publish=false", "bad rating"},
        {"app=kelvor&kind=review&rating=6&publish=false", "bad rating"},
        {"app=kelvor&kind=review&rating=45&publish=false", "bad rating"},
        {"app=kelvor&kind=review&publish=false", "bad rating"},
        {base + "&comment=" + std::string(1001, 'a'), "bad comment"},
        {"app=kelvor&kind=suggestion&rating=5&publish=false&comment=ok", "bad comment"},
        {"app=kelvor&kind=review&rating=5&publish=maybe", "bad publish"},
        {base + "&name=" + std::string(81, 'n'), "bad name"},
        {base + "&name=a%0Ab", "bad name"},
        {base + "&email=not-an-email", "bad email"},
        {base + "&email=a%40b", "bad email"},
        {base + "&email=" + std::string(251, 'a') + "%40b.be", "bad email"},
        {base + "&deviceId=%3Cscript%3E", "bad deviceId"},
        {base + "&locale=" + std::string(17, 'f'), "bad locale"},
        {base + "&comment=%ZZ", "bad escape in comment"},
        {base + "&comment=%C3", "invalid UTF-8 in comment"},
        {base + "&rating=5", "rating given twice"},
    };
    for (const auto& c : cases) {
        auto review = read_review(c.form, "kelvor", 1);
        ASSERT_FALSE(review.has_value()) << c.form;
        EXPECT_EQ(review.error(), c.reason) << c.form;
    }
    // 1,000 characters of two bytes each are within the limit: characters are counted, not bytes.
    std::string accents;
    // Each round adds one é as six escaped characters that decode to two bytes: 2,000 bytes of
    // comment in the end.
    for (int i = 0; i < 1000; ++i) accents += "%C3%A9";
    EXPECT_TRUE(read_review(base + "&comment=" + accents, "kelvor", 1).has_value());
}

TEST(ServiceReviews, RateLimitForgetsOldEvents) {
    // Two events per address in 60 seconds, for three addresses. A refused call does not count as
    // an event: at 61 only the one from 10 is left in a's window, whereas a counted refusal at 20
    // would have kept it full.
    RateLimiter limiter(2, 60, 3);
    EXPECT_TRUE(limiter.allow("a", 0));
    EXPECT_TRUE(limiter.allow("a", 10));
    EXPECT_FALSE(limiter.allow("a", 20));
    EXPECT_TRUE(limiter.allow("b", 20));
    EXPECT_TRUE(limiter.allow("a", 61));  // the first one has aged out
    // Past the address bound, the table is trimmed instead of growing.
    EXPECT_TRUE(limiter.allow("c", 62));
    // The fourth address where three fit. The last events of a, b and c (61, 20 and 62) are more
    // than 60 seconds old by now, so dropping them loosens no limit still in force.
    EXPECT_TRUE(limiter.allow("d", 200));
    EXPECT_TRUE(limiter.allow("e", 201));
}

TEST(ServiceText, LogMaskingAndEscaping) {
    // The first six characters of a token are kept, enough to tell feeds apart in the log. The
    // .ics ending stays, but a query after the token is dropped. A line break becomes a question
    // mark, so a path stays on one log line.
    EXPECT_EQ(mask_for_log("/api/apps/kelvor/calendar/0123456789abcdef0123456789abcdef.ics"),
              "/api/apps/kelvor/calendar/012345….ics");
    EXPECT_EQ(mask_for_log("/agenda/0123456789abcdef0123456789abcdef?lang=fr"), "/agenda/012345…");
    EXPECT_EQ(mask_for_log("/api/apps/kelvor/update/linux/x86_64/1.3.0"), "/api/apps/kelvor/update/linux/x86_64/1.3.0");
    EXPECT_EQ(mask_for_log("/a\nb"), "/a?b");
    EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));       // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));   // surrogate
    EXPECT_FALSE(is_valid_utf8("\xe2\x82"));       // cut short
    EXPECT_TRUE(is_valid_utf8("é€𝄞"));
}

TEST(ServiceText, HttpDatesReadBackToTheSameSecond) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    // One second before the epoch is the hard case: a division that rounds towards zero would put
    // it on 1 January 1970. The second case is the leap day of a century year that 400 divides.
    for (const Case& c : {Case{0, "Thu, 01 Jan 1970 00:00:00 GMT"},
                          Case{951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
                          Case{1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"},
                          Case{-1, "Wed, 31 Dec 1969 23:59:59 GMT"}}) {
        EXPECT_EQ(http_date(c.seconds), c.text);
        EXPECT_EQ(parse_http_date(c.text), c.seconds) << c.text;
    }
}

StoredFeed cached_text(const std::string& text) {
    return StoredFeed{std::make_shared<const std::string>(text), "\"" + text.substr(0, 8) + "\"", 1};
}

TEST(ServiceFeedCache, AFeedReadBetweenStoresStaysWhileUnreadOnesLeaveWithinTheBound) {
    // Room for two 1,000-byte feeds in each of the cache's shards.
    FeedCache cache(16 * 2600);
    std::string hot = "0123456789abcdef0123456789abcdef";
    StoredFeed hot_feed = cached_text(std::string(1000, 'h'));
    cache.store(hot, hot_feed);
    std::vector<std::string> others;
    for (int n = 0; n < 400; ++n) {
        // This read before each store is what keeps the hot feed: it marks it as in use when its
        // shard next needs room.
        ASSERT_TRUE(cache.find(hot));
        others.push_back("other" + std::to_string(n));
        cache.store(others.back(), cached_text(std::string(1000, 'o')));
    }
    auto found = cache.find(hot);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->body.get(), hot_feed.body.get());  // the same buffer, not a copy
    EXPECT_TRUE(cache.find(others.back()));
    std::size_t kept = 0;
    // 16 shards with room for two feeds each hold 32 at most, however the 400 tokens spread over
    // them.
    for (const auto& token : others) kept += cache.find(token) ? 1 : 0;
    EXPECT_LE(kept, 32u);
    EXPECT_GE(kept, 1u);
}

// A reader takes a ticket before reading the stored text and hands it to fill() with what it read.
// A store or a forget of the token in between makes the ticket stale, and fill() then changes
// nothing; otherwise a slow reader could bring back replaced or deleted text.
TEST(ServiceFeedCache, AReadThatRacedAWriteDoesNotPutBackTheOldText) {
    FeedCache cache(1 << 20);
    std::string token = "0123456789abcdef0123456789abcdef";
    auto ticket = cache.ticket(token);
    cache.store(token, cached_text("new text"));
    cache.fill(token, cached_text("old text"), ticket);
    EXPECT_EQ(*cache.find(token)->body, "new text");

    ticket = cache.ticket(token);
    cache.forget(token);
    cache.fill(token, cached_text("new text"), ticket);
    EXPECT_FALSE(cache.find(token));

    // With a ticket taken after the last change the fill goes through: a refused fill does not
    // block the token for later readers.
    cache.fill(token, cached_text("stored text"), cache.ticket(token));
    EXPECT_EQ(*cache.find(token)->body, "stored text");
}

TEST(ServicePages, DatesAndTimesInEachLanguage) {
    std::chrono::year_month_day date{std::chrono::year{2026}, std::chrono::month{3}, std::chrono::day{5}};
    EXPECT_EQ(long_date(PageLanguage::fr, date), "jeudi 5 mars 2026");
    EXPECT_EQ(long_date(PageLanguage::en, date), "Thursday 5 March 2026");
    EXPECT_EQ(long_date(PageLanguage::nl, date), "donderdag 5 maart 2026");
    EXPECT_EQ(short_time(PageLanguage::fr, "09:00"), "9h");
    EXPECT_EQ(short_time(PageLanguage::fr, "14:05"), "14h05");
    EXPECT_EQ(short_time(PageLanguage::nl, "09:30"), "9:30");
}

TEST(ServiceAgenda, RepetitionsAreExpandedWithinTheWindow) {
    std::string ics =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
        "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:Assurance\r\nDTSTART;VALUE=DATE:20250110\r\nRRULE:FREQ=MONTHLY;INTERVAL=6\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:2\r\nSUMMARY:Dentiste\r\nDTSTART:20260305T143000\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:3\r\nSUMMARY:Anniversaire\r\nDTSTART;VALUE=DATE:19900301\r\nRRULE:FREQ=YEARLY;INTERVAL=1\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    // The window of 365 days includes this day but not its end: the birthday on 1 March 2026 is
    // listed, the one on 1 March 2027, exactly 365 days on, is not. In steps of six months from 10
    // January 2025, the insurance falls inside it on 10 July 2026 and 10 January 2027.
    std::chrono::year_month_day today{std::chrono::year{2026}, std::chrono::month{3}, std::chrono::day{1}};
    auto events = coming_events(ics, today, 365, 50);
    std::vector<std::string> seen;
    for (const auto& e : events) {
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u %s %s", static_cast<int>(e.date.year()),
                      static_cast<unsigned>(e.date.month()), static_cast<unsigned>(e.date.day()),
                      e.time.value_or("-").c_str(), e.title.c_str());
        seen.push_back(text);
    }
    std::vector<std::string> expected = {
        "2026-03-01 - Anniversaire", "2026-03-05 14:30 Dentiste", "2026-07-10 - Assurance",
        "2027-01-10 - Assurance",
    };
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(coming_events("garbage", today, 365, 50).empty());
    // The last argument caps the list: four events are due, two are returned.
    EXPECT_EQ(coming_events(ics, today, 365, 2).size(), 2u);
}

}  // namespace
}  // namespace kelvor::service
