#pragma once
// The feedback form sent by the interface (form-urlencoded): read, checked field by field.
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "storage.h"

namespace kelvor::service {

// "a=1&b=x+y" into its fields; "+" is a space and %XX a byte. A field given twice, a bad escape or
// invalid UTF-8 is refused with a short reason.
std::expected<std::map<std::string, std::string>, std::string> parse_form(std::string_view body);

// The form's fields checked: app the service's slug; kind "review" or "suggestion"; rating 1 to 5;
// comment at most 1,000 characters; publish "true" or "false"; name at most 80 and e-mail at most 255
// characters (an e-mail, when given, shaped like one); locale, platform, version and deviceId short
// plain texts. Texts are trimmed. The reason of a refusal is short and names the field.
std::expected<Review, std::string> read_review(std::string_view body, std::string_view app, std::int64_t now);

// At most `limit` events per address in any `window_seconds`; remembers at most `max_addresses`.
class RateLimiter {
public:
    RateLimiter(std::size_t limit, std::int64_t window_seconds, std::size_t max_addresses = 100000)
        : limit_(limit), window_(window_seconds), max_addresses_(max_addresses) {}
    // Counts the event and says whether it is allowed.
    bool allow(const std::string& address, std::int64_t now);

private:
    std::size_t limit_;
    std::int64_t window_;
    std::size_t max_addresses_;
    std::mutex mutex_;
    std::map<std::string, std::deque<std::int64_t>> seen_;
};

}  // namespace kelvor::service
