#pragma once
// The local wall clock. Tests and the headless driver can pin it (KELVOR_NOW); everything that reads
// the time of day or today's date goes through here.
#include <chrono>
#include <optional>
#include <string>

namespace kelvor {

struct LocalTime {
    std::chrono::year_month_day date;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

LocalTime local_now();

// Pins the clock (nullopt returns to the system clock).
void set_fixed_clock(std::optional<LocalTime> fixed);

// Reads "YYYY-MM-DDTHH:MM:SS".
std::optional<LocalTime> parse_local_time(const std::string& text);

}  // namespace kelvor
