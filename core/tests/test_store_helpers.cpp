/*
 * Checks the small helpers the store rests on: reading and writing dates, cutting and trimming
 * text, date arithmetic and random tokens. Those tests compare results with expected values and
 * need no database. The last two use the store fixture, because settings live in a table and
 * timestamps depend on the pinned clock.
 */
#include <gtest/gtest.h>

#include <set>

#include "db/settings.h"
#include "test_store_fixture.h"

namespace kelvor {
namespace {

using std::chrono::year_month_day;

// Does not validate, so an impossible day would be built as given.
year_month_day ymd(int y, unsigned m, unsigned d) {
    return year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// An empty date means that the text must be refused.
struct DateCase {
    std::string text;
    std::optional<year_month_day> date;
};

// Month and day take one or two digits, and the year may carry a single sign. The shape alone is
// not enough: 2023-02-29 and 2025-04-31 fit it but name no real day. Nothing may surround the
// date, not even a space or a time.
TEST(ParseDate, AcceptsOnlyTheDatePattern) {
    const DateCase cases[] = {
        {"2025-03-07", ymd(2025, 3, 7)},
        {"2025-3-7", ymd(2025, 3, 7)},
        {"+2025-03-07", ymd(2025, 3, 7)},
        {"2024-02-29", ymd(2024, 2, 29)},
        {"0-01-01", ymd(0, 1, 1)},
        {"-0044-03-15", ymd(-44, 3, 15)},
        {"+12345-01-01", ymd(12345, 1, 1)},
        {"2023-02-29", std::nullopt},
        {"2025-04-31", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"2025-00-10", std::nullopt},
        {"2025-01-00", std::nullopt},
        {"", std::nullopt},
        {" 2025-03-07", std::nullopt},
        {"2025-03-07 ", std::nullopt},
        {"2025/03/07", std::nullopt},
        {"2025-03-07T10:00", std::nullopt},
        {"12025-01-01", std::nullopt},   // five digits need a sign
        {"2025-003-07", std::nullopt},
        {"2025-03-007", std::nullopt},
        {"+99999-01-01", std::nullopt},  // outside the supported years
        {"2025--03-07", std::nullopt},
        {"+-2025-03-07", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_date(c.text);
        if (c.date) {
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_EQ(*parsed, *c.date) << c.text;
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.text;
            // The error quotes the text exactly as received, stray spaces included.
            EXPECT_EQ(parsed.error(), "Date invalide : " + c.text);
        }
    }
}

TEST(FormatYmd, WritesFourDigitYearsAndSignsOutsideThem) {
    EXPECT_EQ(format_ymd(ymd(2025, 3, 7)), "2025-03-07");
    EXPECT_EQ(format_ymd(ymd(33, 1, 2)), "0033-01-02");
    // The plus sign is needed for reading back, since parse_date refuses five digits without one.
    EXPECT_EQ(format_ymd(ymd(12345, 1, 1)), "+12345-01-01");
    EXPECT_EQ(format_ymd(ymd(-44, 3, 15)), "-0044-03-15");
    // What is written reads back.
    for (auto date : {ymd(12345, 1, 1), ymd(-44, 3, 15), ymd(5, 5, 5)}) {
        // value() throws when the text does not parse, so a one-way format also fails here.
        EXPECT_EQ(parse_date(format_ymd(date)).value(), date);
    }
}

// A character is a code point: 日 takes three bytes in UTF-8 and 😀 four, yet each counts as one.
// Cutting after two bytes would leave an invalid sequence. A limit beyond the length returns the
// whole text.
TEST(TakeChars, CountsCharactersNotBytes) {
    EXPECT_EQ(take_chars("Échéance", 3), "Éch");
    EXPECT_EQ(take_chars("abcdefghij", 200), "abcdefghij");
    EXPECT_EQ(take_chars("日本語テキスト", 2), "日本");
    EXPECT_EQ(take_chars("a😀b", 2), "a😀");
    EXPECT_EQ(take_chars("", 5), "");
    EXPECT_EQ(take_chars("abc", 0), "");
}

// Spaces inside the text stay, as in "x y", and text made only of white space becomes empty.
TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"  Passeport \t\n", "Passeport"},
        {"\u00a0Carte\u202f", "Carte"},           // no-break spaces
        {"\u3000\u2003x y\u2028\u0085", "x y"},   // ideographic, em space, line separator, next line
        {"\u200bzero", "\u200bzero"},             // a zero-width space is not white space
        {"   ", ""},
        {"é", "é"},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_space(text), trimmed) << text;
}

// A day missing from the target month becomes that month's last day, in either direction: 31
// January plus 1 gives 28 February, or 29 in 2024, and 31 March minus 1 gives 28 February.
TEST(AddMonths, ClampsToTheMonthEndAndChecksTheRange) {
    EXPECT_EQ(add_months(ymd(2025, 1, 31), 1), ymd(2025, 2, 28));
    EXPECT_EQ(add_months(ymd(2024, 1, 31), 1), ymd(2024, 2, 29));
    EXPECT_EQ(add_months(ymd(2025, 11, 15), 3), ymd(2026, 2, 15));
    EXPECT_EQ(add_months(ymd(2025, 3, 31), -1), ymd(2025, 2, 28));
    EXPECT_EQ(add_months(ymd(2024, 2, 29), 12), ymd(2025, 2, 28));
    // A huge count must come back as a failure, not as signed overflow.
    EXPECT_FALSE(add_months(ymd(2025, 1, 1), INT64_MAX).has_value());
    // 480000 months fit the integer type, but they lead to the year 42025, above the 32767 that
    // std::chrono::year can hold.
    EXPECT_FALSE(add_months(ymd(2025, 1, 1), 12 * 40000).has_value());
    EXPECT_FALSE(add_days(ymd(2025, 1, 1), INT64_MAX).has_value());
    EXPECT_EQ(add_days(ymd(2025, 2, 27), 2), ymd(2025, 3, 1));
}

// Each token is 32 lower-case hex digits, that is 128 bits.
TEST(RandomHexToken, GivesDistinctLowerHexTokens) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        auto token = random_hex_token();
        ASSERT_TRUE(token.has_value());
        ASSERT_EQ(token->size(), 32u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
        seen.insert(*token);
    }
    // The set drops repeats, so a smaller size would mean that two tokens were equal.
    EXPECT_EQ(seen.size(), 20u);
}

using SettingsStore = testing::StoreTest;

TEST_F(SettingsStore, StoringTwiceKeepsOneRowWithTheLastValue) {
    // A key that was never stored reads as having no value.
    EXPECT_FALSE(read_setting(db(), "lang").has_value());
    ASSERT_TRUE(store_setting(db(), "lang", "fr").has_value());
    ASSERT_TRUE(store_setting(db(), "lang", "nl").has_value());
    EXPECT_EQ(read_setting(db(), "lang"), "nl");
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'lang'"), 1);
}

TEST_F(SettingsStore, TimestampsFollowTheClock) {
    // Replaces the time pinned by SetUp; hour, minute and second are single digits in part to show
    // the zero padding, as 9 becomes 09.
    set_fixed_clock(testing::at(2025, 3, 7, 18, 5, 9));
    EXPECT_EQ(now_timestamp(), "2025-03-07T18:05:09");
    EXPECT_EQ(today(), ymd(2025, 3, 7));
}

}  // namespace
}  // namespace kelvor
