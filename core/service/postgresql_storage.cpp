// Storage on a PostgreSQL server, for several service processes sharing one database. Every value
// travels as a bound parameter; no text from a request is ever put into SQL.
#include <libpq-fe.h>

#include <charconv>
#include <mutex>
#include <utility>
#include <vector>

#include "storage.h"
#include "text.h"
#include "turns.h"

namespace kelvor::service {
namespace {

// Taken while the tables are made, so that processes starting together do not collide.
constexpr const char* kSchema = R"SQL(
SELECT pg_advisory_xact_lock(72079011);
CREATE TABLE IF NOT EXISTS feeds (
  token TEXT PRIMARY KEY,
  key_hash BYTEA NOT NULL,
  body TEXT NOT NULL,
  etag TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS feeds_updated ON feeds(updated_at);
CREATE TABLE IF NOT EXISTS reviews (
  id BIGSERIAL PRIMARY KEY,
  received_at BIGINT NOT NULL,
  app TEXT NOT NULL,
  kind TEXT NOT NULL,
  rating INTEGER NOT NULL,
  comment TEXT NOT NULL,
  publish BOOLEAN NOT NULL,
  name TEXT NOT NULL,
  email TEXT NOT NULL,
  locale TEXT NOT NULL,
  platform TEXT NOT NULL,
  version TEXT NOT NULL,
  device_id TEXT NOT NULL
);
)SQL";

// A result that frees itself.
class Result {
public:
    // Takes ownership of the result. A null from libpq is harmless here: PQclear ignores it and
    // PQresultStatus reports it as a fatal error, so both status checks fail.
    explicit Result(PGresult* result) : result_(result) {}
    ~Result() { PQclear(result_); }
    Result(const Result&) = delete;
    // The source is left null, so that just one of the two destructors clears the result.
    Result(Result&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
    PGresult* get() const { return result_; }
    bool command_ok() const { return PQresultStatus(result_) == PGRES_COMMAND_OK; }
    bool tuples_ok() const { return PQresultStatus(result_) == PGRES_TUPLES_OK; }
    int rows() const { return PQntuples(result_); }
    // Row and column must exist, so callers look at rows() first. The length comes from libpq and
    // is not found by searching for a terminating zero.
    std::string text(int row, int column) const {
        return std::string(PQgetvalue(result_, row, column), static_cast<std::size_t>(PQgetlength(result_, row, column)));
    }
    bool null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
    // run() asks for results in text form, so a number arrives as decimal digits: "1700" becomes
    // 1700. An SQL NULL arrives as an empty text and would read as 0, which is why oldest_update()
    // asks null() first.
    std::int64_t integer(int row, int column) const {
        std::int64_t value = 0;
        const char* start = PQgetvalue(result_, row, column);
        std::from_chars(start, start + PQgetlength(result_, row, column), value);
        return value;
    }
    // The count of rows touched, as text: "1" after an insert that took place, "0" when ON
    // CONFLICT DO NOTHING skipped it.
    std::string affected() const { return PQcmdTuples(result_); }

private:
    PGresult* result_;
};

// A parameter: text, or bytes sent in binary form (for BYTEA).
struct Param {
    std::string value;
    bool binary = false;
};

Param text_param(std::string value) { return {std::move(value), false}; }
// Sent as decimal digits. The statement gives no parameter types, so the server takes BIGINT or
// INTEGER from the column concerned.
Param int_param(std::int64_t value) { return {std::to_string(value), false}; }
Param bytes_param(std::string value) { return {std::move(value), true}; }

// Gives the same form as PostgreSQL's encode(..., 'hex'): lower case, high half of the byte first,
// so byte 0xAF becomes "af". The loop variable must be unsigned, or bytes from 0x80 up would give
// a negative index.
std::string to_hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

// Each operation borrows a connection for its whole length through acquire(), and the Borrowed
// object hands it back on every return path. Threads therefore share only the idle list, never a
// connection in use.
class PostgresStorage final : public Storage {
public:
    explicit PostgresStorage(std::string connection) : connection_(std::move(connection)) {}
    // Closes the idle connections only. No Borrowed may outlive the storage, since its destructor
    // calls back into release().
    ~PostgresStorage() override {
        for (PGconn* db : idle_) PQfinish(db);
    }

