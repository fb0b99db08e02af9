// "get_snapshot" over 10,000 deadlines of a realistic mix, next to a bare SELECT of the same rows and
// columns written as compact JSON. The combined benchmark reports both times and their ratio
// (target: the snapshot within 2× the bare read).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "db/database.h"
#include "db/deadline.h"
#include "db/json_object.h"
#include "db/snapshot.h"
#include "lib/clock.h"
#include "lib/json.h"

namespace kelvor {
namespace {

// Sets the table size and so the shares below: pick(4) == 0 gives about 2,500 agenda rows,
// pick(50) == 0 about 200 photos.
constexpr int DEADLINES = 10'000;

// `db` owns the open connection and `dir` keeps the path of its temporary directory. The
// benchmarks borrow a raw `sqlite3*` from `db`, which stays valid because the one Fixture made
// below is never deleted.
struct Fixture {
    std::filesystem::path dir;
    Connection db;
};

// Builds the database once: deadlines of every kind, a third with checklists, a quarter agenda items
// (time of day, several days, theme, some weekly), monthly and yearly ones, some done, amounts, a few
// photos, documents on some, and a history of completions.
Fixture& fixture() {
    // The static initialiser runs on the first call only, so whichever benchmark comes first
    // builds the rows and the others share them. Each benchmark calls fixture() before its loop,
    // which keeps the build out of the measured time.
    static Fixture* made = [] {
        // The clock is pinned before anything is written or read, so that work depending on
        // today's date is the same on every run. The due dates, 2024 to 2026, lie on both sides of
        // this day.
        set_fixed_clock(LocalTime{std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::March,
                                                              std::chrono::day{10}},
                                  9, 0, 0});
        // mkdtemp overwrites the six X's in place, hence the writable string. After the call
        // `pattern` holds the real directory, which the Fixture then takes as `dir`.
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvor-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        // Starts with an empty connection, since the database can only be opened once `dir` is
        // known. The opened one is moved in afterwards.
        auto* f = new Fixture{pattern, {}};
        auto connection = open_database(f->dir);
        if (!connection) std::abort();
        f->db = std::move(*connection);
        // Borrowed from `f->db`, so it must be taken after the move above.
        sqlite3* db = f->db.get();
        (void)exec_batch(db, "BEGIN");
        // A fixed seed gives the same draws on each run of a build. Every draw advances the one
        // generator, so adding, removing or moving a pick() changes all the values after it and
        // makes timings hard to compare with earlier ones.
        std::mt19937 random(42);
        // Returns 0 to n - 1, so pick(4) == 0 is true about one time in four. `n` must be above
        // zero.
        auto pick = [&](int n) { return static_cast<int>(random() % n); };
        // The order matters: indices 0 to 9 are for ordinary deadlines, 10 and 11 for agenda
        // items. The row loop relies on these positions, as it does on "agenda" being category 6.
        const char* kinds[] = {"passport", "id_card", "car_inspection", "insurance", "boiler", "tax",
                               "warranty", "subscription", "vaccine", "birthday", "appointment", "event"};
        const char* categories[] = {"identity", "vehicle", "home", "money", "health", "family", "agenda"};
        // One 150 KiB buffer serves every row with a photo. About 200 such rows add some 29 MiB of
        // blobs, which the queries have to step around.
        std::string photo(150 * 1024, '\x7f');
        // Prepared once and reused for every row. Only the uid is made by SQLite, from randomblob,
        // so it differs between runs while keeping its length of 32 characters.
        auto insert = Statement::prepare(
            db,
            "INSERT INTO deadlines (kind, title, category, due_date, start_date, recurrence_months, reminders, "
            "hint, notes, amount, photo, photo_mime, status, completed_at, created_at, updated_at, due_time, uid, "
            "checklist, end_date, theme, repeat_weeks) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
            "?13, ?14, ?15, ?16, ?17, lower(hex(randomblob(16))), ?18, ?19, ?20, ?21)");
        for (int i = 0; i < DEADLINES; ++i) {
            bool agenda = pick(4) == 0;
            int year = 2024 + pick(3);
            int month = 1 + pick(12);
            // Stops at 28 so that the due date exists in every month, February included.
            int day = 1 + pick(28);
            // Each of the 21 parameters is bound again on every pass, to nullptr when the row has
            // no value, so that nothing from the previous row can carry over.
            insert->reset();
            insert->bind(1, kinds[agenda ? 10 + pick(2) : pick(10)]);
            insert->bind(2, fmt::format("Échéance n° {} — renouvellement « {} »", i, kinds[pick(12)]));
            insert->bind(3, categories[agenda ? 6 : pick(6)]);
            insert->bind(4, fmt::format("{:04}-{:02}-{:02}", year, month, day));
            // One row in five has a start date: the first of the due month, a year earlier. A due
            // date of 2025-06-17 gives 2024-06-01.
            if (pick(5) == 0) insert->bind(5, fmt::format("{:04}-{:02}-01", year - 1, month)); else insert->bind(5, nullptr);
            // Drawn for agenda rows too, though only the others use it. 0 means monthly, 1 yearly
            // and 2 to 5 no recurrence, so about a third of the ordinary deadlines recur.
            int recurrence = pick(6);
            if (!agenda && recurrence < 2) insert->bind(6, int64_t{recurrence == 0 ? 1 : 12}); else insert->bind(6, nullptr);
            insert->bind(7, pick(3) == 0 ? "[30,7,1,0]" : "[14,7,1]");
            if (pick(2) == 0) insert->bind(8, "Prévoyez une photo d'identité récente."); else insert->bind(8, nullptr);
            if (pick(3) == 0) insert->bind(9, "Notes : appeler le garage\nrendez-vous à confirmer"); else insert->bind(9, nullptr);
            // Amounts run from 0.00 to 1999.99: a draw of 12345 is stored as 123.45.
            if (pick(2) == 0) insert->bind(10, static_cast<double>(pick(200000)) / 100.0); else insert->bind(10, nullptr);
            if (pick(50) == 0) {
                // Blob and MIME type are set together or are both null, so a photo never lacks its
                // type.
                insert->bind_blob(11, photo.data(), photo.size());
                insert->bind(12, "image/jpeg");
            } else {
                insert->bind(11, nullptr);
                insert->bind(12, nullptr);
            }
            bool done = pick(5) == 0;
            insert->bind(13, done ? "done" : "active");
            if (done) insert->bind(14, "2025-01-15T10:00:00"); else insert->bind(14, nullptr);
            insert->bind(15, "2024-06-01T12:00:00");
            insert->bind(16, "2024-12-01T12:00:00");
            // Quarter hours from 08:00 to 19:45: draws of 11 and 3 give 8 + 11 = 19 and 15 × 3 =
            // 45.
            if (agenda) insert->bind(17, fmt::format("{:02}:{:02}", 8 + pick(12), 15 * pick(4))); else insert->bind(17, nullptr);
            if (pick(3) == 0) {
                // The checklist is stored as JSON text, built by hand with 2 to 6 steps. The
                // doubled braces in the format string are fmt's escape for a single one.
                std::string steps = "[";
                int n = 2 + pick(5);
                for (int s = 0; s < n; ++s) {
                    // A comma goes before each step but the first, which keeps the array valid
                    // JSON.
                    if (s) steps += ',';
                    steps += fmt::format("{{\"text\":\"Étape {} : préparer le dossier\",\"done\":{}}}", s,
                                         pick(2) ? "true" : "false");
                }
                steps += ']';
                insert->bind(18, steps);
            } else {
                insert->bind(18, nullptr);
            }
            if (agenda && pick(3) == 0) insert->bind(19, fmt::format("{:04}-{:02}-{:02}", year, month, day + 1));
            else insert->bind(19, nullptr);
            if (agenda) insert->bind(20, pick(2) ? "Sport" : "Garde"); else insert->bind(20, nullptr);
            // Only agenda items repeat by weeks, every one or every two; ordinary deadlines use
            // the months bound above.
            if (agenda && pick(4) == 0) insert->bind(21, int64_t{1 + pick(2)}); else insert->bind(21, nullptr);
            if (!insert->run()) std::abort();
            // About one deadline in ten gets a single 20 KiB document, so the attachment counts
            // read later are 0 or 1.
            if (pick(10) == 0) {
                auto doc = Statement::prepare(db,
                                              "INSERT INTO attachments (deadline_id, name, mime, data, size, "
                                              "created_at) VALUES (?1, 'scan.pdf', 'application/pdf', ?2, ?3, "
                                              "'2024-06-01T12:00:00')");
                std::string bytes(20 * 1024, 'd');
                // The row id is that of the deadline just inserted. It has to be read before
                // doc->run(), which inserts a row of its own and changes it.
                doc->bind(1, static_cast<int64_t>(sqlite3_last_insert_rowid(db)));
                doc->bind_blob(2, bytes.data(), bytes.size());
                doc->bind(3, static_cast<int64_t>(bytes.size()));
                if (!doc->run()) std::abort();
            }
        }
        (void)exec_batch(db,
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                         "INSERT INTO history (deadline_id, kind, title, category, due_date, done_at) "
                         "SELECT i, 'tax', 'Déclaration', 'money', '2024-06-30', "
                         "printf('2024-%02d-%02dT10:00:00', 1 + i % 12, 1 + i % 28) FROM n");
        (void)exec_batch(db, "INSERT INTO settings VALUES ('notify_hour', '9'), ('notifications', '1'), ('lang', 'fr')");
        (void)exec_batch(db, "COMMIT");
        // Bring the weekly items to their current occurrence, as the first snapshot of a day does.
        (void)get_snapshot(db);
        return f;
    }();
    return *made;
}

// The same rows and columns as the snapshot's deadline list, each written as an object of its columns.
std::string bare_select_json(sqlite3* db) {
    // `status = 'done'` is 0 or 1 in SQLite, so rows that are not done come first, and each group
    // is sorted by due date.
    auto stmt = Statement::prepare(
        db, fmt::format("SELECT {} FROM deadlines ORDER BY status = 'done', due_date ASC", DEADLINE_COLUMNS));
    if (!stmt) std::abort();
    // Paired by position with DEADLINE_COLUMNS. A column added, removed or moved there needs the
    // same change here, and the two 23s below must follow the length of this list.
    static const char* names[] = {"id", "kind", "title", "category", "due_date", "start_date",
                                  "recurrence_months", "reminders", "hint", "notes", "amount", "has_photo",
                                  "status", "completed_at", "created_at", "updated_at", "due_time", "uid",
                                  "checklist", "attachments", "end_date", "theme", "repeat_weeks"};
    Json rows = Json::array();
    while (true) {
        // An empty result is an error and aborts; a result holding false is the normal end of the
        // rows.
        auto row = stmt->step();
        if (!row) std::abort();
        if (!*row) break;
        Json object = json_object_with_room(23);
        for (int col = 0; col < 23; ++col) {
            // The type is asked for each value, not each column, since SQLite types values: an
            // empty amount is NULL in one row and a float in the next. NULL lands in the default
            // branch. Reminders and checklist are TEXT here and are not parsed.
            switch (stmt->column_type(col)) {
                case SQLITE_INTEGER: append_member(object, names[col], stmt->column_int(col)); break;
                case SQLITE_FLOAT: append_member(object, names[col], stmt->column_double(col)); break;
                case SQLITE_TEXT: append_member(object, names[col], stmt->column_text(col)); break;
                default: append_member(object, names[col], nullptr); break;
            }
        }
        rows.push_back(std::move(object));
    }
    return to_text(rows);
}

// Covers both building the snapshot and turning it into text, so that it compares with
// bare_select_json, which also ends in to_text. A failed snapshot aborts, as a time for it would
// mean nothing.
std::string snapshot_json(sqlite3* db) {
    auto snapshot = get_snapshot(db);
    if (!snapshot) std::abort();
    return to_text(*snapshot);
}

void BM_BareSelectAsJson(benchmark::State& state) {
    sqlite3* db = fixture().db.get();
    // Keeps the size from the last iteration. Reported by both single benchmarks, it shows how
    // much text each time stands for.
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = bare_select_json(db);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BareSelectAsJson)->Unit(benchmark::kMillisecond);

// Same shape as BM_BareSelectAsJson on the same connection, so the two results can be read side by
// side.
void BM_GetSnapshot(benchmark::State& state) {
    sqlite3* db = fixture().db.get();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = snapshot_json(db);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetSnapshot)->Unit(benchmark::kMillisecond);

// Both in the same run, alternating, with their ratio.
void BM_GetSnapshotVersusBareSelect(benchmark::State& state) {
    sqlite3* db = fixture().db.get();
    using Clock = std::chrono::steady_clock;
    // Sums over all iterations. Alternating the two reads inside one loop spreads slow drifts of
    // the machine over both.
    Clock::duration snapshot_time{}, bare_time{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::string bare = bare_select_json(db);
        // t1 ends the first span and starts the second, leaving no gap. Both strings live until
        // the end of the pass, so freeing them falls after t2 and counts for neither.
        auto t1 = Clock::now();
        std::string snap = snapshot_json(db);
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(bare);
        benchmark::DoNotOptimize(snap);
        bare_time += t1 - t0;
        snapshot_time += t2 - t1;
    }
    // Turns the sums into means per iteration. The count cancels out in the ratio: 90 ms against
    // 60 ms gives 1.5.
    double n = static_cast<double>(state.iterations());
    double bare_ms = std::chrono::duration<double, std::milli>(bare_time).count() / n;
    double snapshot_ms = std::chrono::duration<double, std::milli>(snapshot_time).count() / n;
    state.counters["bare_ms"] = bare_ms;
    state.counters["snapshot_ms"] = snapshot_ms;
    state.counters["ratio"] = snapshot_ms / bare_ms;
}
// At least two seconds of running, so that the means rest on more passes.
BENCHMARK(BM_GetSnapshotVersusBareSelect)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor: SQLite writing the same deadline objects itself with json_group_array, in the same order.
constexpr const char* JSON_GROUP_ARRAY_SQL = R"sql(
SELECT json_group_array(json_object(
  'id', id, 'kind', kind, 'title', title, 'category', category, 'dueDate', due_date, 'dueTime', due_time,
  'startDate', start_date, 'recurrenceMonths', recurrence_months, 'reminders', json(reminders), 'hint', hint,
  'notes', notes, 'amount', amount, 'hasPhoto', json(CASE WHEN photo IS NULL THEN 'false' ELSE 'true' END),
  'uid', uid, 'checklist', json(coalesce(checklist, '[]')),
  'attachments', (SELECT COUNT(*) FROM attachments a WHERE a.deadline_id = d.id), 'status', status,
  'completedAt', completed_at, 'createdAt', created_at, 'updatedAt', updated_at, 'endDate', end_date,
  'theme', theme, 'repeatWeeks', repeat_weeks))
FROM (SELECT * FROM deadlines ORDER BY status = 'done', due_date ASC) d
)sql";

