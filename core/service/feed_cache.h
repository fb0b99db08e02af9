#pragma once
// Recently served feeds, kept in memory as immutable shared buffers: an answer sends the cached bytes
// without copying them. Bounded in bytes (least recently used go first), split in shards so that
// workers rarely meet on a lock.
//
// A reader that found nothing takes a ticket before reading the database and fills the cache with its
// result only if no write to that shard came in between, so a slow read can never put back a text that
// a put or a delete has replaced.
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "storage.h"

namespace kelvor::service {

class FeedCache {
public:
    explicit FeedCache(std::size_t max_bytes);

    std::optional<StoredFeed> find(const std::string& token);
    std::uint64_t ticket(const std::string& token);
    void fill(const std::string& token, const StoredFeed& feed, std::uint64_t ticket);
    void store(const std::string& token, const StoredFeed& feed);  // after a put
    void forget(const std::string& token);                          // after a delete
    void clear();                                                   // after an expiry

private:
    static constexpr std::size_t kShards = 16;
    struct Entry {
        StoredFeed feed;
        std::list<std::string>::iterator recent;
    };
    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::string, Entry> entries;
        std::list<std::string> recent;  // most recently used first
        std::size_t bytes = 0;
        std::uint64_t writes = 0;
    };
    Shard& shard_of(const std::string& token);
    void put_locked(Shard& shard, const std::string& token, const StoredFeed& feed);
    void remove_locked(Shard& shard, const std::string& token);

    std::size_t shard_bytes_;
    Shard shards_[kShards];
};

}  // namespace kelvor::service
