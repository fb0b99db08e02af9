/*
 * Keeps the feeds in a map from token to key and document, which the three routes change and the
 * tests read. Handlers run on the server's threads, so one mutex guards the map, the counter and
 * the scripted failures; a test that touches those members directly while requests may run must
 * hold it too. The routes are registered before the server starts, so a constructed object is
 * ready for requests.
 */
#pragma once
// A loopback HTTPS server that keeps calendar feeds the way the vendor service does: PUT stores the
// document under its token and write key, GET "<token>.ics" serves it, DELETE removes it; a wrong key
// is refused with 403. Scripted failures: a status for DELETE, a redirect for PUT.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "support/https_server.h"

namespace kelvor::testing {

// Group 1 is the token, exactly 32 lower-case hexadecimal digits; a path of another shape reaches
// no handler.
inline constexpr const char* FEED_PATH = R"(/api/apps/kelvor/calendar/([0-9a-f]{32}))";

struct Feed {
    std::string key, document;
};

class FeedService {
public:
    FeedService() {
        auto& r = server.routes();
        r.Put(FEED_PATH, [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            // Counted before any check, so redirected and refused uploads are included.
            ++puts;
            // 307 keeps the method and body, so a client that follows it repeats the PUT at the
            // target. Nothing is stored here.
            if (put_redirect) return res.set_redirect(*put_redirect, 307);
            const std::string token = req.matches[1], key = req.get_header_value("X-Calendar-Key");
            if (key.size() != 64 || req.get_header_value("Content-Type") != "text/calendar; charset=utf-8") {
                res.status = 400;
                return;
            }
            auto it = feeds.find(token);
            // The first upload claims the token. Key A, then key B gives 201, then 403, and A's
            // document stays.
            if (it != feeds.end() && it->second.key != key) {
                res.status = 403;
                return;
            }
            res.status = it == feeds.end() ? 201 : 200;
            feeds[token] = Feed{key, req.body};
        });
        r.Get(std::string(FEED_PATH) + R"(\.ics)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            auto it = feeds.find(req.matches[1]);
            if (it == feeds.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second.document, "text/calendar; charset=utf-8");
        });
        r.Delete(FEED_PATH, [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            // A scripted status leaves the feed stored, even if it is a success code.
            if (delete_status) {
                res.status = *delete_status;
                return;
            }
            auto it = feeds.find(req.matches[1]);
            if (it == feeds.end()) {
                res.status = 404;
                return;
            }
            if (it->second.key != req.get_header_value("X-Calendar-Key")) {
                res.status = 403;
                return;
            }
            feeds.erase(it);
            res.status = 204;
        });
        server.start();
    }

    // Returns a copy, which stays valid after the lock is released.
    std::optional<Feed> feed(const std::string& token) {
        std::lock_guard lock(mutex);
        auto it = feeds.find(token);
        return it == feeds.end() ? std::nullopt : std::optional<Feed>(it->second);
    }
    int put_count() {
        std::lock_guard lock(mutex);
        return puts;
    }

    HttpsTestServer server;
    std::mutex mutex;
    std::map<std::string, Feed> feeds;
    int puts = 0;
    std::optional<int> delete_status;
    std::optional<std::string> put_redirect;
};

}  // namespace kelvor::testing