    // The explicit transaction matters: the advisory lock taken by the schema text lasts until
    // COMMIT or ROLLBACK, so a second process waits there until the tables exist.
    std::expected<void, std::string> initialise() {
        auto db = acquire();
        if (!db) return std::unexpected(db.error());
        if (auto begun = plain(db->get(), "BEGIN"); !begun) return begun;
        // PQexec runs the statements in order, stops at the first that fails and returns the last
        // result, so one check covers them all.
        Result made(PQexec(db->get(), kSchema));
        if (!made.command_ok() && !made.tuples_ok()) {
            // Read before the ROLLBACK, because the next command replaces the connection's error
            // text.
            std::string error = "schema: " + message(db->get());
            plain(db->get(), "ROLLBACK");
            return std::unexpected(error);
        }
        return plain(db->get(), "COMMIT");
    }

    // Tries an insert first, and only on a conflict locks the existing row and decides: an expired
    // feed is taken over, a live one needs the matching key. Each attempt is one transaction,
    // ended on every path before the function returns or tries again.
    std::expected<PutOutcome, std::string> put_feed(const std::string& token, const std::string& key,
                                                    const std::string& body, const std::string& etag, std::int64_t now,
                                                    std::int64_t expired_before) override {
        // Only this hash goes to the database, not the key. It is computed before a connection is
        // borrowed, so the connection is not held meanwhile.
        std::string key_hash = sha256_bytes(key);
        auto db = acquire();
        if (!db) return std::unexpected(db.error());
        PGconn* conn = db->get();
        // A feed deleted between the insert's conflict and the lookup: try once more.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (auto begun = plain(conn, "BEGIN"); !begun) return std::unexpected(begun.error());
            // The caller's message(conn) is evaluated before this body runs, so the text of the
            // failed statement survives the ROLLBACK.
            auto fail = [&](std::string error) -> std::expected<PutOutcome, std::string> {
                plain(conn, "ROLLBACK");
                return std::unexpected(std::move(error));
            };
            auto commit = [&](PutOutcome outcome) -> std::expected<PutOutcome, std::string> {
                // An outcome is reported only once COMMIT has succeeded. PostgreSQL answers COMMIT
                // in a failed transaction with a rollback that still counts as a successful
                // command, so each statement has to be checked before coming here.
                if (auto done = plain(conn, "COMMIT"); !done) return std::unexpected(done.error());
                return outcome;
            };
            // The first writer inserts; a second one waits for the first's transaction here, then
            // finds the row and its key.
            Result inserted = run(conn,
                                  "INSERT INTO feeds (token, key_hash, body, etag, created_at, updated_at) "
                                  "VALUES ($1, $2, $3, $4, $5, $5) ON CONFLICT (token) DO NOTHING",
                                  {text_param(token), bytes_param(key_hash), text_param(body), text_param(etag),
                                   int_param(now)});
            if (!inserted.command_ok()) return fail(message(conn));
            if (inserted.affected() == "1") return commit(PutOutcome::created);
            // FOR UPDATE holds the row until the transaction ends, so no other upload or delete
            // can change it between the key check and the write. The hash is fetched as hex
            // because results come as text.
            Result found = run(conn,
                               "SELECT encode(key_hash, 'hex'), updated_at, etag FROM feeds WHERE token = $1 FOR UPDATE",
                               {text_param(token)});
            if (!found.tuples_ok()) return fail(message(conn));
            if (found.rows() == 0) {
                // The row vanished after the insert met it. This transaction must end here, as the
                // next attempt begins its own.
                plain(conn, "ROLLBACK");
                continue;
            }
            // The limit itself still counts as live: with expired_before 500, a feed updated at
            // 499 is expired and one updated at 500 is not. delete_feed() and expire_feeds() draw
            // the line at the same place.
            bool expired = found.integer(0, 1) < expired_before;
            if (expired) {
                // No key is checked here: the uploader becomes the new owner, so the key hash and
                // created_at are replaced too, and the outcome is "created", as for a new token.
                Result taken = run(conn,
                                   "UPDATE feeds SET key_hash = $2, body = $3, etag = $4, created_at = $5, "
                                   "updated_at = $5 WHERE token = $1",
                                   {text_param(token), bytes_param(key_hash), text_param(body), text_param(etag),
                                    int_param(now)});
                if (!taken.command_ok()) return fail(message(conn));
                return commit(PutOutcome::created);
            }
            // Both sides are lower-case hex, which the comparison relies on. A wrong key leaves
            // the row untouched, its updated_at included.
            if (!constant_time_equal(found.text(0, 0), to_hex(key_hash))) {
                plain(conn, "ROLLBACK");
                return PutOutcome::wrong_key;
            }
            // The same text again: only the time of the last upload changes.
            Result updated = found.text(0, 2) == etag
                                 ? run(conn, "UPDATE feeds SET updated_at = $2 WHERE token = $1",
                                       {text_param(token), int_param(now)})
                                 : run(conn, "UPDATE feeds SET body = $2, etag = $3, updated_at = $4 WHERE token = $1",
                                       {text_param(token), text_param(body), text_param(etag), int_param(now)});
            if (!updated.command_ok()) return fail(message(conn));
            return commit(PutOutcome::replaced);
        }
        // Reached only when both attempts met a conflict on insert and then found no row.
        return std::unexpected("the feed changed owner twice during one upload");
    }

