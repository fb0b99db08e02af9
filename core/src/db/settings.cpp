/*
 * Reads and writes settings rows and supplies the date, text and token helpers used around them.
 * Dates enter through parse_date, which lets only real calendar days through, are shifted as day
 * or month counts, and leave through format_ymd in a form parse_date can read again. take_chars
 * and trim_space both walk UTF-8 through decode_at, which moves on by at least one byte even on
 * malformed text, so their loops end. read_notify_hour builds on read_setting and falls back to
 * the default whenever the stored text is not a plain integer.
 */
#include "db/settings.h"

#include <charconv>

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>

#include "db/sqlite.h"
#include "lib/clock.h"

namespace kelvor {

std::optional<std::string> read_setting(sqlite3* db, std::string_view key) {
    auto stmt = Statement::prepare(db, "SELECT value FROM settings WHERE key = ?1");
    if (!stmt) return std::nullopt;
    stmt->bind(1, key);
    auto row = stmt->step();
    // Two levels: an empty row is a failed step, a false one means no such key. Both read as
    // absent.
    if (!row || !*row) return std::nullopt;
    if (stmt->column_type(0) != SQLITE_TEXT) return std::nullopt;
    // Copied into its own string before the reset, because SQLite's column memory does not outlive
    // it.
    std::string value = stmt->column_text(0);
    stmt->reset();
    return value;
}

std::expected<void, std::string> store_setting(sqlite3* db, std::string_view key, std::string_view value) {
    // One statement covers both insert and update; ON CONFLICT(key) needs a unique or primary key
    // constraint on that column.
    auto stmt = Statement::prepare(db,
                                   "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, key);
    stmt->bind(2, value);
    return stmt->run();
}

std::string format_ymd(std::chrono::year_month_day date) {
    int year = static_cast<int>(date.year());
    unsigned month = static_cast<unsigned>(date.month());
    unsigned day = static_cast<unsigned>(date.day());
    if (year >= 0 && year <= 9999) return fmt::format("{:04}-{:02}-{:02}", year, month, day);
    // The sign is printed separately, so the year is made positive first: -44 gives "-0044" and
    // 12345 gives "+12345". parse_date needs that sign to accept more than four digits.
    return fmt::format("{}{:04}-{:02}-{:02}", year < 0 ? '-' : '+', year < 0 ? -year : year, month, day);
}

std::string now_timestamp() {
    // Date and time come from a single clock reading; two readings around midnight could pair one
    // day with the other day's time.
    LocalTime t = local_now();
    return fmt::format("{}T{:02}:{:02}:{:02}", format_ymd(t.date), t.hour, t.minute, t.second);
}

std::chrono::year_month_day today() { return local_now().date; }

std::expected<std::string, std::string> random_hex_token() {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure. It has to run before randombytes_buf.
    if (sodium_init() < 0) return std::unexpected(std::string("Générateur aléatoire indisponible"));
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(32);
    for (unsigned char byte : bytes) {
        // High half first, so the byte 0x3f becomes "3f".
        token += digits[byte >> 4];
        token += digits[byte & 0x0f];
    }
    // Wipes the raw bytes from the stack; unlike a plain memset, the compiler may not drop this
    // call.
    sodium_memzero(bytes, sizeof bytes);
    return token;
}

namespace {

// The range std::chrono::year can hold. Years are checked against it before they are converted.
constexpr int64_t MIN_YEAR = -32767;
constexpr int64_t MAX_YEAR = 32767;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads digits at pos (at least one, at most max_digits) into value; false when none or too many.
bool read_number(std::string_view text, size_t& pos, size_t max_digits, int64_t& value) {
    size_t start = pos;
    value = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        // One digit too many is a failure, not a stopping point, so a month written "012" is
        // refused. The cap also keeps value far from overflow.
        if (pos - start >= max_digits) return false;
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    return pos > start;
}

// Days since 1970-01-01 for a valid date.
int64_t to_days(std::chrono::year_month_day date) {
    return std::chrono::sys_days(date).time_since_epoch().count();
}

const int64_t MIN_DAYS = to_days(std::chrono::year_month_day{
    std::chrono::year{static_cast<int>(MIN_YEAR)}, std::chrono::January, std::chrono::day{1}});
const int64_t MAX_DAYS = to_days(std::chrono::year_month_day{
    std::chrono::year{static_cast<int>(MAX_YEAR)}, std::chrono::December, std::chrono::day{31}});

}  // namespace

std::expected<std::chrono::year_month_day, std::string> parse_date(std::string_view text) {
    auto invalid = [&] { return std::unexpected(fmt::format("Date invalide : {}", text)); };
    size_t pos = 0;
    bool negative = false;
    bool signed_year = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        signed_year = true;
        ++pos;
    }
    int64_t year = 0, month = 0, day = 0;
    // An unsigned year has one to four digits; a signed one may be longer, within the supported range.
    if (!read_number(text, pos, signed_year ? 6 : 4, year)) return invalid();
    if (negative) year = -year;
    // Must come before the conversion to std::chrono::year: six digits allow 999999, which that
    // type cannot represent.
    if (year < MIN_YEAR || year > MAX_YEAR) return invalid();
    if (pos >= text.size() || text[pos] != '-') return invalid();
    ++pos;
    if (!read_number(text, pos, 2, month)) return invalid();
    if (pos >= text.size() || text[pos] != '-') return invalid();
    ++pos;
    if (!read_number(text, pos, 2, day)) return invalid();
    if (pos != text.size()) return invalid();
    if (month < 1 || month > 12 || day < 1 || day > 31) return invalid();
    std::chrono::year_month_day date{std::chrono::year{static_cast<int>(year)},
                                     std::chrono::month{static_cast<unsigned>(month)},
                                     std::chrono::day{static_cast<unsigned>(day)}};
    // The ranges above still let through days that do not exist, such as 2025-02-30 or 29 February
    // outside a leap year.
    if (!date.ok()) return invalid();
    return date;
}

int64_t days_between(std::chrono::year_month_day from, std::chrono::year_month_day to) {
    return to_days(to) - to_days(from);
}

std::optional<std::chrono::year_month_day> add_days(std::chrono::year_month_day date, int64_t days) {
    int64_t start = to_days(date);
    int64_t result = 0;
    // The sum is checked for overflow first, then against the first and last supported day, before
    // a date is built from it.
    if (__builtin_add_overflow(start, days, &result) || result < MIN_DAYS || result > MAX_DAYS) return std::nullopt;
    return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{result}}};
}

