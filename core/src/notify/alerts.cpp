#include "notify/alerts.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <thread>
#include <fmt/format.h>

#include "db/deadline.h"
#include "db/lifecycle.h"
#include "db/settings.h"
#include "db/sqlite.h"
#include "i18n/language.h"
#include "i18n/texts.h"
#include "lib/clock.h"
#include "kernel/threads.h"
#include "notify/delivery.h"

namespace kelvor {
namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

// The columns of an active deadline that the pass needs.
struct AlertItem {
    int64_t id = 0;
    std::string title;
    std::string category;
    std::string due_date;
    std::optional<std::string> due_time;
    std::vector<int64_t> reminders;
    std::optional<std::string> hint;
};

constexpr const char* ACTIVE_ITEMS_SQL =
    "SELECT id, title, category, due_date, due_time, reminders, hint FROM deadlines "
    "WHERE status = 'active' ORDER BY due_date ASC";

constexpr int64_t URGENT_WITHIN_DAYS = 7;
constexpr int64_t MINUTES_ALERT_FROM = 1;
constexpr int64_t MINUTES_ALERT_UNTIL = 65;
constexpr size_t MAX_SEPARATE_NOTIFICATIONS = 3;
constexpr std::string_view AGENDA_CATEGORY = "agenda";
constexpr std::string_view LIST_SEPARATOR = " · ";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A JSON array of 64-bit integers with nothing but white space around it.
std::optional<std::vector<int64_t>> parse_reminders(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    auto skip_space = [&] {
        while (i < n && is_json_space(text[i])) ++i;
    };
    skip_space();
    if (i >= n || text[i] != '[') return std::nullopt;
    ++i;
    skip_space();
    std::vector<int64_t> values;
    if (i < n && text[i] == ']') {
        ++i;
    } else {
        while (true) {
            const size_t start = i;
            if (i < n && text[i] == '-') ++i;
            if (i >= n || !is_digit(text[i])) return std::nullopt;
            if (text[i] == '0') {
                ++i;
            } else {
                while (i < n && is_digit(text[i])) ++i;
            }
            if (i < n && (text[i] == '.' || text[i] == 'e' || text[i] == 'E')) return std::nullopt;
            int64_t value = 0;
            auto [end, ec] = std::from_chars(text.data() + start, text.data() + i, value);
            if (ec != std::errc() || end != text.data() + i) return std::nullopt;
            values.push_back(value);
            skip_space();
            if (i < n && text[i] == ',') {
                ++i;
                skip_space();
                continue;
            }
            if (i < n && text[i] == ']') {
                ++i;
                break;
            }
            return std::nullopt;
        }
    }
    skip_space();
    if (i != n) return std::nullopt;
    return values;
}

// Reads up to max_digits decimal digits (at least one) as a number.
bool take_number(std::string_view text, size_t& i, size_t max_digits, int64_t& value) {
    const size_t start = i;
    while (i < text.size() && i - start < max_digits && is_digit(text[i])) ++i;
    if (i == start) return false;
    value = 0;
    for (size_t k = start; k < i; ++k) value = value * 10 + (text[k] - '0');
    return true;
}

// "%H:%M", hour 0 to 23, minute 0 to 59.
std::optional<int64_t> parse_due_time_seconds(std::string_view text) {
    size_t i = 0;
    int64_t hour = 0, minute = 0;
    if (!take_number(text, i, 2, hour)) return std::nullopt;
    if (i >= text.size() || text[i++] != ':') return std::nullopt;
    if (!take_number(text, i, 2, minute)) return std::nullopt;
    if (i != text.size() || hour > 23 || minute > 59) return std::nullopt;
    return (hour * 60 + minute) * 60;
}


bool text_or_null(const Statement& row, int col) {
    const int type = row.column_type(col);
    return type == SQLITE_TEXT || type == SQLITE_NULL;
}

// Between rows, the pass looks every so often whether a command waits for the lock (see collect).
constexpr size_t YIELD_CHECK_EVERY = 256;
constexpr int MAX_YIELDS = 4;

struct Yielded {};

std::expected<std::vector<AlertItem>, std::string> list_alert_items(sqlite3* db, const std::atomic<int>* waiting) {
    auto stmt = Statement::prepare(db, ACTIVE_ITEMS_SQL);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<AlertItem> items;
    while (true) {
        if (waiting && items.size() % YIELD_CHECK_EVERY == YIELD_CHECK_EVERY - 1 && waiting->load() > 0) {
            stmt->reset();
            throw Yielded{};
        }
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        if (stmt->column_type(0) != SQLITE_INTEGER || stmt->column_type(1) != SQLITE_TEXT ||
            stmt->column_type(2) != SQLITE_TEXT || stmt->column_type(3) != SQLITE_TEXT || !text_or_null(*stmt, 4) ||
            stmt->column_type(5) != SQLITE_TEXT || !text_or_null(*stmt, 6)) {
            stmt->reset();
            return std::unexpected(std::string("Type de colonne inattendu dans les échéances"));
        }
        AlertItem item;
        item.id = stmt->column_int(0);
        item.title = stmt->column_text(1);
        item.category = stmt->column_text(2);
        item.due_date = stmt->column_text(3);
        if (!stmt->is_null(4)) item.due_time = stmt->column_text(4);
        auto reminders = parse_reminders(stmt->column_text(5));
        item.reminders = reminders ? std::move(*reminders) : DEFAULT_REMINDERS;
        if (!stmt->is_null(6)) item.hint = stmt->column_text(6);
        items.push_back(std::move(item));
    }
    return items;
}

// The "notified" table, with its two statements prepared once per pass.
class NotifiedRecords {
public:
    explicit NotifiedRecords(sqlite3* db) : db_(db) {}