    // An expired feed is filtered out by the query itself, so it gives "missing" whatever the key,
    // even if expire_feeds() has not removed it yet.
    std::expected<DeleteOutcome, std::string> delete_feed(const std::string& token, const std::string& key,
                                                          std::int64_t expired_before) override {
        auto db = acquire();
        if (!db) return std::unexpected(db.error());
        PGconn* conn = db->get();
        if (auto begun = plain(conn, "BEGIN"); !begun) return std::unexpected(begun.error());
        // The way out of every path after BEGIN: only a deletion commits, while a missing feed, a
        // wrong key or an error rolls back and so drops the row lock. Error texts are built before
        // this runs, hence before ROLLBACK can replace them.
        auto finish = [&](std::expected<DeleteOutcome, std::string> result) {
            plain(conn, result && *result == DeleteOutcome::deleted ? "COMMIT" : "ROLLBACK");
            return result;
        };
        Result found = run(conn,
                           "SELECT encode(key_hash, 'hex') FROM feeds WHERE token = $1 AND updated_at >= $2 FOR UPDATE",
                           {text_param(token), int_param(expired_before)});
        if (!found.tuples_ok()) return finish(std::unexpected(message(conn)));
        if (found.rows() == 0) return finish(DeleteOutcome::missing);
        if (!constant_time_equal(found.text(0, 0), to_hex(sha256_bytes(key)))) return finish(DeleteOutcome::wrong_key);
        Result removed = run(conn, "DELETE FROM feeds WHERE token = $1", {text_param(token)});
        if (!removed.command_ok()) return finish(std::unexpected(message(conn)));
        return finish(DeleteOutcome::deleted);
    }

