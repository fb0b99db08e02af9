/*
 * Gives the local date and time, either from the system or from a value pinned for the whole
 * process. set_fixed_clock and local_now share that value under one mutex, so they may be called
 * from different threads. A pinned clock does not advance.
 */
#include "lib/clock.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace kelvor {
namespace {
std::mutex clock_mutex;
std::optional<LocalTime> fixed_clock;
}  // namespace

void set_fixed_clock(std::optional<LocalTime> fixed) {
    std::lock_guard lock(clock_mutex);
    fixed_clock = fixed;
}

LocalTime local_now() {
    {
        std::lock_guard lock(clock_mutex);
        if (fixed_clock) return *fixed_clock;
    }
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    LocalTime t;
    // std::tm counts years from 1900 and months from 0, so 124 and 1 mean February 2024.
    t.date = std::chrono::year_month_day{std::chrono::year{parts.tm_year + 1900},
                                         std::chrono::month{static_cast<unsigned>(parts.tm_mon + 1)},
                                         std::chrono::day{static_cast<unsigned>(parts.tm_mday)}};
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec;
    return t;
}

std::optional<LocalTime> parse_local_time(const std::string& text) {
    int y, mo, d, h, mi, s;
    char tail;
    // The trailing %c is filled only if something follows the seconds; that makes the count 7, so
    // exactly 6 means nothing was left over.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) {
        return std::nullopt;
    }
    std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                     std::chrono::day{static_cast<unsigned>(d)}};
    // ok() checks the day against its month and year, refusing 30 February.
    if (!date.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return std::nullopt;
    return LocalTime{date, h, mi, s};
}

}  // namespace kelvor
