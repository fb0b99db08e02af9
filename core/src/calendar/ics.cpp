#include "calendar/ics.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <optional>
#include <vector>

#include "build_config.h"
#include "db/deadline.h"
#include "db/row_reader.h"
#include "db/settings.h"
#include "db/sqlite.h"
#include "lib/sha256.h"

namespace kelvor {
namespace {

constexpr size_t FOLD_OCTETS = 75;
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

// The alarm reminders: values >= 0, ascending, without duplicates, the first three positions.
std::vector<int64_t> alarm_positions(std::vector<int64_t> reminders) {
    std::erase_if(reminders, [](int64_t d) { return d < 0; });
    std::sort(reminders.begin(), reminders.end());
    reminders.erase(std::unique(reminders.begin(), reminders.end()), reminders.end());
    if (reminders.size() > MAX_ALARMS) reminders.resize(MAX_ALARMS);
    return reminders;
}

// One alarm, its DESCRIPTION line given already folded.
void write_alarm_lines(std::string& out, std::string_view trigger, std::string_view folded_description) {
    write_ics_line("BEGIN:VALARM", out);
    write_ics_line("ACTION:DISPLAY", out);
    out += folded_description;
    out += "TRIGGER:";
    out += trigger;  // short and ASCII: never folded
    out += "\r\n";
    write_ics_line("END:VALARM", out);
}

// Appends the escaped TEXT value to out (see escape_ics_text).
void append_escaped(std::string& out, std::string_view text) {
    size_t run = 0;  // start of the current run of characters copied as they are
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '\\' && c != ';' && c != ',' && c != 0x7F) continue;
        if (c == '\t') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '\\': out += "\\\\"; break;
            case ';': out += "\\;"; break;
            case ',': out += "\\,"; break;
            case '\r':
                // CR LF is one line break; a lone CR is one too.
                if (i + 1 < text.size() && text[i + 1] == '\n') run = ++i + 1;
                out += "\\n";
                break;
            case '\n': out += "\\n"; break;
            default: break;  // other control characters are dropped
        }
    }
    out.append(text.substr(run));
}

// Appends value as exactly `width` decimal digits (0 <= value < 10^width).
void append_digits(std::string& out, unsigned value, int width) {
    char digits[4];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<size_t>(width));
}

// Dates of years 0 to 9999 only (the caller checks).
void append_date(std::string& out, std::chrono::year_month_day date) {
    append_digits(out, static_cast<unsigned>(static_cast<int>(date.year())), 4);
    append_digits(out, static_cast<unsigned>(date.month()), 2);
    append_digits(out, static_cast<unsigned>(date.day()), 2);
}

void append_date_time(std::string& out, std::chrono::year_month_day date, int hour, int minute) {
    append_date(out, date);
    out += 'T';
    append_digits(out, static_cast<unsigned>(hour), 2);
    append_digits(out, static_cast<unsigned>(minute), 2);
    out += "00";
}

// Writes one event; false when its dates cannot be written (left out, like an unreadable due date).
// `line` is a buffer reused from event to event.
bool write_event(const Deadline& d, int64_t notify_hour, std::string_view stamp, std::string& line, std::string& out) {
    auto due = parse_date(d.due_date);
    if (!due || !ics_year(*due)) return false;
    std::optional<std::chrono::year_month_day> end;
    if (d.end_date) {
        if (auto parsed = parse_date(*d.end_date); parsed && days_between(*due, *parsed) > 0) end = *parsed;
    }
    std::optional<std::pair<int, int>> time;
    if (d.due_time) time = parse_hour_minute(*d.due_time);

    // The end first: an event whose end cannot be written is left out before anything is written.
    std::chrono::year_month_day end_day = *due;
    int end_hour = 0, end_minute = 0;
    if (time) {
        auto [hour, minute] = *time;
        end_minute = minute;
        if (end) {
            end_day = *end;
            end_hour = hour;
        } else if (hour == 23) {
            auto next = add_days(*due, 1);
            if (!next) return false;
            end_day = *next;
        } else {
            end_hour = hour + 1;
        }
    } else {
        auto after = add_days(end ? *end : *due, 1);
        if (!after) return false;
        end_day = *after;
    }
    if (!ics_year(end_day)) return false;

    write_ics_line("BEGIN:VEVENT", out);
    // The uid comes from other computers' files too: escaped like any text so it stays on its line.
    line.assign("UID:");
    if (d.uid.empty()) fmt::format_to(std::back_inserter(line), "{}", d.id);
    else append_escaped(line, d.uid);
    line += '@';
    line += build::CALENDAR_UID_DOMAIN;
    write_ics_line(line, out);
    line.assign("DTSTAMP:");
    line += stamp;
    write_ics_line(line, out);
    std::string title;
    append_escaped(title, d.title);
    line.assign("SUMMARY:");
    line += title;
    write_ics_line(line, out);
    if (time) {
        line.assign("DTSTART:");
        append_date_time(line, *due, time->first, time->second);
        write_ics_line(line, out);
        line.assign("DTEND:");
        append_date_time(line, end_day, end_hour, end_minute);
        write_ics_line(line, out);
    } else {
        line.assign("DTSTART;VALUE=DATE:");
        append_date(line, *due);
        write_ics_line(line, out);
        line.assign("DTEND;VALUE=DATE:");
        append_date(line, end_day);
        write_ics_line(line, out);
        write_ics_line("TRANSP:TRANSPARENT", out);
    }
    if (d.repeat_weeks && *d.repeat_weeks > 0) {
        write_ics_line(fmt::format("RRULE:FREQ=WEEKLY;INTERVAL={}", *d.repeat_weeks), out);
    } else if (d.recurrence_months && *d.recurrence_months > 0) {
        int64_t m = *d.recurrence_months;
        write_ics_line(m % 12 == 0 ? fmt::format("RRULE:FREQ=YEARLY;INTERVAL={}", m / 12)
                                   : fmt::format("RRULE:FREQ=MONTHLY;INTERVAL={}", m),
                       out);
    }
    if (d.hint && !trim_space(*d.hint).empty()) {
        line.assign("DESCRIPTION:");
        append_escaped(line, *d.hint);
        write_ics_line(line, out);
    }
    write_ics_line("CATEGORIES:Kelvor", out);
    // The alarms' DESCRIPTION line is the same for each: folded once.
    line.assign("DESCRIPTION:");
    line += title;
    std::string description;
    write_ics_line(line, description);
    for (int64_t days : alarm_positions(d.reminders)) {
        std::string trigger = ics_trigger(days, time.has_value(), notify_hour);
        if (!trigger.empty()) write_alarm_lines(out, trigger, description);
    }
    if (time) write_alarm_lines(out, "-PT1H", description);
    write_ics_line("END:VEVENT", out);
    return true;
}

}  // namespace

