// The household sync against its floor.
//  - Unchanged: two member files of 5,000 deadlines each, nothing new since the last sync; the sync
//    writes nothing. Compared with reading and parsing the two files alone (target: within 2×).
//  - First sync: 5,000 deadlines arrive in an empty database (and the member file is written).
//    Compared with inserting the same rows with one prepared statement in one transaction (target:
//    within 3×).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "db/database.h"
#include "db/deadline.h"
#include "db/settings.h"
#include "household/folder_io.h"
#include "household/member_file.h"
#include "household/sync.h"
#include "lib/clock.h"
#include "system/identity.h"

namespace kelvor {
namespace {

using Clock = std::chrono::steady_clock;
// Size of one member file. The unchanged benchmark uses two files, so 10,000 deadlines; the
// first-sync benchmark uses one.
constexpr int ITEMS = 5'000;

// mkdtemp fills in the X characters and creates the folder, so repeated runs of a benchmark with
// the same name get separate places.
std::filesystem::path temp_dir(const char* name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// Makes items numbered first to first + count - 1. The uid is the number in 32 hexadecimal digits,
// so ranges that don't overlap share no uid: 0 to 4,999 and 5,000 to 9,999 stand for 10,000
// different deadlines. Item 5,000 ends in 1388.
std::vector<Item> make_items(int first, int count) {
    std::vector<Item> items;
    for (int i = first; i < first + count; ++i) {
        Item it;
        char uid[40];
        std::snprintf(uid, sizeof uid, "%032x", i);
        it.uid = uid;
        // The fields vary by different divisors, which mixes their combinations while staying
        // repeatable. Item 21 is an appointment in "money" due 2026-06-12, with notes, a
        // checklist, an amount of 144.45 and a 12-month recurrence, but no due time.
        it.kind = i % 3 ? "insurance" : "appointment";
        it.title = "Échéance numéro " + std::to_string(i);
        it.category = i % 2 ? "money" : "agenda";
        // The day lies between 10 and 28, so it has two digits without padding.
        it.due_date = "2026-06-" + std::to_string(10 + i % 19);
        if (i % 4 == 0) it.due_time = "09:30";
        it.recurrence_months = i % 5 ? std::optional<int64_t>(12) : std::nullopt;
        it.reminders = {30, 7, 1, 0};
        if (i % 3 == 0) it.notes = "Appeler l'assureur avant la date, numéro de contrat 12-345-678";
        if (i % 2) it.amount = 123.45 + i;
        // One item in ten is done, 500 in a file of 5,000, so the sync handles finished deadlines
        // too.
        it.status = i % 10 ? "active" : "done";
        if (i % 7 == 0) it.checklist = {{"Rassembler les papiers", true}, {"Envoyer le formulaire", false}};
        it.updated_at = "2026-03-01T08:00:00";
        if (i % 4 == 0) it.theme = "t1";
        items.push_back(std::move(it));
    }
    return items;
}

// Items come by value, so a temporary list is moved into the content, while a caller that still
// needs its list passes a copy.
void write_file(const std::filesystem::path& path, std::vector<Item> items, const std::string& name) {
    FileContent content;
    content.app = MEMBER_APP;
    content.device = "000000000000";
    content.device_name = name;
    content.exported_at = "2026-03-05T10:00:00";
    content.deadlines = std::move(items);
    // Defines the theme "t1" that every fourth item refers to.
    content.themes = {Json::parse(R"({"id":"t1","name":"Foot","color":"#00aa00","icon":"ball"})")};
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a sync or a parse reads it.
    std::ofstream(path, std::ios::binary) << write_member_file(content);
}

// One household member: its database in data, the shared folder inside data and its machine
// identity. With the folder nested, removing data clears everything.
struct Place {
    std::filesystem::path data, folder;
    Connection db;
    LinuxMachine machine{"bench-machine", "bench"};
};

// household_sync receives just a connection and a machine, so the shared folder reaches it through
// the household_dir setting stored here.
Place make_place(const char* name) {
    Place place;
    place.data = temp_dir(name);
    place.folder = place.data / "folder";
    std::filesystem::create_directories(place.folder);
    auto connection = open_database(place.data);
    if (!connection) std::abort();
    place.db = std::move(*connection);
    (void)store_setting(place.db.get(), "household_dir", place.folder.string());
    return place;
}

void BM_UnchangedSyncVersusReadingTheFiles(benchmark::State& state) {
    set_fixed_clock(LocalTime{std::chrono::year{2026} / 3 / 5, 10, 0, 0});
    Place place = make_place("kelvor-bench-household");
    const auto first = place.folder / "kelvor-aaaaaaaaaaaa.json";
    const auto second = place.folder / "kelvor-bbbbbbbbbbbb.json";
    write_file(first, make_items(0, ITEMS), "salon");
    write_file(second, make_items(ITEMS, ITEMS), "bureau");
    if (!household_sync(place.db.get(), place.machine)) std::abort();  // brings everything in, writes the file
    const auto own = member_file_path(place.folder, place.machine);
    // Taken after the first sync, which creates this file, and compared after the loop: an
    // unchanged time shows that the repeated syncs left the file alone.
    const auto written = std::filesystem::last_write_time(own);

    Clock::duration sync_time{}, read_time{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Summing the parsed deadlines gives the floor a result to check: 2 × 5,000 must come out,
        // or the comparison would rest on a partial read.
        size_t parsed = 0;
        for (const auto& path : {first, second}) {
            auto text = read_regular_file(path);
            auto content = parse_member_file(*text);
            parsed += content->deadlines.size();
        }
        auto t1 = Clock::now();
        auto result = household_sync(place.db.get(), place.machine);
        auto t2 = Clock::now();
        // The error test stands first because the result may be opened only when the sync
        // succeeded.
        if (!result || result->changed() || parsed != 2 * ITEMS) std::abort();
        read_time += t1 - t0;
        sync_time += t2 - t1;
    }
    if (std::filesystem::last_write_time(own) != written) state.SkipWithError("the unchanged sync wrote its file");
    double n = static_cast<double>(state.iterations());
    double read_ms = std::chrono::duration<double, std::milli>(read_time).count() / n;
    double sync_ms = std::chrono::duration<double, std::milli>(sync_time).count() / n;
    state.counters["read_parse_ms"] = read_ms;
    state.counters["sync_ms"] = sync_ms;
    state.counters["ratio"] = sync_ms / read_ms;
    // The connection is still open at this point; Linux allows open files to be unlinked and frees
    // them once they are closed.
    std::filesystem::remove_all(place.data);
}
// With a minimum time the library picks the iteration count and may call the function several
// times, so its setup and cleanup must be repeatable.
BENCHMARK(BM_UnchangedSyncVersusReadingTheFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void insert_prepared(sqlite3* db, const std::vector<Item>& items) {
    (void)exec_batch(db, "BEGIN");
    // Twenty columns take nineteen parameters, since ?16 serves as both created_at and updated_at.
    auto stmt = Statement::prepare(
        db, "INSERT INTO deadlines (uid, kind, title, category, due_date, due_time, start_date, recurrence_months, "
            "reminders, hint, notes, amount, status, completed_at, checklist, created_at, updated_at, end_date, theme, "
            "repeat_weeks) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?16, ?17, "
            "?18, ?19)");
    for (const Item& it : items) {
        stmt->reset();
        stmt->bind(1, it.uid);
        stmt->bind(2, it.kind);
        stmt->bind(3, it.title);
        stmt->bind(4, it.category);
        stmt->bind(5, it.due_date);
        stmt->bind(6, it.due_time);
        stmt->bind(7, it.start_date);
        stmt->bind(8, it.recurrence_months);
        // The lists are stored as text, so the floor includes the cost of encoding reminders and
        // checklists, not just the inserts.
        stmt->bind(9, encode_reminders(it.reminders));
        stmt->bind(10, it.hint);
        stmt->bind(11, it.notes);
        stmt->bind(12, it.amount);
        stmt->bind(13, it.status);
        stmt->bind(14, it.completed_at);
        stmt->bind(15, encode_checklist(it.checklist));
        stmt->bind(16, it.updated_at);
        stmt->bind(17, it.end_date);
        stmt->bind(18, it.theme);
        stmt->bind(19, it.repeat_weeks);
        if (!stmt->run()) std::abort();
    }
    (void)exec_batch(db, "COMMIT");
}

void BM_FirstSyncVersusPreparedInserts(benchmark::State& state) {
    set_fixed_clock(LocalTime{std::chrono::year{2026} / 3 / 5, 10, 0, 0});
    Place place = make_place("kelvor-bench-household-first");
    const auto items = make_items(0, ITEMS);
    write_file(place.folder / "kelvor-aaaaaaaaaaaa.json", items, "salon");
    sqlite3* db = place.db.get();
    // Brings the database back to its state before a first sync. household_dir is deliberately not
    // among the deleted settings: without it the next sync would have no folder to read.
    auto empty = [&] {
        (void)exec_batch(db, "DELETE FROM deadlines; DELETE FROM tombstones; DELETE FROM settings WHERE key IN "
                             "('household_hash', 'themes')");
    };
    Clock::duration sync_time{}, insert_time{};
    for (auto _ : state) {
        empty();
        auto t0 = Clock::now();
        insert_prepared(db, items);
        auto t1 = Clock::now();
        // Removes the rows just inserted directly, which have the same uids as the file's; left in
        // place, they would not count as added. It runs between t1 and t2, outside both timed
        // spans.
        empty();
        auto t2 = Clock::now();
        auto result = household_sync(db, place.machine);
        auto t3 = Clock::now();
        // The sync must report all 5,000 deadlines as added, so a run that found some already
        // present cannot pass for a first sync.
        if (!result || result->added != ITEMS) std::abort();
        insert_time += t1 - t0;
        sync_time += t3 - t2;
    }
    double n = static_cast<double>(state.iterations());
    double insert_ms = std::chrono::duration<double, std::milli>(insert_time).count() / n;
    double sync_ms = std::chrono::duration<double, std::milli>(sync_time).count() / n;
    state.counters["insert_ms"] = insert_ms;
    state.counters["sync_ms"] = sync_ms;
    state.counters["ratio"] = sync_ms / insert_ms;
    std::filesystem::remove_all(place.data);
}
BENCHMARK(BM_FirstSyncVersusPreparedInserts)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace kelvor