    bool contains(int64_t deadline_id, std::string_view due_date, int64_t offset_key) {
        if (!select_) {
            constexpr const char* sql =
                "SELECT 1 FROM notified WHERE deadline_id = ?1 AND due_date = ?2 AND offset_key = ?3";
            auto stmt = Statement::prepare(db_, sql);
            if (!stmt) return false;
            select_.emplace(std::move(*stmt));
        }
        select_->bind(1, deadline_id);
        select_->bind(2, due_date);
        select_->bind(3, offset_key);
        auto row = select_->step();
        select_->reset();
        return row && *row;
    }

    std::expected<void, std::string> record(int64_t deadline_id, std::string_view due_date,
                                            std::span<const int64_t> offset_keys) {
        if (offset_keys.empty()) return {};
        const std::string sent_at = now_timestamp();
        if (!insert_) {
            auto stmt = Statement::prepare(db_,
                                           "INSERT OR IGNORE INTO notified (deadline_id, due_date, offset_key, sent_at) "
                                           "VALUES (?1, ?2, ?3, ?4)");
            if (!stmt) return std::unexpected(stmt.error());
            insert_.emplace(std::move(*stmt));
        }
        for (int64_t key : offset_keys) {
            insert_->bind(1, deadline_id);
            insert_->bind(2, due_date);
            insert_->bind(3, key);
            insert_->bind(4, std::string_view(sent_at));
            auto done = insert_->run();
            insert_->reset();
            if (!done) return std::unexpected(done.error());
        }
        return {};
    }

private:
    sqlite3* db_;
    std::optional<Statement> select_;
    std::optional<Statement> insert_;
};

std::string day_notice_body(const AlertItem& item, int64_t d, year_month_day due) {
    std::string tail;
    if (item.due_time) tail = translate_with(" à {time}", {{"time", format_time(*item.due_time)}});
    std::string body;
    if (d <= -2) {
        body = translate_with("En retard de {n} jours", {{"n", std::to_string(-d)}});
    } else if (d == -1) {
        body = translate("En retard depuis hier");
    } else if (d == 0) {
        body = translate_with("C'est aujourd'hui{a}", {{"a", tail}});
    } else if (d == 1) {
        body = translate_with("C'est demain{a}", {{"a", tail}});
    } else if (d <= 60) {
        body = translate_with("Dans {n} jours, le {date}{a}",
                              {{"n", std::to_string(d)}, {"date", format_date(due)}, {"a", tail}});
    } else {
        body = translate_with("Le {date}{a}", {{"date", format_date(due)}, {"a", tail}});
    }
    if (CURRENT_LANGUAGE.load(std::memory_order_relaxed) == 0 && item.hint && !item.hint->empty()) {
        body.append(LIST_SEPARATOR);
        body.append(*item.hint);
    }
    return body;
}

// A notice decided by the pass, waiting to be recorded.
struct PendingNotice {
    const AlertItem* item;
    std::vector<int64_t> keys;  // to record, the notice's own key last
    std::string body;
};

// Decides the notices of one pass and records them; runs under the database lock. The look-ups run in
// one read transaction (one file lock for the whole list instead of one per look-up); the records are
// written afterwards, each on its own, and a notice joins the queue only once its record is written, so
// that a store that refuses writes cannot make it repeat at every pass. Nothing else writes to the
// database while the lock is held, so deciding first and recording second gives the same result as
// recording each notice as soon as it is decided.
// When `waiting` is given and a command comes to wait for the lock while the deadlines are read or the
// notices decided, the pass steps aside before it has written anything (the read transaction rolls
// back) and answers false; it is then run again from the start, so that a save never waits behind a
// whole pass. After a few such starts it runs to the end whatever comes (see alert_pass).
bool collect(sqlite3* db, const LocalTime& now, std::vector<Notice>& queue, AlertCounts& counts,
             const std::atomic<int>* waiting) {
    const bool notices_on = read_setting(db, "notifications") != std::optional<std::string>("0");
    const int64_t notify_hour = read_notify_hour(db);

    (void)roll_forward_recurring(db);

    auto reading = Transaction::begin(db, "BEGIN");
    std::vector<AlertItem> items;
    try {
        auto listed = list_alert_items(db, waiting);
        if (listed) items = std::move(*listed);
    } catch (const Yielded&) {
        return false;  // nothing written; the read transaction rolls back
    }

    const bool day_notices_held = !notices_on || static_cast<int64_t>(now.hour) < notify_hour;
    const sys_days today_days{now.date};
    NotifiedRecords notified(db);
    std::vector<PendingNotice> pending;

    for (size_t index = 0; index < items.size(); ++index) {
        if (waiting && index % YIELD_CHECK_EVERY == YIELD_CHECK_EVERY - 1 && waiting->load() > 0) {
            return false;  // still nothing written
        }
        const AlertItem& item = items[index];
        const auto due = parse_date(item.due_date);
        if (!due) continue;
        const int64_t d = (sys_days{*due} - today_days).count();
        const bool agenda = item.category == AGENDA_CATEGORY;

        if (notices_on && d == 0 && item.due_time) {
            if (auto due_seconds = parse_due_time_seconds(*item.due_time)) {
                const LocalTime fresh = local_now();
                const int64_t now_seconds = fresh.hour * 3600 + fresh.minute * 60 + fresh.second;
                const int64_t minutes = (*due_seconds - now_seconds) / 60;
                if (minutes >= MINUTES_ALERT_FROM && minutes <= MINUTES_ALERT_UNTIL &&
                    !notified.contains(item.id, item.due_date, MINUTES_ALERT_KEY)) {
                    pending.push_back({&item,
                                       {MINUTES_ALERT_KEY},
                                       translate_with("Dans {n} min, à {time}", {{"n", std::to_string(minutes)},
                                                                                 {"time", format_time(*item.due_time)}})});
                }
            }
        }

        if (!agenda) {
            if (d <= URGENT_WITHIN_DAYS) ++counts.urgent;
            if (d <= -1) ++counts.overdue;
        }

        if (day_notices_held || (agenda && d <= -1)) continue;
        std::vector<int64_t> keys;
        int64_t key = 0;
        if (d <= -1) {
            key = -1 - ((-d - 1) / 3);
            keys.push_back(key);
        } else {
            for (int64_t days : item.reminders) {
                if (days >= d) keys.push_back(days);
            }
            if (keys.empty()) continue;
            key = *std::min_element(keys.begin(), keys.end());
            keys.push_back(key);
        }
        if (notified.contains(item.id, item.due_date, key)) continue;
        pending.push_back({&item, std::move(keys), day_notice_body(item, d, *due)});
    }
    if (reading) (void)reading->commit();

    for (PendingNotice& notice : pending) {
        if (notified.record(notice.item->id, notice.item->due_date, notice.keys)) {
            queue.push_back(Notice{notice.item->title, std::move(notice.body)});
        }
    }
    return true;
}

template <typename F>
void ignoring_failure(F&& step) {
    try {
        step();
    } catch (...) {
        // The tray, the badge and the interface catch up at the next pass.
    }
}

}  // namespace

