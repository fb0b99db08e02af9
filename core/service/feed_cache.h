#pragma once
// Recently served feeds, kept in memory as immutable shared buffers: an answer sends the cached bytes
// without copying them. Bounded in bytes, split in shards so that workers rarely meet on a lock.
//
// Reads share their shard's lock (every worker reads the same popular feed at once, and a reader that
// the system preempts must not hold the others up); a read only marks its entry as used. When a shard
// is full, entries leave oldest stored first, except that one read since the last pass gets a second
// chance (unmarked, it goes back to the newest end): the ones not read for the longest go first.
//
// A reader that found nothing takes a ticket before reading the database and fills the cache with its
// result only if no write to that shard came in between, so a slow read can never put back a text that
// a put or a delete has replaced.
#include <atomic>
#include <cstdint>
#include <list>
#include <optional>
#include <shared_mutex>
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
        Entry(const StoredFeed& feed, std::list<std::string>::iterator at) : feed(feed), at(at) {}
        StoredFeed feed;
        std::list<std::string>::iterator at;  // in the shard's order
        std::atomic<bool> used{false};        // read since the last eviction pass looked at it
    };
    struct Shard {
        std::shared_mutex mutex;
        std::unordered_map<std::string, Entry> entries;
        std::list<std::string> order;  // newest first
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
