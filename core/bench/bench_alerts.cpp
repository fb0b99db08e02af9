// An alert pass over 10,000 active deadlines whose reminders have all gone out already (the common
// case: a pass that finds nothing new), next to a bare read of the same active deadlines.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "db/database.h"
#include "db/deadline.h"
#include "db/settings.h"
#include "db/sqlite.h"
#include "kernel/app_state.h"
#include "lib/clock.h"
#include "notify/alerts.h"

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

void BM_BareReadOfActiveDeadlines(benchmark::State& bench) {
    Fixture& f = fixture();
    auto start = steady_clock::now();
    int64_t runs = 0;
    for (auto _ : bench) {
        auto guard = lock_database(*f.state);
        auto list = list_active_deadlines(guard->db());
        benchmark::DoNotOptimize(list);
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

}  // namespace
}  // namespace kelvor
