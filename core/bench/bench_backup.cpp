// The JSON backup over 2,000 deadlines, each with a photo and three documents.
// Export: the backup text next to reading the same rows and blobs and writing their Base64 (target 1.5×).
// Import: reading and restoring that text next to inserting the same rows and blobs directly in one
// transaction (target 2×). Each combined benchmark reports both times and their ratio.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "db/attachments.h"
#include "db/backup.h"
#include "db/database.h"
#include "db/deadline.h"
#include "lib/base64.h"
#include "lib/clock.h"

namespace kelvor {
namespace {

// Builds one shared fixture on first use: a source database filled from a fixed random seed, an
// empty target database and the backup text made from the source. The export benchmark times a
// hand-written read of the source against build_backup_text on the same connection. The import
// benchmark decodes the source rows once, then alternately inserts them straight into the target
// and restores the text there, emptying the target before both. A failed step that is checked
// aborts the program, so a partial run yields no figures.
constexpr int DEADLINES = 2'000;
constexpr size_t PHOTO_BYTES = 6 * 1024;
constexpr size_t DOCUMENT_BYTES = 3 * 1024;

// mkdtemp replaces the six X characters in place and creates the folder, so it needs a writable
// buffer; afterwards pattern holds the real path.
std::filesystem::path temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvor-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

Connection open_fresh() {
    auto connection = open_database(temp_folder());
    if (!connection) std::abort();
    return std::move(*connection);
}

// The generator is taken by reference, so successive calls continue one sequence: blobs differ
// from each other within a run but repeat from one run to the next.
std::string random_bytes(std::mt19937& random, size_t n) {
    std::string bytes(n, '\0');
    for (auto& c : bytes) c = static_cast<char>(random() & 0xff);
    return bytes;
}

// The source stays unchanged once the fixture is made, so the backup text keeps matching it; the
// target is emptied and refilled by the import benchmark.
struct Fixture {
    Connection source;
    Connection target;
    std::string backup;
};

// The static pointer runs the lambda once, on the first call, and the object is not deleted, so
// references to it stay valid until the process ends. Both benchmarks call it before their timed
// loops.
Fixture& fixture() {
    static Fixture* made = [] {
        // The clock is pinned before the databases are opened and filled, to the same moment that
        // is later passed to build_backup_text.
        set_fixed_clock(LocalTime{std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::March,
                                                              std::chrono::day{10}},
                                  9, 0, 0});
        auto* f = new Fixture{open_fresh(), open_fresh(), {}};
        sqlite3* db = f->source.get();
        std::mt19937 random(7);
        (void)exec_batch(db, "BEGIN");
        for (int i = 0; i < DEADLINES; ++i) {
            DeadlineInput in;
            in.kind = "insurance";
            in.title = fmt::format("Assurance n° {} « habitation »", i);
            in.category = "maison";
            // Days run from 1 to 28, so the date exists in every month, February included. For i =
            // 59 the month is 1 + 11 and the day 1 + 3, giving 2025-12-04.
            in.due_date = fmt::format("2025-{:02}-{:02}", 1 + i % 12, 1 + i % 28);
            in.recurrence_months = 12;
            in.reminders = {30, 7, 1};
            in.notes = "Contrat à comparer\navant l'échéance";
            in.amount = 100.0 + i / 100.0;
            in.checklist = std::vector<Step>{{"Comparer", false}, {"Signer", true}};
            std::string photo = random_bytes(random, PHOTO_BYTES);
            // 6,144 bytes become 8,192 Base64 characters, and a document's 3,072 become 4,096.
            // With three documents that is 20,480 characters a deadline, or about 39 MiB of Base64
            // over the 2,000 deadlines.
            in.photo = write_data_url("image/jpeg", std::span(reinterpret_cast<const unsigned char*>(photo.data()), photo.size()));
            auto saved = upsert_deadline(db, in);
            if (!saved) std::abort();
            for (int d = 0; d < 3; ++d) {
                std::string bytes = random_bytes(random, DOCUMENT_BYTES);
                auto url = write_data_url("application/pdf",
                                          std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
                if (!insert_attachment(db, saved->id, fmt::format("scan-{}.pdf", d), url)) std::abort();
            }
        }
        (void)exec_batch(db, "COMMIT");
        auto text = build_backup_text(db, "2025-03-10T09:00:00");
        if (!text) std::abort();
        f->backup = std::move(*text);
        // Checked here so that the import benchmark is not handed a text above the backup's own
        // size limit.
        if (f->backup.size() > BACKUP_MAX_BYTES) std::abort();
        return f;
    }();
    return *made;
}

// Every row and blob the backup reads, with the blobs written as Base64 into one text.
std::string bare_read_base64(sqlite3* db) {
    std::string out;
    // status = 'done' evaluates to 0 or 1 in SQLite, so finished deadlines come last, and due_date
    // orders the rows within both groups.
    auto rows = Statement::prepare(db, fmt::format("SELECT {}, photo FROM deadlines ORDER BY status = 'done', due_date",
                                                   DEADLINE_COLUMNS));
    auto docs = Statement::prepare(db, "SELECT name, mime, data FROM attachments WHERE deadline_id = ?1 ORDER BY created_at, id");
    if (!rows || !docs) std::abort();
    while (true) {
        auto row = rows->step();
        if (!row) std::abort();
        if (!*row) break;
        auto d = read_deadline_row(*rows);
        if (!d) std::abort();
        out += d->title;
        // The photo follows DEADLINE_COLUMNS in the SELECT, so index 23 is right only while that
        // list names 23 columns. Adding or removing a column there means changing this number too.
        auto photo = rows->column_blob(23);
        out += base64_encode(photo);
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
        // must come before the new id is bound.
        docs->reset();
        docs->bind(1, d->id);
        while (true) {
            auto doc = docs->step();
            if (!doc) std::abort();
            if (!*doc) break;
            out += docs->column_text(0);
            out += base64_encode(docs->column_blob(2));
        }
    }
    return out;
}

// The backup's rows and blobs, decoded beforehand, inserted directly.
struct RawDeadline {
    // Holds blobs as plain bytes, so that the direct insert spends no time on Base64; documents
    // pairs a name with its bytes.
    Deadline d;
    Bytes photo;
    std::vector<std::pair<std::string, Bytes>> documents;
};

std::vector<RawDeadline> raw_rows(sqlite3* db) {
    std::vector<RawDeadline> out;
    auto all = list_all_deadlines(db);
    if (!all) std::abort();
    for (auto& d : *all) {
        RawDeadline r{d, {}, {}};
        // The first star opens the result and the second the optional photo. Neither is checked,
        // so this function needs a database where every deadline has a photo, as in the fixture's
        // source.
        auto photo = read_data_url(**load_photo(db, d.id));
        r.photo = std::move(photo->bytes);
        auto listed = query_attachments(db, d.id);
        for (const auto& a : *listed) {
            auto doc = load_attachment(db, a.id);
            r.documents.emplace_back(doc->name, std::move(doc->data));
        }
        out.push_back(std::move(r));
    }
    return out;
}

void direct_insert(sqlite3* db, const std::vector<RawDeadline>& rows) {
    (void)exec_batch(db, "BEGIN IMMEDIATE");
    // ?10 fills both created_at and updated_at, and SQLite makes the uid itself: 16 random bytes
    // written as 32 hexadecimal digits.
    auto insert = Statement::prepare(
        db,
        "INSERT INTO deadlines (kind, title, category, due_date, recurrence_months, reminders, notes, amount, "
        "photo, photo_mime, status, created_at, updated_at, uid, checklist) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, 'image/jpeg', 'active', ?10, ?10, lower(hex(randomblob(16))), ?11)");
    auto doc = Statement::prepare(db,
                                  "INSERT INTO attachments (deadline_id, name, mime, data, size, created_at) VALUES "
                                  "(?1, ?2, 'application/pdf', ?3, ?4, ?5)");
    if (!insert || !doc) std::abort();
    for (const auto& r : rows) {
        insert->reset();
        insert->bind(1, r.d.kind);
        insert->bind(2, r.d.title);
        insert->bind(3, r.d.category);
        insert->bind(4, r.d.due_date);
        insert->bind(5, r.d.recurrence_months);
        insert->bind(6, encode_reminders(r.d.reminders));
        insert->bind(7, r.d.notes);
        insert->bind(8, r.d.amount);
        insert->bind_blob(9, r.photo.data(), r.photo.size());
        insert->bind(10, "2025-03-10T09:00:00");
        insert->bind(11, encode_checklist(r.d.checklist));
        if (!insert->run()) std::abort();
        // Must be read before the documents go in: SQLite keeps just the latest inserted row id
        // per connection, and the attachment inserts below would replace it.
        int64_t id = sqlite3_last_insert_rowid(db);
        for (const auto& [name, bytes] : r.documents) {
            doc->reset();
            doc->bind(1, id);
            doc->bind(2, name);
            doc->bind_blob(3, bytes.data(), bytes.size());
            doc->bind(4, static_cast<int64_t>(bytes.size()));
            doc->bind(5, "2025-03-10T09:00:00");
            if (!doc->run()) std::abort();
        }
    }
    (void)exec_batch(db, "COMMIT");
}

// Attachments go first, so that none is left pointing at a deadline already deleted.
void empty_target(sqlite3* db) {
    (void)exec_batch(db, "DELETE FROM attachments; DELETE FROM deadlines;");
}

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// t1 closes the bare read and opens the export, so the two run back to back on the same rows.
// Checks and bookkeeping come after t2, outside both spans.
void BM_ExportVersusBareRead(benchmark::State& state) {
    sqlite3* db = fixture().source.get();
    Clock::duration export_time{}, bare_time{};
    size_t bytes = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::string bare = bare_read_base64(db);
        auto t1 = Clock::now();
        auto text = build_backup_text(db, "2025-03-10T09:00:00");
        auto t2 = Clock::now();
        if (!text) std::abort();
        bytes = text->size();
        benchmark::DoNotOptimize(bare);
        benchmark::DoNotOptimize(*text);
        bare_time += t1 - t0;
        export_time += t2 - t1;
    }
    double n = static_cast<double>(state.iterations());
    state.counters["bare_ms"] = ms(bare_time) / n;
    state.counters["export_ms"] = ms(export_time) / n;
    // Divides the totals rather than averaging the ratios of single iterations: 500 ms of export
    // over 400 ms of bare reading gives 1.25.
    state.counters["ratio"] = ms(export_time) / ms(bare_time);
    state.counters["backup_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ExportVersusBareRead)->Unit(benchmark::kMillisecond)->Iterations(5);

// The rows are decoded before the loop, and both deletions fall outside the timed spans t0 to t1
// and t2 to t3, so both sides start from empty tables and neither pays for the emptying.
void BM_ImportVersusDirectInsert(benchmark::State& state) {
    Fixture& f = fixture();
    sqlite3* db = f.target.get();
    auto rows = raw_rows(f.source.get());
    Clock::duration import_time{}, direct_time{};
    for (auto _ : state) {
        empty_target(db);
        auto t0 = Clock::now();
        direct_insert(db, rows);
        auto t1 = Clock::now();
        empty_target(db);
        auto t2 = Clock::now();
        // Reading the text belongs to the import's time, together with the restore; the direct
        // insert has no such step.
        auto read = read_backup(f.backup);
        if (!read) std::abort();
        auto count = restore_backup(db, *read);
        auto t3 = Clock::now();
        // A restore that drops rows would look fast, so any count other than 2,000 ends the run.
        if (!count || *count != DEADLINES) std::abort();
        direct_time += t1 - t0;
        import_time += t3 - t2;
    }
    double n = static_cast<double>(state.iterations());
    state.counters["direct_ms"] = ms(direct_time) / n;
    state.counters["import_ms"] = ms(import_time) / n;
    state.counters["ratio"] = ms(import_time) / ms(direct_time);
}
BENCHMARK(BM_ImportVersusDirectInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kelvor