Json alert_counts_to_json(const AlertCounts& counts) {
    Json json = Json::object();
    json["urgent"] = counts.urgent;
    json["overdue"] = counts.overdue;
    return json;
}

bool already_notified(sqlite3* db, int64_t deadline_id, std::string_view due_date, int64_t offset_key) {
    return NotifiedRecords(db).contains(deadline_id, due_date, offset_key);
}

std::expected<void, std::string> mark_notified(sqlite3* db, int64_t deadline_id, std::string_view due_date,
                                               std::span<const int64_t> offset_keys) {
    return NotifiedRecords(db).record(deadline_id, due_date, offset_keys);
}

std::string tray_tooltip(uint64_t urgent) {
    if (urgent == 0) return translate("Kelvor — tout est en ordre");
    if (urgent == 1) return translate("Kelvor — 1 échéance demande votre attention");
    return translate_with("Kelvor — {n} échéances demandent votre attention", {{"n", std::to_string(urgent)}});
}

std::vector<Notice> group_notices(const std::vector<Notice>& queue) {
    if (queue.size() <= MAX_SEPARATE_NOTIFICATIONS) return queue;
    std::string titles;
    for (const Notice& notice : queue) {
        if (!titles.empty()) titles.append(LIST_SEPARATOR);
        titles.append(notice.title);
    }
    return {Notice{translate_with("{n} échéances demandent votre attention", {{"n", std::to_string(queue.size())}}),
                   std::move(titles)}};
}

