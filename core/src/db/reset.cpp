/*
 * Empties the deadline tables and the settings in one transaction, then compacts the database and
 * writes the notification defaults. These are two calls because SQLite refuses VACUUM inside an
 * open transaction: the erase must have committed first.
 */
#include "db/reset.h"

#include "db/settings.h"
#include "db/sqlite.h"

namespace kelvor {
namespace {

// Any failure after BEGIN, COMMIT included, can return with the transaction still open;
// erase_all_data does the rollback.
std::expected<void, std::string> erase_in_transaction(sqlite3* db) {
    if (auto ok = exec_batch(db,
                             "BEGIN;"
                             "DELETE FROM deadlines;"
                             "DELETE FROM attachments;"
                             "DELETE FROM tombstones;"
                             "DELETE FROM history;"
                             "DELETE FROM notified;"
                             "DELETE FROM sqlite_sequence WHERE name IN ('deadlines', 'history', 'attachments');");
        !ok) {
        return ok;
    }
    // One placeholder per kept key: a single key gives "NOT IN (?)", two give "NOT IN (?,?)".
    // Parameters count from 1, hence i + 1 below.
    std::string sql = "DELETE FROM settings WHERE key NOT IN (";
    for (size_t i = 0; i < RESET_KEEP_KEYS.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    {
        auto stmt = Statement::prepare(db, sql);
        if (!stmt) return std::unexpected(stmt.error());
        for (size_t i = 0; i < RESET_KEEP_KEYS.size(); ++i) stmt->bind(static_cast<int>(i + 1), RESET_KEEP_KEYS[i]);
        if (auto ok = stmt->run(); !ok) return ok;
    }
    return exec_batch(db, "COMMIT;");
}

}  // namespace

std::expected<void, std::string> erase_all_data(sqlite3* db) {
    auto erased = erase_in_transaction(db);
    if (!erased) {
        // Only when a transaction is still open (a failing BEGIN leaves none to roll back).
        if (!sqlite3_get_autocommit(db)) (void)exec_batch(db, "ROLLBACK;");
    }
    return erased;
}

std::expected<void, std::string> compact_and_write_defaults(sqlite3* db) {
    (void)exec_batch(db, "VACUUM;");
    // The erase removed both keys, as neither is in RESET_KEEP_KEYS.
    if (auto ok = store_setting(db, "notifications", "1"); !ok) return ok;
    return store_setting(db, "notify_hour", "9");
}

}  // namespace kelvor