void write_ics_line(std::string_view line, std::string& out) {
    if (line.size() <= FOLD_OCTETS) {
        out.append(line);
        out += "\r\n";
        return;
    }
    size_t count = 0;    // octets on the current physical line
    size_t segment = 0;  // where the current physical line's text starts
    size_t pos = 0;
    while (pos < line.size()) {
        size_t len = static_cast<unsigned char>(line[pos]) < 0x80 ? 1 : char_length(line, pos);
        if (count + len > FOLD_OCTETS) {
            out.append(line.substr(segment, pos - segment));
            out += "\r\n ";
            segment = pos;
            count = 1;
        }
        count += len;
        pos += len;
    }
    out.append(line.substr(segment));
    out += "\r\n";
}

std::string escape_ics_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    append_escaped(out, text);
    return out;
}

std::string format_ics_date(std::chrono::year_month_day date) {
    return fmt::format("{:04}{:02}{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
}

void write_valarm(std::string& out, std::string_view trigger, std::string_view title) {
    std::string description = "DESCRIPTION:";
    append_escaped(description, title);
    write_ics_line("BEGIN:VALARM", out);
    write_ics_line("ACTION:DISPLAY", out);
    write_ics_line(description, out);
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
    // The active deadlines by due date, as the store lists them, reading only what the document uses;
    // each row is written as soon as it is read.
    auto stmt = Statement::prepare(db,
                                   "SELECT id, title, due_date, recurrence_months, reminders, hint, due_time, uid, "
                                   "end_date, repeat_weeks FROM deadlines WHERE status = 'active' ORDER BY due_date ASC");
    if (!stmt) return std::unexpected(stmt.error());
    // Room for the whole document at once (about 1 KiB an event).
    if (auto counted = Statement::prepare(db, "SELECT COUNT(*) FROM deadlines WHERE status = 'active'")) {
        if (auto row = counted->step(); row && *row) out.reserve(out.size() + static_cast<size_t>(counted->column_int(0)) * 1024);
        counted->reset();
    }
    std::string line;
    Deadline d;
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        RowReader r(*stmt);
        d.id = r.integer(0);
        d.title = r.text(1);
        d.due_date = r.text(2);
        d.recurrence_months = r.opt_integer(3);
        std::string reminders = r.text(4);
        d.hint = r.opt_text(5);
        d.due_time = r.opt_text(6);
        d.uid = r.opt_text(7).value_or("");
        d.end_date = r.opt_text(8);
        d.repeat_weeks = r.opt_integer(9);
        if (r.error()) {
            stmt->reset();
            return std::unexpected(*r.error());
        }
        d.reminders = read_reminders_column(reminders);
        write_event(d, notify_hour, stamp, line, out);
    }
    write_ics_line("END:VCALENDAR", out);
    return out;
}

std::string ics_content_hash(std::string_view document) {
    Sha256 hashing;
    size_t pos = 0;
    while (pos < document.size()) {
        size_t newline = document.find('\n', pos);
        size_t next = newline == std::string_view::npos ? document.size() : newline + 1;
        std::string_view line = document.substr(pos, (newline == std::string_view::npos ? document.size() : newline) - pos);
        if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.starts_with("DTSTAMP:")) hashing.update(line);
        pos = next;
    }
    return hashing.hex();
}

}  // namespace kelvor