std::string json_group_array_text(sqlite3* db) {
    auto stmt = Statement::prepare(db, JSON_GROUP_ARRAY_SQL);
    if (!stmt) std::abort();
    auto row = stmt->step();
    // An aggregate without GROUP BY yields exactly one row, even over an empty table, so having no
    // row is treated as a failure.
    if (!row || !*row) std::abort();
    // Copied before reset(), because SQLite may release the column's memory once the statement is
    // reset.
    std::string text = stmt->column_text(0);
    stmt->reset();
    return text;
}

// Both in the same run, alternating, with their ratio (target: the snapshot within 2× the floor).
void BM_GetSnapshotVersusJsonGroupArray(benchmark::State& state) {
    sqlite3* db = fixture().db.get();
    using Clock = std::chrono::steady_clock;
    Clock::duration snapshot_time{}, floor_time{};
    for (auto _ : state) {
        // The same timing scheme as the comparison above, with SQLite's own JSON in the place of
        // the bare read. Preparing the statement is inside the measured span.
        auto t0 = Clock::now();
        std::string floor = json_group_array_text(db);
        auto t1 = Clock::now();
        std::string snap = snapshot_json(db);
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(floor);
        benchmark::DoNotOptimize(snap);
        floor_time += t1 - t0;
        snapshot_time += t2 - t1;
    }
    double n = static_cast<double>(state.iterations());
    double floor_ms = std::chrono::duration<double, std::milli>(floor_time).count() / n;
    double snapshot_ms = std::chrono::duration<double, std::milli>(snapshot_time).count() / n;
    state.counters["floor_ms"] = floor_ms;
    state.counters["snapshot_ms"] = snapshot_ms;
    // 1.0 would mean the snapshot costs no more than SQLite writing the JSON by itself.
    state.counters["ratio"] = snapshot_ms / floor_ms;
}
BENCHMARK(BM_GetSnapshotVersusJsonGroupArray)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace kelvor
