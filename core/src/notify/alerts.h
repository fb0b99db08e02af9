#pragma once
// The reminder engine: one alert pass decides which notices are due, records each one in "notified" so
// that it goes out once, counts urgent and overdue deadlines, then (without the database lock) delivers
// the notices and updates the tray, the launcher badge and the interface.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/app_state.h"
#include "lib/json.h"

namespace kelvor {

struct AlertCounts {
    uint64_t urgent = 0;   // active, not agenda, due in 7 days or less (overdue included)
    uint64_t overdue = 0;  // active, not agenda, due before today
    bool operator==(const AlertCounts&) const = default;
};

// Offset key of the alert shortly before a due time on the due day.
inline constexpr int64_t MINUTES_ALERT_KEY = -1000;

// {"urgent": n, "overdue": n}.
Json alert_counts_to_json(const AlertCounts& counts);

// True when the notice is recorded; a database error reads as not recorded.
bool already_notified(sqlite3* db, int64_t deadline_id, std::string_view due_date, int64_t offset_key);

// Records the notices (INSERT OR IGNORE) with one shared time; stops at the first error.
std::expected<void, std::string> mark_notified(sqlite3* db, int64_t deadline_id, std::string_view due_date,
                                               std::span<const int64_t> offset_keys);

// The tray tooltip for the urgent count, in the current language.
std::string tray_tooltip(uint64_t urgent);

// What one notice says: the deadline's own title and the body.
struct Notice {
    std::string title, body;
    bool operator==(const Notice&) const = default;
};

// The notifications for one pass's queue: one per notice up to three, a single summary above.
std::vector<Notice> group_notices(const std::vector<Notice>& queue);

// One pass. Never fails; a database that cannot be locked gives (0, 0) and nothing else happens.
AlertCounts alert_pass(App& app);

// The body of the alert thread: first pass after 3 s, then one every 300 s.
void alert_loop(App& app);

}  // namespace kelvor