    // An unknown token is a success with an empty optional; the error side is for database
    // failures. Expiry is not tested here, but updated_at is returned along with the body.
    std::expected<std::optional<StoredFeed>, std::string> get_feed(const std::string& token) override {
        auto db = acquire();
        if (!db) return std::unexpected(db.error());
        Result found = run(db->get(), "SELECT body, etag, updated_at FROM feeds WHERE token = $1", {text_param(token)});
        if (!found.tuples_ok()) return std::unexpected(message(db->get()));
        if (found.rows() == 0) return std::optional<StoredFeed>();
        // Built straight from libpq's buffer, which spares the extra copy that text() would make
        // of the body.
        auto body = std::make_shared<const std::string>(PQgetvalue(found.get(), 0, 0),
                                                        static_cast<std::size_t>(PQgetlength(found.get(), 0, 0)));
        return std::optional<StoredFeed>(StoredFeed{std::move(body), found.text(0, 1), found.integer(0, 2)});
    }

    // The same lookup as get_feed() without the body, so the feed's text does not cross the
    // network.
    std::expected<std::optional<FeedTag>, std::string> feed_tag(const std::string& token) override {
        auto db = acquire();
        if (!db) return std::unexpected(db.error());
        Result found = run(db->get(), "SELECT etag, updated_at FROM feeds WHERE token = $1", {text_param(token)});
        if (!found.tuples_ok()) return std::unexpected(message(db->get()));
        if (found.rows() == 0) return std::optional<FeedTag>();
        return std::optional<FeedTag>(FeedTag{found.text(0, 0), found.integer(0, 1)});
    }

    // Removes feeds last updated strictly before the given time and returns how many went; 0 is a
    // normal answer.
    std::expected<std::int64_t, std::string> expire_feeds(std::int64_t before) override {
        auto db = acquire();
        if (!db) return std::unexpected(db.error());
        Result removed = run(db->get(), "DELETE FROM feeds WHERE updated_at < $1", {int_param(before)});
        if (!removed.command_ok()) return std::unexpected(message(db->get()));
        std::int64_t count = 0;
        // Kept in a named variable because from_chars reads through pointers into it.
        std::string affected = removed.affected();
        std::from_chars(affected.data(), affected.data() + affected.size(), count);
        return count;
    }

    std::expected<std::optional<std::int64_t>, std::string> oldest_update() override {
        auto db = acquire();
        if (!db) return std::unexpected(db.error());
        // MIN without GROUP BY gives one row even for an empty table, holding NULL. That NULL
        // becomes the empty optional, while any other number of rows is an error.
        Result found = run(db->get(), "SELECT MIN(updated_at) FROM feeds", {});
        if (!found.tuples_ok() || found.rows() != 1) return std::unexpected(message(db->get()));
        if (found.null(0, 0)) return std::optional<std::int64_t>();
        return std::optional<std::int64_t>(found.integer(0, 0));
    }

    std::expected<void, std::string> add_review(const Review& review) override {
        auto db = acquire();
        if (!db) return std::unexpected(db.error());
        // The id is left out, so the BIGSERIAL column supplies it. The publish flag travels as
        // "true" or "false", which PostgreSQL accepts as BOOLEAN input.
        Result added = run(db->get(),
                           "INSERT INTO reviews (received_at, app, kind, rating, comment, publish, name, email, locale, "
                           "platform, version, device_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)",
                           {int_param(review.received_at), text_param(review.app), text_param(review.kind),
                            int_param(review.rating), text_param(review.comment),
                            text_param(review.publish ? "true" : "false"), text_param(review.name),
                            text_param(review.email), text_param(review.locale), text_param(review.platform),
                            text_param(review.version), text_param(review.device_id)});
        if (!added.command_ok()) return std::unexpected(message(db->get()));
        return {};
    }

    bool shared() const override { return true; }

private:
    // Copies the text out of the connection, so it stays valid after later commands or PQfinish.
    // libpq ends its messages with a line break, trimmed here, and the result is never empty.
    static std::string message(PGconn* conn) {
        std::string text = PQerrorMessage(conn);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text.empty() ? "database error" : text;
    }

