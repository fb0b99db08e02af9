#pragma once
// Reading stored calendar documents with libical: a check at upload and the coming events for the
// agenda page.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::service {

// Nesting of BEGIN/END blocks (after unfolding) no deeper than 8, and libical reads a VCALENDAR.
bool is_readable_calendar(std::string_view ics);

struct AgendaEvent {
    std::chrono::year_month_day date;
    std::optional<std::string> time;  // "HH:MM" for a timed event, none for an all-day one
    std::string title;
};

// Occurrences starting on or after `today` and before `today` + `days`, repetitions expanded, sorted by
// date and time, at most `limit`.
std::vector<AgendaEvent> coming_events(std::string_view ics, std::chrono::year_month_day today, int days,
                                       std::size_t limit);

}  // namespace kelvor::service
