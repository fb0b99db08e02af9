// The calendar document over 10,000 active deadlines, next to a bare SELECT of the same rows written as
// plain content lines with the same folding (target: within 2×); and the unforced upload with unchanged
// content, which must send nothing and cost about one build plus one SHA-256.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

#include "calendar/feed.h"
#include "calendar/ics.h"
#include "db/database.h"
#include "db/settings.h"
#include "lib/clock.h"

namespace kelvor {
namespace {

constexpr int DEADLINES = 10'000;

// Keeps secrets in a map, and all three methods take the mutex before touching it. An unknown
// account is an empty optional in find, not an error, and removing one succeeds.
struct MemorySecrets final : SecretPort {
    std::mutex mutex;
    std::map<std::string, std::string> items;
    std::expected<std::optional<std::string>, std::string> find(const std::string& account) override {
        std::lock_guard lock(mutex);
        auto it = items.find(account);
        return it == items.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    }
    std::expected<void, std::string> store(const std::string& account, const std::string& secret) override {
        std::lock_guard lock(mutex);
        items[account] = secret;
        return {};
    }
    std::expected<void, std::string> remove(const std::string& account) override {
        std::lock_guard lock(mutex);
        items.erase(account);
        return {};
    }
};

// Answers 200 with empty contents without touching the network. The counter is atomic, so it can
// be read while another thread sends.
struct CountingHttp final : HttpClient {
    std::atomic<int> sent{0};
    HttpResult send(const HttpRequest&) override {
        ++sent;
        return HttpResponse{200, {}, {}};
    }
};

struct Fixture {
    std::filesystem::path dir;
    App app;
    CountingHttp http;
};

Fixture& fixture() {
    static Fixture* made = [] {
        set_fixed_clock(LocalTime{std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::March,
                                                              std::chrono::day{10}},
                                  9, 0, 0});
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvor-bench-ics-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        // mkdtemp has already rewritten pattern, so the fixture's dir receives the real folder
        // name.
        auto* f = new Fixture{pattern, {}, {}};
        auto connection = open_database(f->dir);
        if (!connection) std::abort();
        f->app.state = new AppState(std::move(*connection));
        f->app.ports.secrets = std::make_shared<MemorySecrets>();
        sqlite3* db = f->app.state->db.get();
        (void)exec_batch(db, "BEGIN");
        std::mt19937 random(7);
        // Returns 0 to n - 1 and advances the shared generator. Adding, dropping or reordering a
        // call changes the values drawn after it, and so the data that later figures are compared
        // on.
        auto pick = [&](int n) { return static_cast<int>(random() % n); };
        auto insert = Statement::prepare(
            db,
            "INSERT INTO deadlines (kind, title, category, due_date, recurrence_months, reminders, hint, "
            "created_at, updated_at, due_time, uid, end_date, repeat_weeks) VALUES ('other', ?1, 'home', ?2, ?3, "
            "?4, ?5, 'x', 'x', ?6, lower(hex(randomblob(16))), ?7, ?8)");
        for (int i = 0; i < DEADLINES; ++i) {
            bool agenda = pick(4) == 0;
            // Days stop at 27 so that the day + 1 used for an end date below is still valid in
            // February.
            int year = 2024 + pick(3), month = 1 + pick(12), day = 1 + pick(27);
            insert->reset();
            // The comma and semicolon have to be escaped in calendar text, and the accents take
            // several bytes. With a four-digit number the title has 74 bytes, so "SUMMARY:" plus
            // the title makes 82, beyond the 75 a calendar line may hold, and folding gets work to
            // do.
            insert->bind(1, fmt::format("Échéance n° {} — renouvellement « contrôle, entretien; dossier »", i));
            insert->bind(2, fmt::format("{:04}-{:02}-{:02}", year, month, day));
            // SQLite keeps bound values across a reset, so the else branch has to bind null;
            // otherwise the row would inherit the value of the one before. The same holds for the
            // other optional columns below.
            if (!agenda && pick(3) == 0) insert->bind(3, int64_t{pick(2) ? 12 : 1}); else insert->bind(3, nullptr);
            insert->bind(4, pick(3) == 0 ? "[30,7,1,0]" : "[14,7,1]");
            if (pick(2) == 0) insert->bind(5, "Prévoyez une photo d'identité récente.\nEt le formulaire."); else insert->bind(5, nullptr);
            // Hours run from 8 to 19 and minutes are 0, 15, 30 or 45, so times lie between 08:00
            // and 19:45.
            if (agenda) insert->bind(6, fmt::format("{:02}:{:02}", 8 + pick(12), 15 * pick(4))); else insert->bind(6, nullptr);
            if (agenda && pick(3) == 0) insert->bind(7, fmt::format("{:04}-{:02}-{:02}", year, month, day + 1)); else insert->bind(7, nullptr);
            // Drawn independently of the end date, so one agenda row can have both an end date and
            // a weekly repeat.
            if (agenda && pick(4) == 0) insert->bind(8, int64_t{1}); else insert->bind(8, nullptr);
            if (!insert->run()) std::abort();
        }
        (void)exec_batch(db, "INSERT OR REPLACE INTO settings VALUES ('notify_hour', '9')");
        (void)exec_batch(db, "COMMIT");
        // An enabled feed whose last upload is the current content.
        if (!enable_calendar_feed(f->app, f->http)) std::abort();
        return f;
    }();
    return *made;
}

// The first call builds the whole fixture; later calls just return its connection.
sqlite3* db() { return fixture().app.state->db.get(); }

// The same rows, each column used by the document written as one folded content line.
std::string plain_lines(sqlite3* db) {
    auto stmt = Statement::prepare(db,
                                   "SELECT id, uid, title, due_date, due_time, end_date, recurrence_months, "
                                   "repeat_weeks, reminders, hint FROM deadlines WHERE status = 'active' "
                                   "ORDER BY due_date ASC");
    if (!stmt) std::abort();
    // Entry n labels column n of the SELECT above, so the list, the query and the loop bound of 10
    // must change together.
    static const char* names[] = {"ID:", "UID:", "SUMMARY:", "DUE:", "TIME:", "END:", "MONTHS:", "WEEKS:",
                                  "REMINDERS:", "DESCRIPTION:"};
    std::string out;
    std::string line;
    while (true) {
        auto row = stmt->step();
        if (!row) std::abort();
        if (!*row) break;
        for (int col = 0; col < 10; ++col) {
            line = names[col];
            // A null column still yields a line with its bare label, such as "END:", so a row
            // costs ten lines whatever it holds. SQLite turns the integer columns into text.
            if (!stmt->is_null(col)) line += stmt->column_text(col);
            write_ics_line(line, out);
        }
    }
    return out;
}

std::string document() {
    auto built = build_ics(db());
    if (!built) std::abort();
    return std::move(*built);
}

void BM_PlainLines(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(plain_lines(db()));
}
BENCHMARK(BM_PlainLines)->Unit(benchmark::kMillisecond);

void BM_BuildIcs(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = document();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["ics_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildIcs)->Unit(benchmark::kMillisecond);

// Both in the same run, alternating, with their ratio.
void BM_BuildIcsVersusPlainLines(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    // Alternating the two inside one loop lets slow drift of the machine, such as a change of
    // clock speed, weigh on both sums alike.
    Clock::duration ics{}, plain{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(plain_lines(db()));
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(document());
        auto t2 = Clock::now();
        plain += t1 - t0;
        ics += t2 - t1;
    }
    // The conversion to double matters: dividing two whole-number durations drops the fraction, so
    // 3 ms over 2 ms would give 1 instead of 1.5.
    state.counters["ratio"] = std::chrono::duration<double>(ics) / std::chrono::duration<double>(plain);
}
BENCHMARK(BM_BuildIcsVersusPlainLines)->Unit(benchmark::kMillisecond)->Iterations(20);

// The unforced upload with unchanged content next to one build and one hash; it must send nothing.
void BM_UnchangedUploadVersusBuildAndHash(benchmark::State& state) {
    Fixture& f = fixture();
    using Clock = std::chrono::steady_clock;
    Clock::duration upload{}, build{};
    // Enabling the feed used this same client, so the count is taken here and subtracted at the
    // end; the requests counter then covers the loop alone.
    int before = f.http.sent.load();
    for (auto _ : state) {
        auto t0 = Clock::now();
        {
            // The inner block gives the database lock back before t1, so the upload starts with
            // the lock free and the build's span includes the unlocking.
            auto guard = lock_database(*f.app.state);
            auto built = build_ics(guard->db());
            benchmark::DoNotOptimize(ics_content_hash(*built));
        }
        auto t1 = Clock::now();
        auto uploaded = upload_calendar_feed(f.app, false, f.http);
        auto t2 = Clock::now();
        // A successful result holding true means that something was uploaded, so both an error and
        // a true value spoil the run.
        if (!uploaded || *uploaded) state.SkipWithError("the unchanged content was uploaded");
        build += t1 - t0;
        upload += t2 - t1;
    }
    state.counters["ratio"] = std::chrono::duration<double>(upload) / std::chrono::duration<double>(build);
    state.counters["requests"] = f.http.sent.load() - before;
}
BENCHMARK(BM_UnchangedUploadVersusBuildAndHash)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace kelvor