    // Every exchange with the server waits for the network (and perhaps for another transaction's row
    // lock): the calling thread's turn on the processors is given back meanwhile.
    static std::expected<void, std::string> plain(PGconn* conn, const char* sql) {
        OffTurn away;
        // Only a status without rows counts as success, so this suits BEGIN, COMMIT and ROLLBACK;
        // a SELECT would be reported as an error.
        Result result(PQexec(conn, sql));
        if (!result.command_ok()) return std::unexpected(message(conn));
        return {};
    }

    // Does not judge the result: each caller must check command_ok() or tuples_ok(), whichever
    // fits its statement.
    static Result run(PGconn* conn, const char* sql, const std::vector<Param>& params) {
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (const auto& param : params) {
            // These pointers lead into the caller's params, which live until the call is over.
            // libpq uses the lengths for binary values only and reads text up to its terminating
            // zero.
            values.push_back(param.value.data());
            lengths.push_back(static_cast<int>(param.value.size()));
            formats.push_back(param.binary ? 1 : 0);
        }
        OffTurn away;
        // The null type list lets the server infer the types. The final 0 asks for text results,
        // on which integer() depends.
        return Result(PQexecParams(conn, sql, static_cast<int>(params.size()), nullptr, values.data(), lengths.data(),
                                   formats.data(), 0));
    }

    // A connection borrowed from the pool; given back when the borrower is done, unless it broke.
    class Borrowed {
    public:
        Borrowed(PostgresStorage* owner, PGconn* db) : owner_(owner), db_(db) {}
        // The moved-from object holds null and gives nothing back, so a connection cannot enter
        // the pool twice.
        Borrowed(Borrowed&& other) noexcept : owner_(other.owner_), db_(std::exchange(other.db_, nullptr)) {}
        ~Borrowed() {
            if (db_) owner_->release(db_);
        }
        PGconn* get() const { return db_; }

    private:
        PostgresStorage* owner_;
        PGconn* db_;
    };

    // Takes the most recently returned connection, or opens a new one when none is idle. The lock
    // is dropped before connecting, so a slow connect does not hold up threads that are borrowing
    // or returning. The number of connections has no limit here.
    std::expected<Borrowed, std::string> acquire() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                PGconn* db = idle_.back();
                idle_.pop_back();
                return Borrowed(this, db);
            }
        }
        PGconn* db = nullptr;
        {
            OffTurn away;
            db = PQconnectdb(connection_.c_str());
        }
        // PQconnectdb returns null only when out of memory; a refused connection is an object with
        // a bad status that must still be freed. Its message is copied first, and PQfinish accepts
        // null.
        if (!db || PQstatus(db) != CONNECTION_OK) {
            std::string error = db ? message(db) : "cannot reach the database";
            PQfinish(db);
            return std::unexpected("database: " + error);
        }
        return Borrowed(this, db);
    }

    // Only a working connection outside any transaction returns to the pool. One still inside a
    // transaction, for instance after a failed ROLLBACK, is closed, which makes the server undo
    // its work; otherwise the next borrower would inherit that transaction and its locks.
    void release(PGconn* db) {
        if (PQstatus(db) != CONNECTION_OK || PQtransactionStatus(db) != PQTRANS_IDLE) {
            PQfinish(db);
            return;
        }
        std::lock_guard lock(mutex_);
        idle_.push_back(db);
    }

    std::string connection_;
    std::mutex mutex_;
    // Guarded by mutex_. Borrowed connections are not listed here.
    std::vector<PGconn*> idle_;
};

}  // namespace

// The storage is handed out only once its tables exist. If that fails, it is destroyed here
// together with its idle connections.
std::expected<std::unique_ptr<Storage>, std::string> open_postgresql_storage(const std::string& connection) {
    auto storage = std::make_unique<PostgresStorage>(connection);
    if (auto ready = storage->initialise(); !ready) return std::unexpected(ready.error());
    return storage;
}

}  // namespace kelvor::service
