#include "calendar/ics.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include "build_config.h"
#include "db/deadline.h"
#include "db/settings.h"

namespace kelvor {
namespace {

constexpr size_t FOLD_OCTETS = 75;
constexpr int64_t DEFAULT_NOTIFY_HOUR = 9;
constexpr size_t MAX_ALARMS = 3;
// Calendar readers keep a duration as 32-bit seconds (about 68 years); a longer trigger is not written.
constexpr int64_t MAX_TRIGGER_SECONDS = INT32_MAX;

// Byte length of the UTF-8 character at pos; a byte that starts no whole character counts alone.
size_t char_length(std::string_view text, size_t pos) {
    auto lead = static_cast<unsigned char>(text[pos]);
    size_t want = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    if (want > text.size() - pos) return 1;
    for (size_t i = 1; i < want; ++i) {
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
    }
    return want;
}

// "notify_hour": a decimal integer with an optional sign; absent or unreadable is 9.
int64_t read_notify_hour(sqlite3* db) {
    auto text = read_setting(db, "notify_hour");
    if (!text) return DEFAULT_NOTIFY_HOUR;
    std::string_view digits = *text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return DEFAULT_NOTIFY_HOUR;
    }
    if (digits.empty()) return DEFAULT_NOTIFY_HOUR;
    int64_t hour = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), hour);
    if (ec != std::errc() || end != digits.data() + digits.size()) return DEFAULT_NOTIFY_HOUR;
    return hour;
}

// "%H:%M", hour 0 to 23 and minute 0 to 59, one or two digits each.
std::optional<std::pair<int, int>> parse_hour_minute(std::string_view text) {
    auto number = [&](size_t& i, int& value) {
        size_t start = i;
        value = 0;
        while (i < text.size() && i - start < 2 && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
        return i > start;
    };
    size_t i = 0;
    int hour = 0, minute = 0;
    if (!number(i, hour) || i >= text.size() || text[i++] != ':' || !number(i, minute)) return std::nullopt;
    if (i != text.size() || hour > 23 || minute > 59) return std::nullopt;
    return std::pair{hour, minute};
}

// iCalendar dates have four-digit years.
bool ics_year(std::chrono::year_month_day date) {
    int year = static_cast<int>(date.year());
    return year >= 0 && year <= 9999;
}

std::string format_stamp(std::chrono::system_clock::time_point stamp) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(stamp);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                       utc.tm_min, utc.tm_sec);
}

std::string format_ics_date_time(std::chrono::year_month_day date, int hour, int minute) {
    return fmt::format("{}T{:02}{:02}00", format_ics_date(date), hour, minute);
}

// The alarm reminders: values >= 0, ascending, without duplicates, the first three positions.
std::vector<int64_t> alarm_positions(std::vector<int64_t> reminders) {
    std::erase_if(reminders, [](int64_t d) { return d < 0; });
    std::sort(reminders.begin(), reminders.end());
    reminders.erase(std::unique(reminders.begin(), reminders.end()), reminders.end());
    if (reminders.size() > MAX_ALARMS) reminders.resize(MAX_ALARMS);
    return reminders;
}

// Writes one event; false when its dates cannot be written (left out, like an unreadable due date).
bool write_event(const Deadline& d, int64_t notify_hour, const std::string& stamp, std::string& out) {
    auto due = parse_date(d.due_date);
    if (!due || !ics_year(*due)) return false;
    std::optional<std::chrono::year_month_day> end;
    if (d.end_date) {
        if (auto parsed = parse_date(*d.end_date); parsed && days_between(*due, *parsed) > 0) end = *parsed;
    }
    std::optional<std::pair<int, int>> time;
    if (d.due_time) time = parse_hour_minute(*d.due_time);

    std::string start_line, end_line;
    if (time) {
        auto [hour, minute] = *time;
        start_line = "DTSTART:" + format_ics_date_time(*due, hour, minute);
        if (end) {
            if (!ics_year(*end)) return false;
            end_line = "DTEND:" + format_ics_date_time(*end, hour, minute);
        } else if (hour == 23) {
            auto next = add_days(*due, 1);
            if (!next || !ics_year(*next)) return false;
            end_line = "DTEND:" + format_ics_date_time(*next, 0, minute);
        } else {
            end_line = "DTEND:" + format_ics_date_time(*due, hour + 1, minute);
        }
    } else {
        auto after = add_days(end ? *end : *due, 1);
        if (!after || !ics_year(*after)) return false;
        start_line = "DTSTART;VALUE=DATE:" + format_ics_date(*due);
        end_line = "DTEND;VALUE=DATE:" + format_ics_date(*after);
    }

    write_ics_line("BEGIN:VEVENT", out);
    // The uid comes from other computers' files too: escaped like any text so it stays on its line.
    std::string uid = d.uid.empty() ? std::to_string(d.id) : escape_ics_text(d.uid);
    write_ics_line(fmt::format("UID:{}@{}", uid, build::CALENDAR_UID_DOMAIN), out);
    write_ics_line("DTSTAMP:" + stamp, out);
    write_ics_line("SUMMARY:" + escape_ics_text(d.title), out);
    write_ics_line(start_line, out);
    write_ics_line(end_line, out);
    if (!time) write_ics_line("TRANSP:TRANSPARENT", out);
    if (d.repeat_weeks && *d.repeat_weeks > 0) {
        write_ics_line(fmt::format("RRULE:FREQ=WEEKLY;INTERVAL={}", *d.repeat_weeks), out);
    } else if (d.recurrence_months && *d.recurrence_months > 0) {
        int64_t m = *d.recurrence_months;
        write_ics_line(m % 12 == 0 ? fmt::format("RRULE:FREQ=YEARLY;INTERVAL={}", m / 12)
                                   : fmt::format("RRULE:FREQ=MONTHLY;INTERVAL={}", m),
                       out);
    }
    if (d.hint && !trim_space(*d.hint).empty()) write_ics_line("DESCRIPTION:" + escape_ics_text(*d.hint), out);
    write_ics_line("CATEGORIES:Kelvor", out);
    for (int64_t days : alarm_positions(d.reminders)) {
        std::string trigger = ics_trigger(days, time.has_value(), notify_hour);
        if (!trigger.empty()) write_valarm(out, trigger, d.title);
    }
    if (time) write_valarm(out, "-PT1H", d.title);
    write_ics_line("END:VEVENT", out);
    return true;
}

}  // namespace

