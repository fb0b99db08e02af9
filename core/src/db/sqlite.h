#pragma once
// Thin RAII layer over SQLite: one owning connection, statements that finalize themselves and are
// never left active, and error texts taken from the connection.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvor {

class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* handle) : handle_(handle) {}
    Connection(Connection&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    sqlite3* handle_ = nullptr;
};

// The connection's current error message.
std::string db_error(sqlite3* db);

// Runs a batch of statements (no parameters).
std::expected<void, std::string> exec_batch(sqlite3* db, const char* sql);

class StatementCache;

class Statement {
public:
    static std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql);
    // With a cache, its statement for this text (prepared on first use), lent until this handle goes
    // and then handed back reset with its bindings cleared. Without a cache, or while the cached one
    // is already lent, a statement of its own as above.
    static std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql, StatementCache* cache);
    Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_), lent_(other.lent_) {
        other.stmt_ = nullptr;
        other.lent_ = nullptr;
    }
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    // Binding; positions count from 1.
    void bind(int pos, std::nullptr_t);
    void bind(int pos, int64_t value);
    void bind(int pos, int value) { bind(pos, static_cast<int64_t>(value)); }
    void bind(int pos, double value);
    void bind(int pos, std::string_view text);
    void bind(int pos, const char* text) { bind(pos, std::string_view(text)); }
    void bind_blob(int pos, const void* data, size_t size);  // an empty blob binds as a zero-length blob
    // The same without a copy: the bytes must stay in place until the statement has run and is reset.
    void bind_blob_in_place(int pos, const void* data, size_t size);
    template <typename T>
    void bind(int pos, const std::optional<T>& value) {
        if (value) bind(pos, *value); else bind(pos, nullptr);
    }

    // One step: true when a row is ready, false when done; an error text otherwise.
    std::expected<bool, std::string> step();
    // Runs to completion (for statements that return no rows or whose rows are not wanted).
    std::expected<void, std::string> run();
    void reset();

    int column_type(int col) const { return sqlite3_column_type(stmt_, col); }
    bool is_null(int col) const { return column_type(col) == SQLITE_NULL; }
    int64_t column_int(int col) const { return sqlite3_column_int64(stmt_, col); }
    double column_double(int col) const { return sqlite3_column_double(stmt_, col); }
    std::string column_text(int col) const;
    std::vector<unsigned char> column_blob(int col) const;
    sqlite3_stmt* get() const { return stmt_; }

private:
    Statement(sqlite3* db, sqlite3_stmt* stmt, bool* lent = nullptr) : db_(db), stmt_(stmt), lent_(lent) {}
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    bool* lent_ = nullptr;  // the cache's mark while this handle borrows a cached statement
};

// Statements kept prepared for a run of many similar writes on one connection (a restore writes the
// same few statements for every row). It must outlive every statement it lends.
class StatementCache {
public:
    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache();

private:
    friend class Statement;
    struct Entry {
        sqlite3_stmt* stmt = nullptr;
        bool lent = false;
    };
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries_;
};

// A transaction that rolls back unless committed. Begun inside another transaction it becomes a
// savepoint of it, so a step that guards its own writes can also run within a larger unit of work.
class Transaction {
public:
    static std::expected<Transaction, std::string> begin(sqlite3* db, const char* mode = "BEGIN");
    Transaction(Transaction&& other) noexcept : db_(other.db_), nested_(other.nested_) { other.db_ = nullptr; }
    Transaction(const Transaction&) = delete;
    ~Transaction();
    std::expected<void, std::string> commit();

private:
    Transaction(sqlite3* db, bool nested) : db_(db), nested_(nested) {}
    sqlite3* db_;
    bool nested_;
};

// Runs work in one transaction (BEGIN IMMEDIATE, or a savepoint when one is already open): committed
// when the work succeeds, rolled back when it fails or throws.
template <typename Result, typename Work>
Result in_transaction(sqlite3* db, Work&& work) {
    auto tx = Transaction::begin(db, "BEGIN IMMEDIATE");
    if (!tx) return Result(std::unexpect, tx.error());
    Result result = work();
    if (!result) return result;
    if (auto ok = tx->commit(); !ok) return Result(std::unexpect, ok.error());
    return result;
}

}  // namespace kelvor
