#pragma once
// What the service keeps: published calendar feeds and received reviews. Routes reach storage only
// through this interface, so that the database behind it can change (one SQLite file today; a shared
// database server when several service processes run behind a load balancer).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kelvor::service {

struct StoredFeed {
    std::string body;           // the iCalendar text as uploaded
    std::string etag;           // quoted entity tag of the body
    std::int64_t updated_at{};  // seconds since 1970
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

class Storage {
public:
    virtual ~Storage() = default;
    // The first upload of a token records the key's hash; later ones must present the same key.
    virtual std::expected<PutOutcome, std::string> put_feed(const std::string& token, const std::string& key,
                                                            const std::string& body, std::int64_t now) = 0;
    virtual std::expected<DeleteOutcome, std::string> delete_feed(const std::string& token, const std::string& key) = 0;
    virtual std::expected<std::optional<StoredFeed>, std::string> get_feed(const std::string& token) = 0;
    virtual std::expected<void, std::string> add_review(const Review& review) = 0;
};

// SQLite in WAL mode, file "service.db" in the data folder (created 0700 when missing).
std::expected<std::unique_ptr<Storage>, std::string> open_sqlite_storage(const std::filesystem::path& data_folder);

}  // namespace kelvor::service
