/*
 * Decides when a stored feed is too old and runs the thread that deletes such feeds. Each pass
 * reads the clock, deletes everything older than the cutoff, then asks the storage for the oldest
 * remaining upload to choose the next wake-up. The mutex guards only the two flags that end a
 * sleep early, not the storage work. Both flags are set under it before the notification, so a
 * wake-up is not lost.
 */
#include "expiry.h"

#include <charconv>
#include <chrono>
#include <fstream>

namespace kelvor::service {
namespace {

using namespace std::chrono;

std::int64_t shift_months(std::int64_t at, int months_by) {
    sys_seconds time{seconds{at}};
    sys_days day = floor<days>(time);
    year_month_day date{day};
    year_month_day moved = date + months{months_by};
    // 31 August minus six months is 31 February, which does not exist, so it becomes 28 or 29
    // February; the time of day is kept.
    if (!moved.ok()) moved = moved.year() / moved.month() / last;
    return (sys_days{moved} + (time - day)).time_since_epoch().count();
}

constexpr std::int64_t kLongestSleep = 24 * 3600;
constexpr std::int64_t kShortestSleep = 60;
constexpr std::int64_t kRetryAfterFailure = 300;

}  // namespace

std::int64_t ServiceClock::now() const {
    if (!file_.empty()) {
        std::ifstream file(file_);
        std::string text;
        std::getline(file, text);
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // A file that is missing or does not start with a number falls through to the system's
        // time.
        if (error == std::errc() && end != text.data()) return value;
    }
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t expiry_cutoff(std::int64_t now) { return shift_months(now, -6); }

std::int64_t expiry_time(std::int64_t updated_at) {
    // The smallest moment whose cutoff is past `updated_at` (the cutoff never goes back as time goes
    // on): near six months later; found exactly by halving, since month ends make it jump.
    std::int64_t high = shift_months(updated_at, 6) + 1;
    while (expiry_cutoff(high) <= updated_at) high += 24 * 3600;
    std::int64_t low = high - 3 * 24 * 3600;  // cutoff(low) <= updated_at
    while (expiry_cutoff(low) > updated_at) low -= 24 * 3600;
    // Throughout, the cutoff of `high` is past `updated_at` and that of `low` is not. An upload on
    // 15 January at 10:00:00 ends with `high` at 15 July 10:00:01.
    while (high - low > 1) {
        std::int64_t middle = low + (high - low) / 2;
        (expiry_cutoff(middle) > updated_at ? high : low) = middle;
    }
    return high;
}

FeedExpiry::FeedExpiry(Storage& storage, const ServiceClock& clock, Deleted deleted, Failed failed)
    : storage_(storage), clock_(clock), deleted_(std::move(deleted)), failed_(std::move(failed)) {}

FeedExpiry::~FeedExpiry() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void FeedExpiry::run_once() { expire(); }

void FeedExpiry::start() { thread_ = std::thread([this] { loop(); }); }

void FeedExpiry::check_now() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

std::int64_t FeedExpiry::expire() {
    std::int64_t now = clock_.now();
    auto count = storage_.expire_feeds(expiry_cutoff(now));
    if (!count) {
        failed_(count.error());
        return now + kRetryAfterFailure;
    }
    if (*count > 0) deleted_(*count);
    auto oldest = storage_.oldest_update();
    if (!oldest) {
        failed_(oldest.error());
        return now + kRetryAfterFailure;
    }
    // The outer result tells whether the query worked, the inner one whether any feed is stored;
    // an empty store sleeps the longest time.
    std::int64_t next = *oldest ? expiry_time(**oldest) : now + kLongestSleep;
    return std::clamp(next, now + kShortestSleep, now + kLongestSleep);
}

void FeedExpiry::loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Unlocked during the pass so that check_now and the destructor do not wait for the
        // database. A check_now arriving meanwhile leaves `woken_` set, and the wait below returns
        // at once.
        lock.unlock();
        std::int64_t next = expire();
        lock.lock();
        // The sleep is measured on the system's clock; a clock set by a test moves only with check_now.
        auto wait = seconds{std::max<std::int64_t>(next - clock_.now(), kShortestSleep)};
        wake_.wait_for(lock, wait, [this] { return woken_ || stopping_; });
        woken_ = false;
    }
}

}  // namespace kelvor::service
