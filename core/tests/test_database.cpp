/*
 * Checks what open_database makes of the kelvor.db it finds in a directory: none yet, an old
 * version, one stuck between versions, a current one, a later one, or a file that is no database.
 * Old files are built with raw SQLite calls and entries of SCHEMA_STEPS, with user_version set by
 * hand to match the steps applied. Each such connection lives in its own scope, so it ends before
 * open_database touches the same file. The last test leaves files aside and follows statements in
 * and out of a StatementCache.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "db/database.h"
#include "support/temp_dir.h"

using namespace kelvor;
using kelvor::testing::TempDir;

namespace {

// For queries that give one row; an empty result counts as a test failure, not as 0.
int64_t scalar_int(sqlite3* db, const std::string& sql) {
    auto stmt = Statement::prepare(db, sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value() && *row) << sql;
    // Read before the reset, since a reset statement has no current row.
    int64_t value = stmt->column_int(0);
    stmt->reset();
    return value;
}

std::string scalar_text(sqlite3* db, const std::string& sql) {
    auto stmt = Statement::prepare(db, sql);
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value() && *row) << sql;
    std::string value = stmt->column_text(0);
    stmt->reset();
    return value;
}

std::set<std::string> columns(sqlite3* db, const std::string& table) {
    std::set<std::string> names;
    auto stmt = Statement::prepare(db, "SELECT name FROM pragma_table_info(?1)");
    stmt->bind(1, table);
    while (*stmt->step()) names.insert(stmt->column_text(0));
    return names;
}

// A file as the first release of the schema left it, with two rows.
void write_version_one(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    Connection db(raw);
    // Only the first step is applied, so the remaining ones are left for open_database to run.
    ASSERT_TRUE(exec_batch(raw, SCHEMA_STEPS[0]).has_value());
    ASSERT_TRUE(exec_batch(raw,
                           "INSERT INTO deadlines (kind, title, category, due_date, created_at, updated_at) VALUES "
                           "('cni', 'Carte d''identité', 'identite', '2027-01-10', '2024-01-01T10:00:00', "
                           "'2024-01-01T10:00:00'),"
                           "('ct', 'Contrôle technique', 'vehicule', '2026-05-02', '2024-01-01T10:00:00', "
                           "'2024-01-01T10:00:00');"
                           "INSERT INTO settings VALUES ('lang', 'nl');"
                           "PRAGMA user_version = 1;")
                    .has_value());
}

}  // namespace

TEST(Database, FreshFileEndsAtVersionFourInWalMode) {
    TempDir dir;
    auto db = open_database(dir.path());
    ASSERT_TRUE(db.has_value()) << db.error();
    sqlite3* raw = db->get();
    EXPECT_EQ(scalar_int(raw, "PRAGMA user_version"), 4);
    EXPECT_EQ(scalar_text(raw, "PRAGMA journal_mode"), "wal");
    // SQLite keeps this setting per connection and not in the file, so it has to be switched on at
    // every open.
    EXPECT_EQ(scalar_int(raw, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(scalar_int(raw, "PRAGMA synchronous"), 1);  // NORMAL
    // Counting against a fixed list of names means a missing table lowers the result below 6,
    // while additional tables do not matter.
    EXPECT_EQ(scalar_int(raw, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                              "('deadlines','notified','history','settings','attachments','tombstones')"),
              6);
    EXPECT_EQ(scalar_int(raw, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                              "('idx_deadlines_status_due','idx_deadlines_uid','idx_attachments_deadline')"),
              3);
    // Column defaults for a bare row.
    ASSERT_TRUE(exec_batch(raw, "INSERT INTO deadlines (kind, title, category, due_date, created_at, updated_at) "
                                "VALUES ('x','t','c','2026-01-01','a','b')")
                    .has_value());
    // The row above names neither column, so both values come from the schema. Joining them with
    // '|' checks the two in one query.
    EXPECT_EQ(scalar_text(raw, "SELECT reminders || '|' || status FROM deadlines"), "[30,7,1,0]|active");
}

TEST(Database, VersionOneFileMigratesWithDataIntactAndDistinctUids) {
    TempDir dir;
    // The file must carry the name open_database looks for, or a fresh database would be created
    // beside it.
    write_version_one(dir / "kelvor.db");
    auto db = open_database(dir.path());
    ASSERT_TRUE(db.has_value()) << db.error();
    sqlite3* raw = db->get();
    EXPECT_EQ(scalar_int(raw, "PRAGMA user_version"), 4);
    auto cols = columns(raw, "deadlines");
    for (const char* name : {"due_time", "uid", "checklist", "end_date", "theme", "repeat_weeks"}) {
        EXPECT_TRUE(cols.contains(name)) << name;
    }
    EXPECT_EQ(scalar_int(raw, "SELECT count(*) FROM deadlines"), 2);
    EXPECT_EQ(scalar_text(raw, "SELECT title FROM deadlines WHERE kind = 'cni'"), "Carte d'identité");
    // The GLOB pattern matches text holding a character outside 0-9a-f, so NOT GLOB keeps pure
    // lower-case hex. DISTINCT makes one value shared by both rows count as 1 and fail.
    EXPECT_EQ(scalar_int(raw, "SELECT count(DISTINCT uid) FROM deadlines WHERE length(uid) = 32 "
                              "AND uid NOT GLOB '*[^0-9a-f]*'"),
              2);
    // The old rows get NULL in the other added columns; only uid is filled in for them.
    EXPECT_EQ(scalar_int(raw, "SELECT count(*) FROM deadlines WHERE due_time IS NULL AND checklist IS NULL "
                              "AND end_date IS NULL AND theme IS NULL AND repeat_weeks IS NULL"),
              2);
    EXPECT_EQ(scalar_text(raw, "SELECT value FROM settings WHERE key = 'lang'"), "nl");
}

// The uid "abc" is unlike the 32 hex digits that migration assigns, so a uid rewritten on the
// second open would show.
TEST(Database, ReopeningChangesNothing) {
    TempDir dir;
    std::string uid;
    {
        auto db = open_database(dir.path());
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(exec_batch(db->get(), "INSERT INTO deadlines (kind, title, category, due_date, created_at, "
                                          "updated_at, uid) VALUES ('x','t','c','2026-01-01','a','b','abc')")
                        .has_value());
    }
    auto db = open_database(dir.path());
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(scalar_int(db->get(), "PRAGMA user_version"), 4);
    EXPECT_EQ(scalar_text(db->get(), "SELECT uid FROM deadlines"), "abc");
}

TEST(Database, StepFailingHalfWayIsRolledBackAndSucceedsNextTime) {
    TempDir dir;
    auto file = dir / "kelvor.db";
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
        Connection db(raw);
        ASSERT_TRUE(exec_batch(raw, SCHEMA_STEPS[0]).has_value());
        // With two steps applied and user_version at 2, the next open begins at SCHEMA_STEPS[2].
        ASSERT_TRUE(exec_batch(raw, SCHEMA_STEPS[1]).has_value());
        // An object in the way of the unique index makes the third step fail after its column additions.
        ASSERT_TRUE(exec_batch(raw, "CREATE TABLE idx_deadlines_uid (x); PRAGMA user_version = 2;").has_value());
    }
    auto failed = open_database(dir.path());
    ASSERT_FALSE(failed.has_value());
    // Tables and indexes share one namespace in SQLite, so creating the index fails and the
    // message names the object in the way.
    EXPECT_NE(failed.error().find("idx_deadlines_uid"), std::string::npos) << failed.error();

    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
        Connection db(raw);
        // The version must still be 2 so that the next open repeats the same step. That repeat
        // works only if the added columns were rolled back too, because SQLite refuses to add a
        // column that already exists.
        EXPECT_EQ(scalar_int(raw, "PRAGMA user_version"), 2);
        EXPECT_FALSE(columns(raw, "deadlines").contains("uid"));  // the half-done step left nothing behind
        ASSERT_TRUE(exec_batch(raw, "DROP TABLE idx_deadlines_uid").has_value());
    }
    auto db = open_database(dir.path());
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_EQ(scalar_int(db->get(), "PRAGMA user_version"), 4);
}

// A file at version 7, above the 4 known here, still opens. Its version stays as it was and no
// known table is added, so data written under a later schema is not altered.
TEST(Database, LaterVersionIsLeftAlone) {
    TempDir dir;
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "kelvor.db").c_str(), &raw), SQLITE_OK);
        Connection db(raw);
        ASSERT_TRUE(exec_batch(raw, "CREATE TABLE future (x); PRAGMA user_version = 7;").has_value());
    }
    auto db = open_database(dir.path());
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_EQ(scalar_int(db->get(), "PRAGMA user_version"), 7);
    EXPECT_EQ(scalar_int(db->get(), "SELECT count(*) FROM sqlite_master WHERE name = 'deadlines'"), 0);
}

TEST(Database, UnreadableFileFailsWithTheDatabaseText) {
    TempDir dir;
    {
        std::FILE* f = std::fopen((dir / "kelvor.db").c_str(), "wb");
        std::fputs("this is not a database file, just some text that is long enough to look like a header", f);
        std::fclose(f);
    }
    // sqlite3_open does not read the file's content, so the error shows only once a first
    // statement needs it. The text must reach the caller in SQLite's own words.
    auto db = open_database(dir.path());
    ASSERT_FALSE(db.has_value());
    EXPECT_NE(db.error().find("not a database"), std::string::npos) << db.error();
}

// A cached statement is lent to one handle at a time and comes back reset, its bindings cleared.
TEST(Database, CachedStatementsAreLentOnceAndComeBackClean) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    Connection db(raw);
    ASSERT_TRUE(exec_batch(db.get(), "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2)"));
    // Declared after db, so it is destroyed first, while the connection its statements belong to
    // is still open.
    StatementCache cache;
    sqlite3_stmt* first = nullptr;
    {
        auto a = Statement::prepare(db.get(), "SELECT x FROM t ORDER BY x", &cache);
        ASSERT_TRUE(a && *a->step());
        // Kept only to compare identity later; the handle goes on owning the statement.
        first = a->get();
        // While the first is stepping, the same text gets a statement of its own.
        auto b = Statement::prepare(db.get(), "SELECT x FROM t ORDER BY x", &cache);
        ASSERT_TRUE(b);
        EXPECT_NE(b->get(), first);
        ASSERT_TRUE(*b->step());
        EXPECT_EQ(b->column_int(0), 1);
        // The first handle moves on to 2 although the second has just read 1, so the two do not
        // share a cursor.
        ASSERT_TRUE(*a->step());
        EXPECT_EQ(a->column_int(0), 2);
    }
    // Both handles left their scope with a row still current. SQLite reports such a statement as
    // busy until it is reset, so walking all statements of the connection shows whether each one
    // was.
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.get(), nullptr); s; s = sqlite3_next_stmt(db.get(), s)) {
        EXPECT_FALSE(sqlite3_stmt_busy(s)) << sqlite3_sql(s);
    }
    {
        auto again = Statement::prepare(db.get(), "SELECT x FROM t ORDER BY x", &cache);
        ASSERT_TRUE(again);
        // The same pointer means the cache was used, and reading 1 again means the statement
        // restarted instead of going on after 2.
        EXPECT_EQ(again->get(), first);
        ASSERT_TRUE(*again->step());
        EXPECT_EQ(again->column_int(0), 1);
    }
    for (int round = 0; round < 2; ++round) {
        auto insert = Statement::prepare(db.get(), "INSERT INTO t VALUES (?1)", &cache);
        ASSERT_TRUE(insert);
        // Only the first round binds a value. Resetting a statement in SQLite keeps its bindings,
        // so without a separate clearing the second round would insert 5 again instead of NULL.
        if (round == 0) insert->bind(1, int64_t{5});
        ASSERT_TRUE(insert->run());
    }
    // The highest rowid belongs to the second insert: the table holds 1, 2, 5 and then NULL.
    // Prepared without the cache, so this query does not depend on what is being tested.
    auto last = Statement::prepare(db.get(), "SELECT x IS NULL FROM t ORDER BY rowid DESC LIMIT 1");
    ASSERT_TRUE(last && *last->step());
    EXPECT_EQ(last->column_int(0), 1);  // the second insert bound nothing
}
