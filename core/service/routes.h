#pragma once
#include <httplib.h>

#include <memory>
#include <string>

#include "config.h"
#include "expiry.h"
#include "feed_cache.h"
#include "releases.h"
#include "reviews.h"
#include "storage.h"

namespace kelvor::service {

constexpr std::size_t kMaxFeedBytes = 2 * 1024 * 1024;
constexpr std::size_t kMaxFormBytes = 16 * 1024;
constexpr std::size_t kReviewsPerHour = 10;
constexpr std::size_t kFeedCacheBytes = 256 * 1024 * 1024;

struct Service {
    Config config;
    std::string public_url;  // no trailing "/"
    std::unique_ptr<Storage> storage;
    ReleaseFolder releases;
    ServiceClock clock{};
    RateLimiter review_limiter{kReviewsPerHour, 3600};
    FeedCache feeds{kFeedCacheBytes};
    // With storage of this process alone, the cache is the truth and is changed with the database under
    // this lock; with shared storage every read checks the cached entity tag against the database.
    std::mutex feed_writes;
};

// One line of the service's log on standard error, stamped in UTC.
void log_line(const std::string& text);

// After feeds expired: the cache lets them go too.
void forget_expired_feeds(Service& service);

// Every route of the service, the limits of a request, the logger and the error pages.
void install_routes(httplib::Server& server, Service& service);

}  // namespace kelvor::service