void write_ics_line(std::string_view line, std::string& out) {
    size_t count = 0;
    size_t pos = 0;
    while (pos < line.size()) {
        size_t len = char_length(line, pos);
        if (count + len > FOLD_OCTETS) {
            out += "\r\n ";
            count = 1;
        }
        out.append(line.substr(pos, len));
        count += len;
        pos += len;
    }
    out += "\r\n";
}

std::string escape_ics_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case ';': out += "\\;"; break;
            case ',': out += "\\,"; break;
            case '\r':
                // CR LF is one line break; a lone CR is one too.
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
                out += "\\n";
                break;
            case '\n': out += "\\n"; break;
            case '\t': out += c; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) break;  // other control characters
                out += c;
        }
    }
    return out;
}

std::string format_ics_date(std::chrono::year_month_day date) {
    return fmt::format("{:04}{:02}{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
}

void write_valarm(std::string& out, std::string_view trigger, std::string_view title) {
    write_ics_line("BEGIN:VALARM", out);
    write_ics_line("ACTION:DISPLAY", out);
    write_ics_line("DESCRIPTION:" + escape_ics_text(title), out);
    write_ics_line(fmt::format("TRIGGER:{}", trigger), out);
    write_ics_line("END:VALARM", out);
}

std::string ics_trigger(int64_t days, bool timed, int64_t notify_hour) {
    if (days < 0) return {};
    int64_t seconds = 0;
    if (timed) {
        if (days == 0) return {};
        if (__builtin_mul_overflow(days, int64_t{86400}, &seconds) || seconds > MAX_TRIGGER_SECONDS) return {};
        return fmt::format("-P{}D", days);
    }
    // Minutes from the due day's midnight back to the alarm: d × 1440 − h × 60, checked.
    int64_t day_minutes = 0, hour_minutes = 0, minutes = 0;
    if (__builtin_mul_overflow(days, int64_t{1440}, &day_minutes) ||
        __builtin_mul_overflow(notify_hour, int64_t{60}, &hour_minutes) ||
        __builtin_sub_overflow(day_minutes, hour_minutes, &minutes) || minutes == INT64_MIN ||
        __builtin_mul_overflow(minutes, int64_t{60}, &seconds) || seconds > MAX_TRIGGER_SECONDS ||
        seconds < -MAX_TRIGGER_SECONDS) {
        return {};
    }
    if (minutes >= 0) return fmt::format("-PT{}M", minutes);
    return fmt::format("PT{}M", -minutes);
}

std::expected<std::string, std::string> build_ics(sqlite3* db) {
    return build_ics(db, std::chrono::system_clock::now());
}

std::expected<std::string, std::string> build_ics(sqlite3* db, std::chrono::system_clock::time_point when) {
    const int64_t notify_hour = read_notify_hour(db);
    const std::string stamp = format_stamp(when);
    std::string out;
    for (const char* line : {"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Quorvane//Kelvor//FR", "CALSCALE:GREGORIAN",
                             "METHOD:PUBLISH", "X-WR-CALNAME:Kelvor", "X-WR-CALDESC:Mes échéances et rendez-vous (Kelvor)",
                             "REFRESH-INTERVAL;VALUE=DURATION:PT4H", "X-PUBLISHED-TTL:PT4H"}) {
        write_ics_line(line, out);
    }
    auto deadlines = list_active_deadlines(db);
    if (!deadlines) return std::unexpected(deadlines.error());
    out.reserve(out.size() + deadlines->size() * 640);
    for (const auto& deadline : *deadlines) write_event(deadline, notify_hour, stamp, out);
    write_ics_line("END:VCALENDAR", out);
    return out;
}

std::string ics_content_hash(std::string_view document) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    size_t pos = 0;
    while (pos < document.size()) {
        size_t newline = document.find('\n', pos);
        size_t next = newline == std::string_view::npos ? document.size() : newline + 1;
        std::string_view line = document.substr(pos, (newline == std::string_view::npos ? document.size() : newline) - pos);
        if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.starts_with("DTSTAMP:")) {
            crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(line.data()), line.size());
        }
        pos = next;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (unsigned char b : digest) {
        text += hex[b >> 4];
        text += hex[b & 0x0f];
    }
    return text;
}

}  // namespace kelvor