// Moves along a single month count, then clamps the day. For 2025-01-31 plus 1, the index is
// 24300, the target 24301, which gives year 2025 and month 2, and 31 is cut to 28. Clamping loses
// the original day: adding 1 twice ends on 28 March, adding 2 at once on 31 March.
std::optional<std::chrono::year_month_day> add_months(std::chrono::year_month_day date, int64_t months) {
    // Months counted from year 0, January.
    int64_t index = static_cast<int64_t>(static_cast<int>(date.year())) * 12 +
                    static_cast<int64_t>(static_cast<unsigned>(date.month())) - 1;
    int64_t target = 0;
    if (__builtin_add_overflow(index, months, &target)) return std::nullopt;
    // Rounds down for negative targets, where plain division would round towards zero. Target -1
    // gives year -1 and month 12; target -12 gives year -1 and month 1.
    int64_t year = target >= 0 ? target / 12 : -((-target + 11) / 12);
    int64_t month = target - year * 12 + 1;
    if (year < MIN_YEAR || year > MAX_YEAR) return std::nullopt;
    std::chrono::year_month y_m{std::chrono::year{static_cast<int>(year)},
                                std::chrono::month{static_cast<unsigned>(month)}};
    std::chrono::day last = std::chrono::year_month_day_last{y_m.year(), std::chrono::month_day_last{y_m.month()}}.day();
    std::chrono::day day = std::min(date.day(), last);
    return std::chrono::year_month_day{y_m.year(), y_m.month(), day};
}

namespace {

// Length of the UTF-8 sequence starting with byte b (1 for a stray byte).
size_t sequence_length(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 1;
}

// Decodes the character at pos and sets len to its byte length; a byte that starts no whole sequence
// counts as one character of its own.
char32_t decode_at(std::string_view text, size_t pos, size_t& len) {
    constexpr char32_t STRAY = 0xFFFD;
    auto b = static_cast<unsigned char>(text[pos]);
    len = 1;
    if (b < 0x80) return b;
    size_t want = sequence_length(b);
    // A length of 1 at this point is a continuation byte or an invalid lead byte; the second test
    // stops the loop below from reading past the end of the text.
    if (want == 1 || want > text.size() - pos) return STRAY;
    len = want;
    // Keeps only the payload bits of the lead byte: for three bytes the mask is 0x0F. The bytes E2
    // 80 83 give 2, then 0x80, then 0x2003, a white space character.
    char32_t c = b & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) {
        auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is examined next
            // as a possible start of its own.
            len = 1;
            return STRAY;
        }
        c = (c << 6) | (next & 0x3F);
    }
    return c;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

// Cuts between characters, never inside one: two characters of "été" are three bytes. A combining
// mark counts as a character of its own.
std::string take_chars(std::string_view text, size_t n) {
    size_t pos = 0;
    for (size_t count = 0; count < n && pos < text.size(); ++count) {
        size_t len = 0;
        decode_at(text, pos, len);
        pos += len;
    }
    return std::string(text.substr(0, pos));
}

// The result is a view into text, so the caller must keep the underlying buffer alive while using
// it.
std::string_view trim_space(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t len = 0;
        if (!is_white_space(decode_at(text, start, len))) break;
        start += len;
    }
    size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last character.
        size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80 && end - back < 4) --back;
        size_t len = 0;
        char32_t c = decode_at(text, back, len);
        // For "a" followed by a lone 0x80, the step back lands on the "a", whose length of 1 ends
        // before end; the stray byte is then judged alone and, not being white space, stops the
        // trimming.
        if (back + len != end) {
            // Not a whole character ending here: treat the last byte alone.
            back = end - 1;
            c = static_cast<unsigned char>(text[back]) < 0x80 ? static_cast<unsigned char>(text[back]) : 0xFFFD;
        }
        if (!is_white_space(c)) break;
        end = back;
    }
    return text.substr(start, end - start);
}

int64_t read_notify_hour(sqlite3* db) {
    auto text = read_setting(db, "notify_hour");
    if (!text) return DEFAULT_NOTIFY_HOUR;
    std::string_view digits = *text;
    // std::from_chars accepts a minus but not a plus, so the plus is removed by hand. The inner
    // test is needed because "+-5" would otherwise be read as -5.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return DEFAULT_NOTIFY_HOUR;
    }
    if (digits.empty()) return DEFAULT_NOTIFY_HOUR;
    int64_t hour = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), hour);
    // Requires the whole text to be used, so "9h" gives the default and not 9.
    if (ec != std::errc() || end != digits.data() + digits.size()) return DEFAULT_NOTIFY_HOUR;
    return hour;
}

}  // namespace kelvor
