#pragma once
// The iCalendar document (RFC 5545) of the active deadlines: one event each, all-day or timed, with its
// repetition rule and alarms from its reminders. The same text is exported to a file and published as
// the subscribable feed.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kelvor {

// Appends one content line, folded by octets (never inside a UTF-8 character) so that every physical
// line has at most 75 octets, then CR LF.
void write_ics_line(std::string_view line, std::string& out);

// TEXT value escaping: backslash, ";", ",", line breaks (CR LF, LF and a lone CR) as "\n"; every other
// control character except TAB is dropped, so that no value can start a new content line.
std::string escape_ics_text(std::string_view text);

// "%Y%m%d".
std::string format_ics_date(std::chrono::year_month_day date);

// BEGIN:VALARM, ACTION:DISPLAY, DESCRIPTION (the title), TRIGGER, END:VALARM.
void write_valarm(std::string& out, std::string_view trigger, std::string_view title);

// The document of the active deadlines, stamped with the current UTC time. Needs the database lock
// held by the caller; fails only when the deadlines cannot be listed.
std::expected<std::string, std::string> build_ics(sqlite3* db);
// The same with a given stamp (every event of one document carries the same DTSTAMP).
std::expected<std::string, std::string> build_ics(sqlite3* db, std::chrono::system_clock::time_point stamp);

// SHA-256 (64 lower-case hexadecimal characters) of the document without its DTSTAMP lines: two builds
// from unchanged deadlines give the same hash.
std::string ics_content_hash(std::string_view document);

// The alarm trigger of a reminder of d days, or an empty text when it gives no alarm (0 on a timed
// event) or cannot be represented. notify_hour places the alarms of all-day events.
std::string ics_trigger(int64_t days, bool timed, int64_t notify_hour);

}  // namespace kelvor
