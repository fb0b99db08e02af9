#pragma once
#include <httplib.h>

#include <memory>
#include <string>

#include "config.h"
#include "releases.h"
#include "reviews.h"
#include "storage.h"

namespace kelvor::service {

constexpr std::size_t kMaxFeedBytes = 2 * 1024 * 1024;
constexpr std::size_t kMaxFormBytes = 16 * 1024;
constexpr std::size_t kReviewsPerHour = 10;

struct Service {
    Config config;
    std::string public_url;  // no trailing "/"
    std::unique_ptr<Storage> storage;
    ReleaseFolder releases;
    RateLimiter review_limiter{kReviewsPerHour, 3600};
};

// Every route of the service, the limits of a request, the logger and the error pages.
void install_routes(httplib::Server& server, Service& service);

}  // namespace kelvor::service
