// An alert pass over 10,000 active deadlines whose reminders have all gone out already (the common
// case: a pass that finds nothing new), next to its floor: the same seven columns and one "notified"
// look-up per row. Then the round trip of a save while each save starts a refresh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "db/database.h"
#include "db/deadline.h"
#include "db/settings.h"
#include "db/sqlite.h"
#include "kernel/app_state.h"
#include "lib/clock.h"
#include "notify/alerts.h"
#include "kernel/threads.h"
#include "wiring/command_table.h"

namespace kelvor {
namespace {

using namespace std::chrono;

constexpr int DEADLINES = 10'000;
constexpr year_month_day BENCH_TODAY = 2026y / March / 2d;

struct NullEvents final : EventPort {
    void emit(const std::string&, const Json&) override {}
};
struct NullNotifier final : NotifierPort {
    std::expected<void, std::string> deliver(const std::string&, const std::string&) override { return {}; }
};
struct NullTray final : TrayPort {
    std::expected<void, std::string> create(const TrayMenuTexts&) override { return {}; }
    void set_menu(const TrayMenuTexts&) override {}
    void set_title(const std::string&) override {}
    void set_tooltip(const std::string&) override {}
};
struct NullBadge final : BadgePort {
    void set_count(int64_t) override {}
};
struct NullWindow final : WindowPort {
    bool exists() override { return true; }
    void unminimize() override {}
    void show() override {}
    void focus() override {}
    void hide() override {}
};

// 10,000 realistic active deadlines due from 60 days ago to 29 days ahead (each one within reach of a
// reminder, so that every deadline costs the pass a look-up), all of their notices already recorded.
struct Fixture {
    std::filesystem::path dir;
    std::unique_ptr<AppState> state;
    App app;