AlertCounts alert_pass(App& app) {
    if (!app.state) return {};
    const LocalTime now = local_now();
    std::vector<Notice> queue;
    AlertCounts counts;
    for (int attempt = 0;; ++attempt) {
        try {
            auto guard = lock_database(*app.state);
            if (!guard) return {};
            queue.clear();
            counts = {};
            if (collect(guard->db(), now, queue, counts, attempt < MAX_YIELDS ? &app.state->waiting : nullptr)) break;
        } catch (...) {
            return {};
        }
        // The pass stepped aside: let the waiting command in, then start over.
        for (int i = 0; i < 100 && app.state->waiting.load() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The lock is released: deliver, then show the counts.
    ignoring_failure([&] {
        for (const Notice& notification : group_notices(queue)) {
            deliver_notification(app, notification.title, notification.body);
        }
    });
    ignoring_failure([&] {
        auto& window = app.ports.window;
        if (app.ports.badge && window && window->exists()) {
            app.ports.badge->set_count(static_cast<int64_t>(counts.urgent));
        }
    });
    ignoring_failure([&] {
        if (auto& tray = app.ports.tray) {
            tray->set_tooltip(tray_tooltip(counts.urgent));
            tray->set_title(counts.urgent > 0 ? std::to_string(counts.urgent) : std::string());
        }
    });
    ignoring_failure([&] {
        if (app.ports.events) app.ports.events->emit("alerts-updated", alert_counts_to_json(counts));
    });
    return counts;
}

void alert_loop(App& app) {
    run_loop(real_sleeper(), ALERT_LOOP, [&app] { (void)alert_pass(app); });
}

}  // namespace kelvor
