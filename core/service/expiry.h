#pragma once
// The service's clock and the expiry of feeds: a feed whose last upload is more than six months old is
// no longer served and is deleted, at start-up and then whenever the oldest stored feed comes of age.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "storage.h"

namespace kelvor::service {

// Seconds since 1970: the system's time, or for tests the number written in a file (read each time, so
// that a test can move the running service's clock by rewriting the file).
class ServiceClock {
public:
    explicit ServiceClock(std::filesystem::path file = {}) : file_(std::move(file)) {}
    std::int64_t now() const;
    bool is_set_by_file() const { return !file_.empty(); }

private:
    std::filesystem::path file_;
};

// The same moment six calendar months earlier (UTC; the 31st becomes the month's last day). A feed last
// uploaded before this is expired.
std::int64_t expiry_cutoff(std::int64_t now);
// The first moment at which a feed last uploaded at `updated_at` is expired.
std::int64_t expiry_time(std::int64_t updated_at);

// One thread that sleeps until the next feed comes of age (at most a day: other processes sharing the
// database may have stored feeds this one has not seen), deletes the expired ones, and sleeps again.
// `check_now` wakes it early (an upload to an empty store, SIGHUP, a test moving the clock).
class FeedExpiry {
public:
    using Deleted = std::function<void(std::int64_t count)>;  // after feeds went (clears caches, logs)
    using Failed = std::function<void(const std::string& error)>;
    FeedExpiry(Storage& storage, const ServiceClock& clock, Deleted deleted, Failed failed);
    ~FeedExpiry();

    void run_once();  // at start-up, before requests are served
    void start();
    void check_now();

private:
    std::int64_t expire();  // next check time
    void loop();

    Storage& storage_;
    const ServiceClock& clock_;
    Deleted deleted_;
    Failed failed_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false, stopping_ = false;
    std::thread thread_;
};

}  // namespace kelvor::service
