#pragma once
// Settings rows and the small store helpers shared by every subsystem.
#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor {

// The value stored under key; any failure reads as absent.
std::optional<std::string> read_setting(sqlite3* db, std::string_view key);

// Upserts key = value.
std::expected<void, std::string> store_setting(sqlite3* db, std::string_view key, std::string_view value);

// The current local time "%Y-%m-%dT%H:%M:%S": the single source of every stored timestamp.
std::string now_timestamp();

// Today's local calendar date.
std::chrono::year_month_day today();

// "%Y-%m-%d"; a year outside 0 to 9999 is written with its sign and at least four digits.
std::string format_ymd(std::chrono::year_month_day date);

// 32 lower-case hexadecimal characters from 16 random bytes of the system's secure random source.
std::expected<std::string, std::string> random_hex_token();

// Reads "%Y-%m-%d" (year of one to four digits or signed, month and day of one or two digits); the date
// must exist. Fails with "Date invalide : {}" holding the text as given.
std::expected<std::chrono::year_month_day, std::string> parse_date(std::string_view text);

// The first n characters (Unicode scalar values) of a UTF-8 text; the whole text when shorter.
std::string take_chars(std::string_view text, size_t n);

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_space(std::string_view text);

// Whole days from `from` to `to` (negative when `to` comes first).
int64_t days_between(std::chrono::year_month_day from, std::chrono::year_month_day to);

// The date `days` later, or nullopt when it falls outside the supported year range.
std::optional<std::chrono::year_month_day> add_days(std::chrono::year_month_day date, int64_t days);

// The date `months` later, the day clamped to the end of the target month; nullopt outside the year range.
std::optional<std::chrono::year_month_day> add_months(std::chrono::year_month_day date, int64_t months);

inline constexpr int64_t DEFAULT_NOTIFY_HOUR = 9;

// "notify_hour": a decimal integer with an optional sign; absent or anything else is 9.
int64_t read_notify_hour(sqlite3* db);

}  // namespace kelvor
