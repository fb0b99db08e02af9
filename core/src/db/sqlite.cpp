/*
 * Turns SQLite result codes into std::expected values and ties the release of handles to
 * destructors. Work goes from prepare through bind and step to the column readers. A Statement
 * either owns its sqlite3_stmt or borrows one from a StatementCache, and the lent_ pointer decides
 * whether destruction resets or finalizes it. Transaction reads the connection's autocommit state
 * to choose between a real transaction and a savepoint, and undoes its work unless commit
 * succeeded.
 */
#include "db/sqlite.h"

namespace kelvor {

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (handle_) sqlite3_close_v2(handle_);
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

Connection::~Connection() {
    // sqlite3_close_v2 accepts a connection that still has unfinalized statements and puts off the
    // real close until they are gone.
    if (handle_) sqlite3_close_v2(handle_);
}

std::string db_error(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message ? message : "unknown database error";
}

std::expected<void, std::string> exec_batch(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The message is copied before it is freed; sqlite3_free accepts the null left when SQLite
        // supplied no text.
        std::string text = message ? message : db_error(db);
        sqlite3_free(message);
        return std::unexpected(text);
    }
    return {};
}

std::expected<Statement, std::string> Statement::prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        return std::unexpected(db_error(db));
    }
    return Statement(db, stmt);
}

std::expected<Statement, std::string> Statement::prepare(sqlite3* db, std::string_view sql, StatementCache* cache) {
    if (!cache) return prepare(db, sql);
    auto it = cache->entries_.find(sql);
    if (it == cache->entries_.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                               nullptr) != SQLITE_OK) {
            return std::unexpected(db_error(db));
        }
        // Reached only after a successful prepare, so a failing text is not cached and is tried
        // again next time.
        it = cache->entries_.emplace(std::string(sql), StatementCache::Entry{stmt, false}).first;
    }
    StatementCache::Entry& entry = it->second;
    // Two users of one text cannot share a statement: binding or resetting for the second would
    // disturb the rows the first is still reading.
    if (entry.lent) return prepare(db, sql);
    entry.lent = true;
    // The address of entry.lent stays valid while other texts are added, because unordered_map
    // does not move its elements on a rehash.
    return Statement(db, entry.stmt, &entry.lent);
}

Statement::~Statement() {
    if (!stmt_) return;
    if (lent_) {
        // A statement left in the middle of its rows would hold its read transaction open, and old
        // bindings would leak into the next borrower's query.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        *lent_ = false;
    } else {
        sqlite3_finalize(stmt_);
    }
}

StatementCache::~StatementCache() {
    for (auto& [sql, entry] : entries_) sqlite3_finalize(entry.stmt);
}

void Statement::bind(int pos, std::nullptr_t) { sqlite3_bind_null(stmt_, pos); }
void Statement::bind(int pos, int64_t value) { sqlite3_bind_int64(stmt_, pos, value); }
void Statement::bind(int pos, double value) { sqlite3_bind_double(stmt_, pos, value); }
void Statement::bind(int pos, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary string may be passed.
    sqlite3_bind_text64(stmt_, pos, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void Statement::bind_blob(int pos, const void* data, size_t size) {
    if (size == 0) {
        // Empty data may come with a null pointer, which sqlite3_bind_blob64 would store as NULL.
        sqlite3_bind_zeroblob(stmt_, pos, 0);
    } else {
        sqlite3_bind_blob64(stmt_, pos, data, size, SQLITE_TRANSIENT);
    }
}

void Statement::bind_blob_in_place(int pos, const void* data, size_t size) {
    if (size == 0) {
        sqlite3_bind_zeroblob(stmt_, pos, 0);
    } else {
        sqlite3_bind_blob64(stmt_, pos, data, size, SQLITE_STATIC);
    }
}

std::expected<bool, std::string> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
        // Ends the read and lets the statement run again with the same bindings; the columns can
        // no longer be read after a false result.
        sqlite3_reset(stmt_);
        return false;
    }
    // Taken before the reset and before any other call can replace the connection's message.
    std::string text = db_error(db_);
    sqlite3_reset(stmt_);
    return std::unexpected(text);
}

std::expected<void, std::string> Statement::run() {
    while (true) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string Statement::column_text(int col) const {
    const unsigned char* text = sqlite3_column_text(stmt_, col);
    // The size is asked for after the text, since sqlite3_column_text may convert the value and
    // change its byte count.
    int size = sqlite3_column_bytes(stmt_, col);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : std::string();
}

std::vector<unsigned char> Statement::column_blob(int col) const {
    const void* data = sqlite3_column_blob(stmt_, col);
    int size = sqlite3_column_bytes(stmt_, col);
    if (!data || size <= 0) return {};
    auto bytes = static_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(bytes, bytes + size);
}

std::expected<Transaction, std::string> Transaction::begin(sqlite3* db, const char* mode) {
    bool nested = !sqlite3_get_autocommit(db);
    if (auto ok = exec_batch(db, nested ? "SAVEPOINT kelvor_nested" : mode); !ok) return std::unexpected(ok.error());
    return Transaction(db, nested);
}

Transaction::~Transaction() {
    if (!db_) return;
    // ROLLBACK TO undoes the writes but leaves the savepoint open, so RELEASE must follow. In the
    // other branch SQLite may already have rolled back by itself after a serious error, hence the
    // autocommit check.
    if (nested_) (void)exec_batch(db_, "ROLLBACK TO kelvor_nested; RELEASE kelvor_nested");
    else if (!sqlite3_get_autocommit(db_)) (void)exec_batch(db_, "ROLLBACK");
}

std::expected<void, std::string> Transaction::commit() {
    sqlite3* db = db_;
    auto ok = exec_batch(db, nested_ ? "RELEASE kelvor_nested" : "COMMIT");
    // After a failed commit db_ stays set, so the destructor still rolls back.
    if (ok) db_ = nullptr;
    return ok;
}

}  // namespace kelvor
