/*
 * Keeps feeds and reviews in one SQLite file inside a folder only its owner can enter. An
 * operation borrows a connection from a pool, runs its prepared statements and gives the
 * connection back on return; writers also queue on one mutex, while readers do not. A commit that
 * leaves a long write-ahead log wakes a background thread, which copies the log into the database
 * file. Opening has a fixed order: check the folder, create the schema, then start that thread.
 * Failures travel as error strings, while a missing feed or a wrong key is an ordinary result.
 */
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "storage.h"
#include "text.h"

namespace kelvor::service {
namespace {

// Run at each start, so every statement must bear repeating. IF NOT EXISTS leaves an existing
// table as it is: a column added here does not reach a database that already has the table. The
// index feeds_tag holds all that feed_tag reads, so that lookup never touches the bodies;
// feeds_updated serves expiry and the search for the oldest upload.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS feeds (
  token TEXT PRIMARY KEY,
  key_hash BLOB NOT NULL,
  body TEXT NOT NULL,
  etag TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS reviews (
  id INTEGER PRIMARY KEY,
  received_at INTEGER NOT NULL,
  app TEXT NOT NULL,
  kind TEXT NOT NULL,
  rating INTEGER NOT NULL,
  comment TEXT NOT NULL,
  publish INTEGER NOT NULL,
  name TEXT NOT NULL,
  email TEXT NOT NULL,
  locale TEXT NOT NULL,
  platform TEXT NOT NULL,
  version TEXT NOT NULL,
  device_id TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS feeds_tag ON feeds(token, etag, updated_at);
CREATE INDEX IF NOT EXISTS feeds_updated ON feeds(updated_at);
PRAGMA user_version = 2;
)SQL";

// Owns one prepared statement. Bind indexes start at 1, column indexes at 0, and columns may be
// read only after step() returned SQLITE_ROW. Declare it after the borrowed connection:
// destruction runs in reverse, so the statement is finalized before the connection goes back to
// the pool.
class Statement {
public:
    // When preparing fails, SQLite leaves stmt_ null, and finalizing null does nothing, so a
    // failed statement can still be destroyed normally. Callers check ok() before binding.
    Statement(sqlite3* db, const char* sql) { prepared_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    bool ok() const { return prepared_; }
    void text(int index, const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's string
        // need not outlive it. The explicit length keeps zero bytes inside the value.
        sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    void blob(int index, const std::string& value) {
        sqlite3_bind_blob(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    void integer(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
    int step() { return sqlite3_step(stmt_); }
    std::string column_text(int index) {
        // The pointer is fetched before the length, the order SQLite advises, since fetching may
        // convert the value. It is null for NULL and for an empty blob; both become an empty
        // string. Going by length rather than a terminator also makes this fit for the raw key
        // hash.
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
        return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))) : std::string();
    }
    // Copies the column once into an immutable string that its holders then share, so a large body
    // need not be copied again for each of them.
    std::shared_ptr<const std::string> column_shared(int index) {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
        return std::make_shared<const std::string>(data ? data : "",
                                                   static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
    }
    std::int64_t column_integer(int index) { return sqlite3_column_int64(stmt_, index); }
    // Needed where NULL and 0 differ, because column_integer reads NULL as 0.
    bool column_null(int index) { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool prepared_ = false;
};

// SQLite's message lives in the connection and the next call on it may overwrite it, so it is
// copied here, before any rollback and before the connection is given back.
std::string error_of(sqlite3* db) { return sqlite3_errmsg(db); }

// Connections are kept per worker, not shared: in WAL mode readers never wait for each other, and a
// writer takes the database's own write lock.
class SqliteStorage final : public Storage {
public:
    explicit SqliteStorage(std::string path) : path_(std::move(path)) {}
    ~SqliteStorage() override {
        {
            // The flag is set under the lock so that the thread cannot miss it between testing its
            // condition and going to sleep.
            std::lock_guard lock(checkpoint_mutex_);
            stopping_ = true;
        }
        checkpoint_wake_.notify_all();
        // The thread must end before the connections are closed, as it borrows one and puts it
        // back into idle_. It is not joinable if initialise failed, because it was never started.
        // Connections still borrowed are not closed here, so all callers must be done by now.
        if (checkpointer_.joinable()) checkpointer_.join();
        for (sqlite3* db : idle_) sqlite3_close_v2(db);
    }

    // Copying the log into the database file ends with a sync of the disk, which can take long on a
    // busy machine: it runs on a thread of its own, never inside a writer's transaction.
    void start_checkpointer() {
        // Started only after the schema exists. A request made before that is not lost:
        // checkpoint_wanted_ stays set and the first wait returns at once.
        checkpointer_ = std::thread([this] {
            std::unique_lock lock(checkpoint_mutex_);
            for (;;) {
                checkpoint_wake_.wait(lock, [this] { return checkpoint_wanted_ || stopping_; });
                if (stopping_) return;
                // Cleared before the work, so a commit that arrives during the copying sets it
                // again and gets another round. Several requests before this point merge into one.
                checkpoint_wanted_ = false;
                // Writers take this mutex in wal_grown while they commit; held during the copying,
                // it would make them wait for the disk after all.
                lock.unlock();
                if (auto db = acquire()) {
                    // PASSIVE copies what it can without waiting for readers or writers; the rest
                    // stays in the log for a later round. If no connection could be had, the round
                    // is skipped and the next commit over the threshold asks again.
                    sqlite3_wal_checkpoint_v2(db->get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
                }
                lock.lock();
            }
        });
    }

    std::expected<void, std::string> initialise() {
        auto db = acquire();
        if (!db) return std::unexpected(db.error());
        char* message = nullptr;
        int rc = sqlite3_exec(db->get(), kSchema, nullptr, nullptr, &message);
        // The message is allocated by SQLite and may be null; it is copied first, then freed with
        // sqlite3_free, which accepts null.
        std::string text = message ? message : "";
        sqlite3_free(message);
        if (rc != SQLITE_OK) return std::unexpected("schema: " + text);
        return {};
    }

    // The first upload under a token fixes its key; later ones must bring the same key to replace
    // the body. A feed last updated before `expired_before` counts as absent, so a new key can
    // take its token.
    std::expected<PutOutcome, std::string> put_feed(const std::string& token, const std::string& key,
                                                    const std::string& body, const std::string& etag, std::int64_t now,
                                                    std::int64_t expired_before) override {
        // Hashed before the lock is taken, to keep other writers waiting for less time.
        std::string key_hash = sha256_bytes(key);
        auto db = acquire();
        if (!db) return std::unexpected(db.error());
        sqlite3* handle = db->get();
        // One writer of this process at a time waits here, in order, rather than in SQLite's busy
        // handler, which sleeps; the check and the write form one transaction, so two first writers
        // cannot both win, even from another process.
        std::lock_guard writing(write_mutex_);
        // IMMEDIATE takes the database's write lock before the SELECT. A plain BEGIN would take it
        // only at the first write, which can fail if another process wrote in between. When this
        // fails there is no transaction to end, hence the direct return.
        if (sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            return std::unexpected(error_of(handle));
        }
        // Every return after BEGIN goes through here; otherwise the connection would go back to
        // the pool inside an open transaction. Only an error rolls back: wrong_key is a value and
        // commits with nothing changed. The error text is built before the call, so ROLLBACK
        // cannot overwrite it.
        auto finish = [&](std::expected<PutOutcome, std::string> result) {
            sqlite3_exec(handle, result ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
            return result;
        };
        // Empty means no live feed, which is different from a stored hash that happens to be an
        // empty string. The block below ends the read before anything is written or committed.
        std::optional<std::string> stored_hash;
        std::string stored_etag;
        {
            Statement find(handle, "SELECT key_hash, etag FROM feeds WHERE token = ?1 AND updated_at >= ?2");
            if (!find.ok()) return finish(std::unexpected(error_of(handle)));
            find.text(1, token);
            find.integer(2, expired_before);
            int rc = find.step();
            if (rc == SQLITE_ROW) {
                stored_hash = find.column_text(0);
                stored_etag = find.column_text(1);
            } else if (rc != SQLITE_DONE) {
                return finish(std::unexpected(error_of(handle)));
            }
        }
        if (stored_hash) {
            if (!constant_time_equal(*stored_hash, key_hash)) return finish(PutOutcome::wrong_key);
            // The same text again: only the time of the last upload changes.
            Statement update(handle, stored_etag == etag
                                         ? "UPDATE feeds SET updated_at = ?4 WHERE token = ?1 AND etag = ?3"
                                         : "UPDATE feeds SET body = ?2, etag = ?3, updated_at = ?4 WHERE token = ?1");
            if (!update.ok()) return finish(std::unexpected(error_of(handle)));
            update.text(1, token);
            // The shorter UPDATE does not mention ?2, yet binding it is valid: SQLite counts
            // parameters up to the highest number used, here 4. Neither UPDATE touches key_hash or
            // created_at.
            update.text(2, body);
            update.text(3, etag);
            update.integer(4, now);
            if (update.step() != SQLITE_DONE) return finish(std::unexpected(error_of(handle)));
            return finish(PutOutcome::replaced);
        }
        // No feed, or an expired one that this first upload takes over.
        Statement insert(handle,
                         "INSERT OR REPLACE INTO feeds (token, key_hash, body, etag, created_at, updated_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?5)");
        if (!insert.ok()) return finish(std::unexpected(error_of(handle)));
        insert.text(1, token);
        insert.blob(2, key_hash);
        insert.text(3, body);
        insert.text(4, etag);
        insert.integer(5, now);
        // REPLACE matters for an expired row still in the table: with `expired_before` 1000 and
        // updated_at 990 the SELECT finds nothing, yet the token is taken and a plain INSERT would
        // fail. The old row goes, with its key and creation time. ?5 fills both times.
        if (insert.step() != SQLITE_DONE) return finish(std::unexpected(error_of(handle)));
        return finish(PutOutcome::created);
    }

    // Checks and deletes in one transaction, like put_feed. An expired feed is reported as missing
    // even with the right key, and its row is left for expire_feeds.
    std::expected<DeleteOutcome, std::string> delete_feed(const std::string& token, const std::string& key,
                                                          std::int64_t expired_before) override {
        auto db = acquire();
        if (!db) return std::unexpected(db.error());
        sqlite3* handle = db->get();
        std::lock_guard writing(write_mutex_);
        if (sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            return std::unexpected(error_of(handle));
        }
        auto finish = [&](std::expected<DeleteOutcome, std::string> result) {
            sqlite3_exec(handle, result ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
            return result;
        };
        std::string stored_hash;
        {
            Statement find(handle, "SELECT key_hash FROM feeds WHERE token = ?1 AND updated_at >= ?2");
            if (!find.ok()) return finish(std::unexpected(error_of(handle)));
            find.text(1, token);
            find.integer(2, expired_before);
            int rc = find.step();
            if (rc == SQLITE_DONE) return finish(DeleteOutcome::missing);
            if (rc != SQLITE_ROW) return finish(std::unexpected(error_of(handle)));
            stored_hash = find.column_text(0);
        }
        if (!constant_time_equal(stored_hash, sha256_bytes(key))) return finish(DeleteOutcome::wrong_key);
        Statement remove(handle, "DELETE FROM feeds WHERE token = ?1");
        if (!remove.ok()) return finish(std::unexpected(error_of(handle)));
        remove.text(1, token);
        if (remove.step() != SQLITE_DONE) return finish(std::unexpected(error_of(handle)));
        return finish(DeleteOutcome::deleted);
    }

    // Reads without write_mutex_. It does not filter by age: an expired feed is returned until its
    // row is removed, with updated_at for the caller to judge. An unknown token is a success
    // holding an empty optional.
    std::expected<std::optional<StoredFeed>, std::string> get_feed(const std::string& token) override {
        auto db = acquire();
        if (!db) return std::unexpected(db.error());
        Statement find(db->get(), "SELECT body, etag, updated_at FROM feeds WHERE token = ?1");
        if (!find.ok()) return std::unexpected(error_of(db->get()));
        find.text(1, token);
        int rc = find.step();
        if (rc == SQLITE_DONE) return std::optional<StoredFeed>();
        if (rc != SQLITE_ROW) return std::unexpected(error_of(db->get()));
        return std::optional<StoredFeed>(StoredFeed{find.column_shared(0), find.column_text(1), find.column_integer(2)});
    }

    std::expected<std::optional<FeedTag>, std::string> feed_tag(const std::string& token) override {
        auto db = acquire();
        if (!db) return std::unexpected(db.error());
        // INDEXED BY makes preparing fail if feeds_tag cannot be used, instead of quietly falling
        // back to the table with its bodies. Renaming or changing that index therefore breaks this
        // query.
        Statement find(db->get(), "SELECT etag, updated_at FROM feeds INDEXED BY feeds_tag WHERE token = ?1");
        if (!find.ok()) return std::unexpected(error_of(db->get()));
        find.text(1, token);
        int rc = find.step();
        if (rc == SQLITE_DONE) return std::optional<FeedTag>();
        if (rc != SQLITE_ROW) return std::unexpected(error_of(db->get()));
        return std::optional<FeedTag>(FeedTag{find.column_text(0), find.column_integer(1)});
    }

    std::expected<std::int64_t, std::string> expire_feeds(std::int64_t before) override {
        auto db = acquire();
        if (!db) return std::unexpected(db.error());
        std::lock_guard writing(write_mutex_);
        // The strict comparison is the exact opposite of the >= in put_feed and delete_feed: with
        // a limit of 1000, a feed updated at 1000 is kept and one at 999 goes. A single statement
        // is its own transaction, so no BEGIN is needed.
        Statement remove(db->get(), "DELETE FROM feeds WHERE updated_at < ?1");
        if (!remove.ok()) return std::unexpected(error_of(db->get()));
        remove.integer(1, before);
        if (remove.step() != SQLITE_DONE) return std::unexpected(error_of(db->get()));
        // The count belongs to the connection's latest change, so it is read while the connection
        // is still borrowed.
        return static_cast<std::int64_t>(sqlite3_changes(db->get()));
    }

    std::expected<std::optional<std::int64_t>, std::string> oldest_update() override {
        auto db = acquire();
        if (!db) return std::unexpected(db.error());
        Statement find(db->get(), "SELECT MIN(updated_at) FROM feeds");
        if (!find.ok() || find.step() != SQLITE_ROW) return std::unexpected(error_of(db->get()));
        // MIN over an empty table still gives one row, holding NULL; without this test an empty
        // table would look like an update at time 0.
        if (find.column_null(0)) return std::optional<std::int64_t>();
        return std::optional<std::int64_t>(find.column_integer(0));
    }

    bool shared() const override { return false; }

    std::expected<void, std::string> add_review(const Review& review) override {
        auto db = acquire();
        if (!db) return std::unexpected(db.error());
        // In line with the feeds' writers rather than asleep in SQLite's busy handler.
        std::lock_guard writing(write_mutex_);
        Statement insert(db->get(),
                         "INSERT INTO reviews (received_at, app, kind, rating, comment, publish, name, email, locale, "
                         "platform, version, device_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        if (!insert.ok()) return std::unexpected(error_of(db->get()));
        insert.integer(1, review.received_at);
        insert.text(2, review.app);
        insert.text(3, review.kind);
        insert.integer(4, review.rating);
        insert.text(5, review.comment);
        insert.integer(6, review.publish ? 1 : 0);
        insert.text(7, review.name);
        insert.text(8, review.email);
        insert.text(9, review.locale);
        insert.text(10, review.platform);
        insert.text(11, review.version);
        insert.text(12, review.device_id);
        if (insert.step() != SQLITE_DONE) return std::unexpected(error_of(db->get()));
        return {};
    }

private:
    // A connection borrowed from the pool and given back when the borrower is done.
    class Borrowed {
    public:
        Borrowed(SqliteStorage* owner, sqlite3* db) : owner_(owner), db_(db) {}
        // Moving empties the source, so exactly one holder gives the connection back when it
        // passes through std::expected.
        Borrowed(Borrowed&& other) noexcept : owner_(other.owner_), db_(std::exchange(other.db_, nullptr)) {}
        ~Borrowed() {
            if (db_) owner_->release(db_);
        }
        sqlite3* get() const { return db_; }

    private:
        SqliteStorage* owner_;
        sqlite3* db_;
    };

    // Reuses the connection given back last, or opens a new one. The pool has no upper limit: it
    // grows to the largest number borrowed at once and shrinks only when the storage is destroyed.
    // Opening happens outside mutex_, so others can borrow and return meanwhile.
    std::expected<Borrowed, std::string> acquire() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                sqlite3* db = idle_.back();
                idle_.pop_back();
                return Borrowed(this, db);
            }
        }
        sqlite3* db = nullptr;
        // NOMUTEX drops SQLite's own lock on the connection, which is sound only because a
        // connection has one borrower at a time.
        int rc = sqlite3_open_v2(path_.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                 nullptr);
        if (rc != SQLITE_OK) {
            std::string message = db ? sqlite3_errmsg(db) : "cannot open the database";
            // SQLite usually hands out a handle even when opening fails; it carries the message
            // and must still be closed. Closing null does nothing.
            sqlite3_close_v2(db);
            return std::unexpected(message);
        }
        // Up to 5 seconds of waiting for locks that write_mutex_ cannot cover, such as another
        // process's. It is set first so that the switch to WAL can wait too.
        sqlite3_busy_timeout(db, 5000);
        sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;",
                     nullptr, nullptr, nullptr);
        // Takes the place of SQLite's automatic checkpoint, which uses the same hook and would run
        // inside the committing thread. Without the background thread nothing would shorten the
        // log during operation.
        sqlite3_wal_hook(db, &SqliteStorage::wal_grown, this);
        return Borrowed(this, db);
    }

    // SQLite calls this on the committing thread, with the log's length in pages; at 4096 bytes a
    // page, 1000 pages are about 4 MB. It must stay brief, as a writer still holds write_mutex_
    // here. A result other than SQLITE_OK would surface as an error of the statement that
    // committed.
    static int wal_grown(void* self, sqlite3*, const char*, int pages) {
        if (pages >= kCheckpointPages) {
            auto* storage = static_cast<SqliteStorage*>(self);
            {
                std::lock_guard lock(storage->checkpoint_mutex_);
                storage->checkpoint_wanted_ = true;
            }
            storage->checkpoint_wake_.notify_one();
        }
        return SQLITE_OK;
    }

    void release(sqlite3* db) {
        std::lock_guard lock(mutex_);
        idle_.push_back(db);
    }

    std::string path_;
    // Guards idle_ alone and is held only to take or return a connection.
    std::mutex mutex_;
    std::mutex write_mutex_;
    static constexpr int kCheckpointPages = 1000;
    // Guards the two flags below. Writers lock it while holding write_mutex_, so code holding this
    // one must never wait for write_mutex_.
    std::mutex checkpoint_mutex_;
    std::condition_variable checkpoint_wake_;
    bool checkpoint_wanted_ = false, stopping_ = false;
    std::thread checkpointer_;
    std::vector<sqlite3*> idle_;
};

}  // namespace

// An HTTP entity tag includes its quotes: 32 characters of the hash and two quotes make 34. The
// tag depends on the body alone, which is how put_feed recognises the same text uploaded again.
std::string feed_etag(const std::string& body) {
    std::string etag(1, '"');
    etag.append(sha256_hex(body), 0, 32);
    etag.push_back('"');
    return etag;
}

std::expected<std::unique_ptr<Storage>, std::string> open_sqlite_storage(const std::filesystem::path& data_folder) {
    std::error_code error;
    std::filesystem::create_directories(data_folder, error);
    // Only the error code tells failure: create_directories also returns false when the folder was
    // already there.
    if (error) return std::unexpected("data folder " + data_folder.string() + ": " + error.message());
    struct stat info{};
    if (::stat(data_folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::unexpected("data folder " + data_folder.string() + " is not a folder");
    }
    // Tested separately from the chmod below, which would succeed for root even on another user's
    // folder.
    if (info.st_uid != ::geteuid()) {
        return std::unexpected("data folder " + data_folder.string() + " belongs to another user");
    }
    // The mode is set on the folder because SQLite creates its log and shared-memory files beside
    // the database, and this covers them all.
    if (::chmod(data_folder.c_str(), 0700) != 0) {
        return std::unexpected("data folder " + data_folder.string() + " cannot be made private");
    }
    auto storage = std::make_unique<SqliteStorage>((data_folder / "service.db").string());
    if (auto ready = storage->initialise(); !ready) return std::unexpected(ready.error());
    storage->start_checkpointer();
    return storage;
}

}  // namespace kelvor::service
