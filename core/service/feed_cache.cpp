/*
 * Holds feeds in 16 shards chosen by the token's hash, each with its own lock, map, order list and
 * byte count. The map, the list and the count have to change together under the exclusive lock;
 * lookups and tickets need only the shared one. A caller that misses takes a ticket, reads the
 * database, then offers the result with that ticket.
 */
#include "feed_cache.h"

#include <functional>

namespace kelvor::service {
namespace {

// The token counts twice because the map and the order list each hold a copy. Removal recomputes
// this from the stored feed, so it has to give the same number as at insertion.
std::size_t cost_of(const std::string& token, const StoredFeed& feed) {
    return (feed.body ? feed.body->size() : 0) + feed.etag.size() + token.size() * 2 + 128;
}

}  // namespace

FeedCache::FeedCache(std::size_t max_bytes) : shard_bytes_(max_bytes / kShards) {}

FeedCache::Shard& FeedCache::shard_of(const std::string& token) {
    return shards_[std::hash<std::string>{}(token) % kShards];
}

std::optional<StoredFeed> FeedCache::find(const std::string& token) {
    Shard& shard = shard_of(token);
    std::shared_lock lock(shard.mutex);
    auto found = shard.entries.find(token);
    if (found == shard.entries.end()) return std::nullopt;
    // Written only when it changes: readers of a popular feed do not fight over its cache line.
    if (!found->second.used.load(std::memory_order_relaxed)) found->second.used.store(true, std::memory_order_relaxed);
    return found->second.feed;
}

std::uint64_t FeedCache::ticket(const std::string& token) {
    Shard& shard = shard_of(token);
    std::shared_lock lock(shard.mutex);
    return shard.writes;
}

void FeedCache::fill(const std::string& token, const StoredFeed& feed, std::uint64_t ticket) {
    Shard& shard = shard_of(token);
    std::lock_guard lock(shard.mutex);
    if (shard.writes != ticket) return;
    put_locked(shard, token, feed);
}

void FeedCache::store(const std::string& token, const StoredFeed& feed) {
    Shard& shard = shard_of(token);
    std::lock_guard lock(shard.mutex);
    ++shard.writes;
    put_locked(shard, token, feed);
}

void FeedCache::forget(const std::string& token) {
    Shard& shard = shard_of(token);
    std::lock_guard lock(shard.mutex);
    ++shard.writes;
    remove_locked(shard, token);
}

void FeedCache::clear() {
    for (Shard& shard : shards_) {
        std::lock_guard lock(shard.mutex);
        // Counted in every shard, even an empty one, so that a fill begun before the clear is
        // dropped.
        ++shard.writes;
        shard.entries.clear();
        shard.order.clear();
        shard.bytes = 0;
    }
}

void FeedCache::put_locked(Shard& shard, const std::string& token, const StoredFeed& feed) {
    // Done before the size check, so a feed too big to keep still pushes out its older text.
    remove_locked(shard, token);
    std::size_t cost = cost_of(token, feed);
    if (cost > shard_bytes_ / 2) return;  // too big to be worth a place
    while (shard.bytes + cost > shard_bytes_ && !shard.order.empty()) {
        auto& oldest = shard.entries.at(shard.order.back());
        // Clearing the mark makes the loop end: under the exclusive lock no reader can set it
        // again.
        if (oldest.used.exchange(false, std::memory_order_relaxed)) {
            // Read since the last pass: a second chance, as the newest.
            shard.order.splice(shard.order.begin(), shard.order, oldest.at);
            continue;
        }
        // Copied because remove_locked erases the list node that holds this string.
        std::string victim = shard.order.back();
        remove_locked(shard, victim);
    }
    shard.order.push_front(token);
    shard.entries.try_emplace(token, feed, shard.order.begin());
    shard.bytes += cost;
}

void FeedCache::remove_locked(Shard& shard, const std::string& token) {
    auto found = shard.entries.find(token);
    if (found == shard.entries.end()) return;
    shard.bytes -= cost_of(token, found->second.feed);
    shard.order.erase(found->second.at);
    shard.entries.erase(found);
}

}  // namespace kelvor::service
