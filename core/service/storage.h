#pragma once
// What the service keeps: published calendar feeds and received reviews. Routes reach storage only
// through this interface, so that the database behind it can change: one SQLite file for a single
// process, or a PostgreSQL server shared by several service processes behind a load balancer.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kelvor::service {

struct StoredFeed {
    std::shared_ptr<const std::string> body;  // the iCalendar text as uploaded; never changed once read
    std::string etag;                         // quoted entity tag of the body
    std::int64_t updated_at{};                // seconds since 1970
};

struct FeedTag {
    std::string etag;
    std::int64_t updated_at{};
};

enum class PutOutcome { created, replaced, wrong_key };
enum class DeleteOutcome { deleted, missing, wrong_key };

struct Review {
    std::int64_t received_at{};
    std::string app, kind;
    int rating = 0;
    std::string comment;
    bool publish = false;
    std::string name, email, locale, platform, version, device_id;
};

// The quoted entity tag of a feed's text.
std::string feed_etag(const std::string& body);

// Every call is one short transaction at most. A feed whose last upload is before `expired_before`
// counts as gone: a put takes it over as a first upload (any key), a delete finds nothing.
class Storage {
public:
    virtual ~Storage() = default;
    // The first upload of a token records the key's hash; later ones must present the same key.
    virtual std::expected<PutOutcome, std::string> put_feed(const std::string& token, const std::string& key,
                                                            const std::string& body, const std::string& etag,
                                                            std::int64_t now, std::int64_t expired_before) = 0;
    virtual std::expected<DeleteOutcome, std::string> delete_feed(const std::string& token, const std::string& key,
                                                                  std::int64_t expired_before) = 0;
    virtual std::expected<std::optional<StoredFeed>, std::string> get_feed(const std::string& token) = 0;
    // The entity tag and time of the last upload, without the text.
    virtual std::expected<std::optional<FeedTag>, std::string> feed_tag(const std::string& token) = 0;
    // Deletes every feed last uploaded before `before`; how many went.
    virtual std::expected<std::int64_t, std::string> expire_feeds(std::int64_t before) = 0;
    // The time of the oldest last upload, if any feed is stored.
    virtual std::expected<std::optional<std::int64_t>, std::string> oldest_update() = 0;
    virtual std::expected<void, std::string> add_review(const Review& review) = 0;
    // True when other processes write to the same database (what this process has read may be stale).
    virtual bool shared() const = 0;
};

// SQLite in WAL mode, file "service.db" in the data folder (created 0700 when missing). One process.
std::expected<std::unique_ptr<Storage>, std::string> open_sqlite_storage(const std::filesystem::path& data_folder);

// PostgreSQL through libpq, given a connection string ("postgresql://user@host/db", "host=/run/x dbname=y");
// creates its tables when missing. Any number of processes may share the database.
std::expected<std::unique_ptr<Storage>, std::string> open_postgresql_storage(const std::string& connection);

}  // namespace kelvor::service