    Fixture() {
        dir = std::filesystem::temp_directory_path() / ("kelvor-bench-alerts-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        auto connection = open_database(dir);
        if (!connection) throw std::runtime_error(connection.error());
        state = std::make_unique<AppState>(std::move(*connection));
        app.state = state.get();
        app.ports.events = std::make_shared<NullEvents>();
        app.ports.notifier = std::make_shared<NullNotifier>();
        app.ports.tray = std::make_shared<NullTray>();
        app.ports.badge = std::make_shared<NullBadge>();
        app.ports.window = std::make_shared<NullWindow>();
        set_fixed_clock(LocalTime{BENCH_TODAY, 11, 0, 0});

        sqlite3* db = state->db.get();
        std::mt19937 random(42);
        const char* kinds[] = {"id_card", "car_inspection", "insurance", "boiler", "tax", "warranty", "vaccine"};
        const char* categories[] = {"admin", "vehicule", "maison", "sante", "finances", "agenda"};
        const char* reminders[] = {"[30,7,1,0]", "[60,30,7,0]", "[14,3,0]", "[7,1,0]"};
        (void)exec_batch(db, "BEGIN");
        auto insert = Statement::prepare(
            db,
            "INSERT INTO deadlines (kind, title, category, due_date, due_time, reminders, hint, notes, amount, "
            "status, created_at, updated_at, uid, checklist) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'active', "
            "'2026-01-10T09:00:00', '2026-01-10T09:00:00', ?10, ?11)");
        for (int i = 0; i < DEADLINES; ++i) {
            const int offset = static_cast<int>(random() % 90) - 60;
            insert->bind(1, kinds[i % 7]);
            insert->bind(2, "Échéance numéro " + std::to_string(i) + " du foyer");
            insert->bind(3, categories[i % 6]);
            insert->bind(4, format_ymd(year_month_day{sys_days{BENCH_TODAY} + days{offset}}));
            if (i % 5 == 0) insert->bind(5, "14:30"); else insert->bind(5, nullptr);
            insert->bind(6, reminders[i % 4]);
            if (i % 3 == 0) insert->bind(7, "Prendre la carte grise"); else insert->bind(7, nullptr);
            insert->bind(8, "Notes libres sur cette échéance, avec quelques mots de plus.");
            insert->bind(9, 120.0 + i);
            insert->bind(10, fmt_uid(i));
            insert->bind(11, "[{\"text\":\"Prendre rendez-vous\",\"done\":false}]");
            (void)insert->run();
            insert->reset();
        }
        (void)exec_batch(db, "COMMIT");
        // The first pass records every notice that is due; later passes find them all recorded.
        (void)alert_pass(app);
    }

    static std::string fmt_uid(int i) {
        char buffer[33];
        std::snprintf(buffer, sizeof buffer, "%032x", i);
        return buffer;
    }

    ~Fixture() {
        app.state = nullptr;
        state.reset();
        std::filesystem::remove_all(dir);
        set_fixed_clock(std::nullopt);
    }
};

Fixture& fixture() {
    static Fixture* shared = new Fixture();
    return *shared;
}

double bare_read_ns = 0;
double alert_pass_ns = 0;

// The honest floor of a pass: the same seven columns of the active deadlines, in the same order, each
// row read into its record, plus one "notified" look-up per row.
void BM_BareReadOfActiveDeadlines(benchmark::State& bench) {
    Fixture& f = fixture();
    auto start = steady_clock::now();
    int64_t runs = 0;
    for (auto _ : bench) {
        auto guard = lock_database(*f.state);
        sqlite3* db = guard->db();
        auto rows = Statement::prepare(db,
                                       "SELECT id, title, category, due_date, due_time, reminders, hint FROM deadlines "
                                       "WHERE status = 'active' ORDER BY due_date ASC");
        auto seen = Statement::prepare(
            db, "SELECT 1 FROM notified WHERE deadline_id = ?1 AND due_date = ?2 AND offset_key = ?3");
        int64_t found = 0;
        std::string title, category, due_date, due_time, reminders, hint;
        while (true) {
            auto row = rows->step();
            if (!row || !*row) break;
            int64_t id = rows->column_int(0);
            title = rows->column_text(1);
            category = rows->column_text(2);
            due_date = rows->column_text(3);
            if (!rows->is_null(4)) due_time = rows->column_text(4);
            reminders = rows->column_text(5);
            if (!rows->is_null(6)) hint = rows->column_text(6);
            seen->bind(1, id);
            seen->bind(2, std::string_view(due_date));
            seen->bind(3, int64_t{0});
            auto hit = seen->step();
            seen->reset();
            if (hit && *hit) ++found;
        }
        benchmark::DoNotOptimize(found);
        ++runs;
    }
    bare_read_ns = duration<double, std::nano>(steady_clock::now() - start).count() / static_cast<double>(runs);
    bench.SetItemsProcessed(runs * DEADLINES);
}
BENCHMARK(BM_BareReadOfActiveDeadlines)->Unit(benchmark::kMillisecond);

void BM_AlertPassAllRecorded(benchmark::State& bench) {
    Fixture& f = fixture();
    auto start = steady_clock::now();
    int64_t runs = 0;
    for (auto _ : bench) {
        AlertCounts counts = alert_pass(f.app);
        benchmark::DoNotOptimize(counts);
        ++runs;
    }
    alert_pass_ns = duration<double, std::nano>(steady_clock::now() - start).count() / static_cast<double>(runs);
    bench.SetItemsProcessed(runs * DEADLINES);
    if (bare_read_ns > 0) bench.counters["x_bare_read"] = alert_pass_ns / bare_read_ns;
}
BENCHMARK(BM_AlertPassAllRecorded)->Unit(benchmark::kMillisecond);

// Saves one after the other, each answered before the next is sent, as the interface does; every save
// asks for a refresh (an alert pass over the 10,000 deadlines), which must not hold up the next save.
// The time counted is the save's own round trip, pauses excluded.
void BM_SaveRoundTrip(benchmark::State& bench) {
    Fixture& f = fixture();
    const CommandSpec* save = find_command("save_deadline");
    if (!save) {
        bench.SkipWithError("no save_deadline");
        return;
    }
    int64_t n = 0;
    std::vector<double> times;
    for (auto _ : bench) {
        Json input = {{"id", 1 + n % 50},
                      {"kind", "insurance"},
                      {"title", "Assurance " + std::to_string(n)},
                      {"category", "finances"},
                      {"dueDate", "2026-04-15"},
                      {"reminders", Json::array({30, 7, 1, 0})}};
        auto t0 = steady_clock::now();
        Reply reply = run_command(f.app, *save, Json{{"input", input}});
        times.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
        if (!reply) {
            bench.SkipWithError(reply.error().c_str());
            break;
        }
        ++n;
        if (bench.range(0) > 0) std::this_thread::sleep_for(milliseconds(bench.range(0)));
    }
    wait_for_refreshes();
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        bench.counters["median_ms"] = times[times.size() / 2];
        bench.counters["p95_ms"] = times[times.size() * 95 / 100];
    }
}
// Argument: the pause between two saves, in milliseconds (0: back to back; 5 and 40: a pass finds room).
BENCHMARK(BM_SaveRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(150)->Arg(0)->Arg(5)->Arg(40);

}  // namespace
}  // namespace kelvor
