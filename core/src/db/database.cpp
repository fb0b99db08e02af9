#include "db/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kelvor {

const std::array<const char*, 4> SCHEMA_STEPS = {
    R"sql(
CREATE TABLE IF NOT EXISTS deadlines (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL,
    title TEXT NOT NULL,
    category TEXT NOT NULL,
    due_date TEXT NOT NULL,
    start_date TEXT,
    recurrence_months INTEGER,
    reminders TEXT NOT NULL DEFAULT '[30,7,1,0]',
    hint TEXT,
    notes TEXT,
    amount REAL,
    photo BLOB,
    photo_mime TEXT,
    status TEXT NOT NULL DEFAULT 'active',
    completed_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_deadlines_status_due ON deadlines(status, due_date);
CREATE TABLE IF NOT EXISTS notified (
    deadline_id INTEGER NOT NULL,
    due_date TEXT NOT NULL,
    offset_key INTEGER NOT NULL,
    sent_at TEXT NOT NULL,
    PRIMARY KEY (deadline_id, due_date, offset_key)
);
CREATE TABLE IF NOT EXISTS history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    deadline_id INTEGER,
    kind TEXT NOT NULL,
    title TEXT NOT NULL,
    category TEXT NOT NULL,
    due_date TEXT NOT NULL,
    done_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql",
    R"sql(
ALTER TABLE deadlines ADD COLUMN due_time TEXT;
)sql",
    R"sql(
ALTER TABLE deadlines ADD COLUMN uid TEXT;
ALTER TABLE deadlines ADD COLUMN checklist TEXT;
UPDATE deadlines SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_deadlines_uid ON deadlines(uid);
CREATE TABLE IF NOT EXISTS attachments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    deadline_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    mime TEXT NOT NULL,
    data BLOB NOT NULL,
    size INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_attachments_deadline ON attachments(deadline_id);
-- Échéances supprimées : transmis aux autres ordinateurs du foyer
CREATE TABLE IF NOT EXISTS tombstones (
    uid TEXT PRIMARY KEY,
    deleted_at TEXT NOT NULL
);
)sql",
    R"sql(
ALTER TABLE deadlines ADD COLUMN end_date TEXT;
ALTER TABLE deadlines ADD COLUMN theme TEXT;
ALTER TABLE deadlines ADD COLUMN repeat_weeks INTEGER;
)sql",
};

std::expected<Connection, std::string> open_database_file(const std::filesystem::path& file,
                                                          const char* const* steps, size_t step_count) {
    // The household's notes, photos and documents are for this user only: the file is created 0600
    // before SQLite opens it (SQLite gives its -wal and -shm files the same mode), and the files of an
    // existing database that are ours are tightened.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::string path = file.string() + suffix;
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (*suffix ? 0 : O_CREAT), 0600);
        if (fd < 0) continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077))
            (void)::fchmod(fd, info.st_mode & 0700);
        ::close(fd);
    }
    sqlite3* raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    Connection conn(raw);
    if (rc != SQLITE_OK) {
        std::string text = raw ? db_error(raw) : sqlite3_errstr(rc);
        return std::unexpected(text);
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);

    if (auto ok = exec_batch(raw, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
        !ok) {
        return std::unexpected(ok.error());
    }

    int64_t version = 0;
    {
        auto stmt = Statement::prepare(raw, "PRAGMA user_version");
        if (!stmt) return std::unexpected(stmt.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (*row) version = stmt->column_int(0);
    }

    for (size_t i = 0; i < step_count; ++i) {
        if (version > static_cast<int64_t>(i)) continue;
        auto tx = Transaction::begin(raw);
        if (!tx) return std::unexpected(tx.error());
        if (auto ok = exec_batch(raw, steps[i]); !ok) return std::unexpected(ok.error());
        auto pragma = fmt::format("PRAGMA user_version = {}", i + 1);
        if (auto ok = exec_batch(raw, pragma.c_str()); !ok) return std::unexpected(ok.error());
        if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    }
    return conn;
}

namespace {

// Reading at scale, once the schema is complete: a 16 MiB page cache, reads through a memory map, an
// index in the snapshot's order (active first, then by due date) and a small one over the weekly
// repeats that the roll-forward reads. Indexes only: the tables other readers of the file see are
// unchanged, and a failure here costs speed, never the open.
constexpr const char* READ_TUNING = R"sql(
PRAGMA cache_size = -16384;
PRAGMA mmap_size = 67108864;
CREATE INDEX IF NOT EXISTS idx_deadlines_snapshot_order ON deadlines(status = 'done', due_date);
CREATE INDEX IF NOT EXISTS idx_deadlines_weekly ON deadlines(status, due_date)
    WHERE status = 'active' AND repeat_weeks > 0;
)sql";

}  // namespace

std::expected<Connection, std::string> open_database(const std::filesystem::path& data_dir) {
    auto conn = open_database_file(data_dir / DATABASE_FILE, SCHEMA_STEPS.data(), SCHEMA_STEPS.size());
    if (conn) (void)exec_batch(conn->get(), READ_TUNING);
    return conn;
}

}  // namespace kelvor
