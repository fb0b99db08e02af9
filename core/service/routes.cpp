/*
 * Answers the service's HTTP requests: calendar feeds, update checks and downloads, the HTML pages
 * and the feedback form. install_routes binds each path to a handler, which checks the parts of
 * the path and the headers, then works through the shared Service and fills the response. Feed
 * reads go through current_feed, which chooses between the memory cache and the storage. When the
 * storage is not shared, the cache is taken as the truth, so writes to storage and cache are made
 * together under feed_writes; when it is shared, the storage's tag is asked before a cached text
 * is used.
 */
#include "routes.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "agenda.h"
#include "lib/base64.h"
#include "lib/json.h"
#include "pages.h"
#include "text.h"
#include "turns.h"

namespace kelvor::service {

void log_line(const std::string& text) {
    // One write per line, straight to the descriptor: no stdio lock held across the system call (every
    // worker thread logs each request, and a thread preempted while holding that lock stalled them all),
    // and the time of day computed here rather than by gmtime_r, which takes the C library's time zone
    // lock. A line is written whole (one write call), so lines from different threads never mix.
    using namespace std::chrono;
    auto now = floor<seconds>(system_clock::now());
    auto day = floor<days>(now);
    year_month_day date{day};
    hh_mm_ss time{now - day};
    // The stamp, such as "2026-12-01T08:05:09Z ", takes 21 characters and the closing NUL, which
    // fits in 24.
    char stamp[24];
    int length = std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02dZ ", static_cast<int>(date.year()),
                               static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                               static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                               static_cast<int>(time.seconds().count()));
    std::string line;
    line.reserve(static_cast<std::size_t>(length) + text.size() + 1);
    line.append(stamp, static_cast<std::size_t>(length)).append(text).push_back('\n');
    const char* at = line.data();
    std::size_t left = line.size();
    // A write cut short goes on from where it stopped, and one interrupted by a signal is tried
    // again.
    while (left > 0) {
        ssize_t put = ::write(STDERR_FILENO, at, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;  // a log that cannot be written does not stop the service
        at += put;
        left -= static_cast<std::size_t>(put);
    }
}

namespace {

// Pages sent through html may use inline styles and images of the same origin, and nothing else: a
// script, a form or an outside font added to a page stays blocked until this policy is changed
// too.
constexpr const char* kHtmlPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// The calendar day in the time zone of the process, which may differ from the UTC day in the log.
// tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026.
std::chrono::year_month_day local_today(std::int64_t seconds) {
    std::time_t now = static_cast<std::time_t>(seconds);
    std::tm parts{};
    localtime_r(&now, &parts);
    return std::chrono::year_month_day{std::chrono::year{parts.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(parts.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(parts.tm_mday)}};
}

// Returns void so that handlers can refuse and leave in one statement, "return plain(...)".
void plain(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

void html(httplib::Response& res, int status, const std::string& page) {
    res.status = status;
    res.set_header("Content-Security-Policy", kHtmlPolicy);
    res.set_content(page, "text/html; charset=utf-8");
}

// "text/calendar", "text/calendar; charset=utf-8" (any case); nothing else.
bool is_calendar_type(const std::string& header) {
    // Lowering the whole header first lets the type, the parameter name and the charset be
    // compared in any case.
    std::string value = lower(header);
    std::string type = trim(value.substr(0, value.find(';')));
    if (type != "text/calendar") return false;
    // A header without a charset is accepted, as the body is checked for UTF-8 in put_feed anyway.
    // For charset="UTF-8" the text after the "=" is "utf-8" in quotes, which are taken off before
    // the comparison.
    auto charset = value.find("charset=");
    if (charset == std::string::npos) return true;
    std::string name = trim(value.substr(charset + 8));
    name = name.substr(0, name.find(';'));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    return name == "utf-8" || name == "utf8";
}

// A write key as the client sends it: 1 to 256 visible ASCII characters.
bool is_key_text(const std::string& key) {
    return !key.empty() && key.size() <= 256 &&
           std::all_of(key.begin(), key.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// Goes through the comma-separated list of an If-None-Match header. The "W/" mark is dropped, so a
// tag that a proxy has weakened still matches: for the tag "b" in quotes, the list "a", W/"b"
// gives true. "*" matches whatever the feed holds.
bool etag_matches(const std::string& if_none_match, const std::string& etag) {
    std::size_t start = 0;
    while (start <= if_none_match.size()) {
        std::size_t end = if_none_match.find(',', start);
        std::string tag = trim(if_none_match.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (tag.starts_with("W/")) tag = tag.substr(2);
        if (tag == "*" || tag == etag) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// The address that the review limiter counts by. Behind a proxy the last entry of the chain is
// used, the one added by the nearest proxy; the earlier ones may have been written by the client
// itself. An empty entry or one over 64 characters falls back to the address of the connection.
std::string client_address(const httplib::Request& req, bool trust_proxy) {
    if (trust_proxy && req.has_header("X-Forwarded-For")) {
        std::string chain = req.get_header_value("X-Forwarded-For");
        auto comma = chain.rfind(',');
        std::string last = trim(comma == std::string::npos ? chain : chain.substr(comma + 1));
        if (!last.empty() && last.size() <= 64) return last;
    }
    return req.remote_addr;
}

// Part of a platform name. "-" is refused, so in update_check the joined "<system>-<arch>" holds
// exactly one and cannot be read two ways.
bool is_segment(const std::string& text) {
    return !text.empty() && text.size() <= 32 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// The detail goes to the log only; the client gets a fixed text.
void storage_failure(httplib::Response& res, const std::string& what, const std::string& error) {
    log_line("storage failure (" + what + "): " + error);
    plain(res, 500, "storage unavailable");
}

// Tells an installed application whether a newer release exists for its platform: 200 with a
// manifest when there is one, 204 when there is nothing to offer. The release is read first, then
// its version is compared, its target looked up and its signature loaded, and each step can end
// the search.
void update_check(Service& service, const httplib::Request& req, httplib::Response& res) {
    std::string app = req.matches[1], system = req.matches[2], arch = req.matches[3], version = req.matches[4];
    // Set before the first check so that refusals and "no update" answers are not cached either.
    res.set_header("Cache-Control", "no-store");
    if (app != service.config.app) return plain(res, 404, "unknown app");
    if (!is_segment(system) || !is_segment(arch) || !is_version(version)) return plain(res, 400, "bad platform or version");
    std::string channel = req.has_param("channel") ? req.get_param_value("channel") : "stable";
    if (!is_channel_name(channel)) return plain(res, 400, "bad channel");
    auto release = service.releases.release(app, channel);
    if (!release) {
        log_line("releases: " + release.error());
        return plain(res, 500, "releases unavailable");
    }
    // From here on a plain return means "no update"; the status becomes 200 only once the manifest
    // is complete.
    res.status = 204;
    if (!*release) return;
    const Release& offered = **release;
    auto order = compare_versions(version, offered.version);
    // The client's version is the first operand, so only a negative order goes on: 1.9.2 against
    // 1.10.0 is offered the update, 1.4.0 against 1.4.0 is not. An offered version that cannot be
    // compared also ends in 204.
    if (!order || *order >= 0) return;
    std::string platform = system + "-" + arch;
    auto target = std::find_if(offered.targets.begin(), offered.targets.end(),
                               [&](const ReleaseTarget& t) { return t.platform == platform; });
    if (target == offered.targets.end()) return;
    auto signature = service.releases.read_small_file(app, target->file + ".minisig");
    // An image whose signature cannot be read is not offered: the client sees 204 and the reason
    // goes to the log.
    if (!signature) {
        log_line("releases: " + target->file + ".minisig: " + signature.error() + "; release " + offered.version +
                 " not offered for " + platform);
        return;
    }
    Json manifest = Json::object();
    manifest["version"] = offered.version;
    if (offered.notes) manifest["notes"] = *offered.notes;
    if (offered.pub_date) manifest["pub_date"] = *offered.pub_date;
    manifest["platforms"] = Json::object();
    // Only the platform asked for is listed. The signature is the whole .minisig file in base64,
    // not a part picked out of it.
    manifest["platforms"][platform] = Json{
        {"url", service.public_url + "/api/apps/" + app + "/download/" + target->file},
        {"signature", base64_encode(*signature)},
    };
    res.status = 200;
    res.set_content(to_text(manifest), "application/json");
}

void download_file(Service& service, const httplib::Request& req, httplib::Response& res) {
    std::string app = req.matches[1], name = req.matches[2];
    if (app != service.config.app) return plain(res, 404, "unknown app");
    auto opened = service.releases.open_file(app, name);
    // Whatever the reason open_file gives, the client gets the same 404 and the reason is not
    // logged.
    if (!opened) return plain(res, 404, "no such file");
    // The descriptor now belongs to this handler; the last lambda passed to set_content_provider
    // closes it when the response is done with, whether or not the sending succeeded.
    auto [fd, size] = *opened;
    std::string type = name.ends_with(".minisig") ? "text/plain; charset=utf-8"
                       : name.ends_with(".tar.gz") || name.ends_with(".tgz") ? "application/gzip"
                                                                              : "application/octet-stream";
    // Caches may keep a file for a day (86400 seconds) without asking again, so changed content
    // needs a new file name to be seen at once.
    res.set_header("Cache-Control", "public, max-age=86400, immutable");
    res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    res.set_content_provider(
        static_cast<std::size_t>(size), type,
        [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char buffer[65536];
            iovec piece{buffer, std::min(length, sizeof buffer)};
            // From the page cache at once; a read that must wait for the disk gives the turn back meanwhile.
            ssize_t got = ::preadv2(fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
            // Any failure of the first read leads here, including a kernel or file system that
            // does not support RWF_NOWAIT; a real error then shows up again in pread.
            if (got < 0) {
                OffTurn away;
                got = ::pread(fd, buffer, piece.iov_len, static_cast<off_t>(offset));
            }
            // The size was announced before the first byte, so reaching the end early, as when the
            // file was shortened meanwhile, has to abort the transfer.
            if (got <= 0) return false;
            return sink.write(buffer, static_cast<std::size_t>(got));
        },
        [fd](bool) { ::close(fd); });
}

// Whether the feed's stored text has this entity tag (from the cache when it is the truth).
bool stored_etag_is(Service& service, const std::string& token, const std::string& etag) {
    // With a shared storage another instance may have replaced the text, so the cache is not
    // consulted. A storage error gives false, and put_feed then merely parses the text again.
    if (!service.storage->shared()) {
        auto cached = service.feeds.find(token);
        if (cached) return cached->etag == etag;
    }
    auto tag = service.storage->feed_tag(token);
    return tag && *tag && (*tag)->etag == etag;
}

// Creates or replaces a feed. The request is checked from the cheapest test to the dearest, the
// key itself being judged by the storage as part of the write; the cache follows only when that
// write was accepted.
void put_feed(Service& service, const httplib::Request& req, httplib::Response& res) {
    std::string app = req.matches[1], token = req.matches[2];
    if (app != service.config.app || !is_feed_token(token)) return plain(res, 404, "no such feed");
    std::string key = req.get_header_value("X-Calendar-Key");
    if (!is_key_text(key)) return plain(res, 403, "write key required");
    if (!is_calendar_type(req.get_header_value("Content-Type"))) {
        return plain(res, 415, "text/calendar; charset=utf-8 expected");
    }
    // A body of exactly kMaxFeedBytes is accepted.
    if (req.body.size() > kMaxFeedBytes) return plain(res, 413, "calendar too large");
    std::int64_t now = service.clock.now();
    // Everything that does not need the database is done before the write. A text identical to the one
    // stored was read when it came first: only a new text is parsed again.
    StoredFeed feed{nullptr, feed_etag(req.body), now};
    // NUL is valid UTF-8, so it needs a test of its own. The tests run from left to right, and
    // is_readable_calendar sees only text that passed the others.
    if (!stored_etag_is(service, token, feed.etag) &&
        (req.body.find('\0') != std::string::npos || !is_valid_utf8(req.body) || !is_readable_calendar(req.body))) {
        return plain(res, 400, "not an iCalendar document");
    }
    feed.body = std::make_shared<const std::string>(req.body);
    // Without this lock two writes of one feed could reach the storage as A, B and the cache as B,
    // A, and readers would keep getting the older text. A shared storage needs no such order here,
    // since readers compare the cached tag with the stored one.
    std::unique_lock ordered(service.feed_writes, std::defer_lock);
    if (!service.storage->shared()) ordered.lock();
    auto outcome = service.storage->put_feed(token, key, *feed.body, feed.etag, now, expiry_cutoff(now));
    if (!outcome) return storage_failure(res, "put feed", outcome.error());
    // A wrong key changed nothing in the storage, so the cached text must stay as it is.
    if (*outcome != PutOutcome::wrong_key) service.feeds.store(token, feed);
    // Released before the answer is built, so other writers wait only for the storage and the
    // cache.
    if (ordered.owns_lock()) ordered.unlock();
    switch (*outcome) {
        case PutOutcome::created: return plain(res, 201, "created");
        case PutOutcome::replaced: res.status = 204; return;
        case PutOutcome::wrong_key: return plain(res, 403, "wrong write key");
    }
}

// Removes a feed for the holder of its write key. It takes the same lock as put_feed: otherwise a
// PUT arriving between the storage's delete and the cache's forget could lose its new cache entry.
void delete_feed(Service& service, const httplib::Request& req, httplib::Response& res) {
    std::string app = req.matches[1], token = req.matches[2];
    if (app != service.config.app || !is_feed_token(token)) return plain(res, 404, "no such feed");
    std::string key = req.get_header_value("X-Calendar-Key");
    if (!is_key_text(key)) return plain(res, 403, "write key required");
    std::unique_lock ordered(service.feed_writes, std::defer_lock);
    if (!service.storage->shared()) ordered.lock();
    auto outcome = service.storage->delete_feed(token, key, expiry_cutoff(service.clock.now()));
    if (!outcome) return storage_failure(res, "delete feed", outcome.error());
    // Only a real deletion touches the cache; a wrong key must not push out a feed that still
    // exists.
    if (*outcome == DeleteOutcome::deleted) service.feeds.forget(token);
    if (ordered.owns_lock()) ordered.unlock();
    switch (*outcome) {
        case DeleteOutcome::deleted: res.status = 204; return;
        case DeleteOutcome::missing: return plain(res, 404, "no such feed");
        case DeleteOutcome::wrong_key: return plain(res, 403, "wrong write key");
    }
}

// The feed as it is now, from the cache when it holds the current text; nullopt for a feed that does
// not exist or has expired.
std::expected<std::optional<StoredFeed>, std::string> current_feed(Service& service, const std::string& token) {
    // The cutoff is applied to cached and stored feeds alike, so a feed that has expired but not
    // yet been removed is already missing for readers. One updated exactly at the cutoff is still
    // served.
    std::int64_t cutoff = expiry_cutoff(service.clock.now());
    auto fresh = [&](std::optional<StoredFeed> feed) {
        return feed && feed->updated_at >= cutoff ? feed : std::nullopt;
    };
    auto cached = service.feeds.find(token);
    if (service.storage->shared()) {
        // With a shared storage each read costs a tag lookup, and the full text is fetched only
        // when the cached one is absent or differs.
        auto tag = service.storage->feed_tag(token);
        if (!tag) return std::unexpected(tag.error());
        if (!*tag) return std::optional<StoredFeed>();
        if (cached && cached->etag == (*tag)->etag) {
            // Sending the same text again can move the date while the tag stays the same, so the
            // date comes from the storage; the expiry test and Last-Modified depend on it.
            cached->updated_at = (*tag)->updated_at;
            return fresh(cached);
        }
    } else if (cached) {
        return fresh(cached);
    }
    // Taken before the storage is read and handed to fill with the result, so it dates from before
    // any write that happens during the read. Keep this order.
    std::uint64_t ticket = service.feeds.ticket(token);
    auto stored = service.storage->get_feed(token);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) service.feeds.fill(token, **stored, ticket);
    return fresh(*stored);
}

// Serves a feed to calendar clients, which ask again and again: the validators are sent each time,
// and an unchanged feed is answered with 304 and no body.
void get_feed(Service& service, const httplib::Request& req, httplib::Response& res) {
    std::string app = req.matches[1], token = req.matches[2];
    if (app != service.config.app || !is_feed_token(token)) return plain(res, 404, "no such feed");
    auto feed = current_feed(service, token);
    if (!feed) return storage_failure(res, "get feed", feed.error());
    if (!*feed) return plain(res, 404, "no such feed");
    const StoredFeed& stored = **feed;
    // These headers come before the freshness test so that a 304 carries them as well as a 200.
    res.set_header("ETag", stored.etag);
    res.set_header("Last-Modified", http_date(stored.updated_at));
    res.set_header("Cache-Control", "private, no-cache");
    bool fresh = false;
    // If-None-Match takes precedence: when it is present the date is ignored, even if the tag does
    // not match. The date has whole seconds, so two changes within one second are told apart by
    // the tag alone.
    if (req.has_header("If-None-Match")) {
        fresh = etag_matches(req.get_header_value("If-None-Match"), stored.etag);
    } else if (req.has_header("If-Modified-Since")) {
        auto since = parse_http_date(req.get_header_value("If-Modified-Since"));
        // A date that cannot be parsed leaves fresh false, and the full feed is sent.
        fresh = since && stored.updated_at <= *since;
    }
    if (fresh) {
        res.status = 304;
        return;
    }
    res.status = 200;
    res.set_header("Content-Disposition", "inline; filename=\"Kelvor.ics\"");
    // The shared text goes to the socket as it is: no copy per answer.
    std::shared_ptr<const std::string> body = stored.body;
    // The lambda holds its own reference to the text, which therefore lives until the answer is
    // sent, even if the feed is replaced or dropped from the cache meanwhile.
    res.set_content_provider(body->size(), "text/calendar; charset=utf-8",
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, length);
                             });
}

// Shows a feed as an HTML page. The path names no application, so the link to the .ics file is
// built with the configured one. A malformed token, an unknown feed and an expired one all get the
// same 404 page.
void agenda(Service& service, const httplib::Request& req, httplib::Response& res) {
    std::string token = req.matches[1];
    PageLanguage lang = page_language(req.has_param("lang") ? req.get_param_value("lang") : "fr");
    res.set_header("Cache-Control", "private, no-store");
    if (!is_feed_token(token)) return html(res, 404, agenda_missing_page(lang));
    auto feed = current_feed(service, token);
    if (!feed) return storage_failure(res, "agenda", feed.error());
    if (!*feed) return html(res, 404, agenda_missing_page(lang));
    // Today is taken in the server's time zone, not the visitor's, from the same clock as the
    // expiry.
    auto events = coming_events(*(*feed)->body, local_today(service.clock.now()), 365, 200);
    std::string ics_url = service.public_url + "/api/apps/" + service.config.app + "/calendar/" + token + ".ics";
    html(res, 200, agenda_page(lang, events, ics_url));
}

// Shows the download page of the stable channel. Unlike update_check, it still answers 200 when
// the releases cannot be read: the failure is logged and the page is built without a release.
void download_page_route(Service& service, const httplib::Request& req, httplib::Response& res) {
    std::string app = req.matches[1];
    if (app != service.config.app) return html(res, 404, download_page(app, "", std::nullopt, ""));
    std::string platform = req.has_param("platform") ? req.get_param_value("platform") : "";
    // A missing or malformed platform becomes an empty text instead of an error.
    if (!is_segment(platform)) platform.clear();
    auto release = service.releases.release(app, "stable");
    if (!release) log_line("releases: " + release.error());
    std::optional<Release> offered = release ? *release : std::nullopt;
    res.set_header("Cache-Control", "public, max-age=300");
    html(res, 200, download_page(app, platform, offered, service.public_url + "/api/apps/" + app + "/download"));
}

// Lets a page of any origin read the answer, which the interface needs when it is not served from
// this host.
void allow_any_origin(httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Vary", "Origin");
}

// Receives the feedback form and stores it as a review.
void post_review(Service& service, const httplib::Request& req, httplib::Response& res) {
    // Set first so that refusals carry the header too; otherwise a browser would hide their status
    // and text from the calling page.
    allow_any_origin(res);
    std::string type = lower(req.get_header_value("Content-Type"));
    if (trim(type.substr(0, type.find(';'))) != "application/x-www-form-urlencoded") {
        return plain(res, 415, "application/x-www-form-urlencoded expected");
    }
    // The server-wide limit is the one for feeds, so the form's own limit has to be applied here.
    if (req.body.size() > kMaxFormBytes) return plain(res, 413, "form too large");
    std::int64_t now = service.clock.now();
    // Counted before the form is read: a form refused for its content uses up one of the sender's
    // attempts, while a wrong type or too large a body does not. The wait announced below is
    // fixed, not worked out from the limiter.
    if (!service.review_limiter.allow(client_address(req, service.config.trust_proxy), now)) {
        res.set_header("Retry-After", "3600");
        return plain(res, 429, "too many reviews, try again later");
    }
    auto review = read_review(req.body, service.config.app, now);
    if (!review) return plain(res, 400, review.error());
    if (auto stored = service.storage->add_review(*review); !stored) return storage_failure(res, "review", stored.error());
    res.status = 201;
    res.set_content("{\"ok\":true}", "application/json");
}

}  // namespace

// Empties the whole cache, not only the expired entries; later reads fill it again from the
// storage. The lock keeps the clearing from falling between the storage and cache steps of a
// write.
void forget_expired_feeds(Service& service) {
    std::unique_lock ordered(service.feed_writes, std::defer_lock);
    if (!service.storage->shared()) ordered.lock();
    service.feeds.clear();
}

// Sets the server's limits, default headers and handlers. The handlers keep a pointer to service,
// so it must outlive the server.
void install_routes(httplib::Server& server, Service& service) {
    server.set_payload_max_length(kMaxFeedBytes);
    // Over TLS, headers and body leave in separate writes (plain connections send them together,
    // server.cpp): without this, Nagle's algorithm and the peer's delayed acknowledgement would hold
    // small answers back by tens of milliseconds. (server.cpp sets it on every connection as well.)
    server.set_tcp_nodelay(true);
    // Time limits and keep-alive are the connection handling's (server.h).
    httplib::Headers defaults = {{"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}};
    // Sent only when the service itself speaks TLS; 31536000 seconds are 365 days, during which
    // browsers refuse plain HTTP for this host.
    if (service.config.tls()) defaults.emplace("Strict-Transport-Security", "max-age=31536000");
    server.set_default_headers(defaults);

    // The path of a feed contains its token, so it passes through mask_for_log before it is
    // written.
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        log_line(req.method + " " + mask_for_log(req.path) + " " + std::to_string(res.status));
    });
    // Last resort for an exception thrown by a handler: the text goes to the log, and the client
    // learns only that the request failed.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
        std::string what = "unknown";
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        log_line("request failed: " + what);
        plain(res, 500, "internal error");
    });
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // Answers that already have a body, such as those made by plain or html, are left alone;
        // this fills in the bare errors, such as 404 for a path without a route.
        if (!res.body.empty() || res.has_header("Content-Length")) return httplib::Server::HandlerResponse::Unhandled;
        plain(res, res.status, res.status == 404 ? "not found" : res.status == 413 ? "request too large" : "error " + std::to_string(res.status));
        return httplib::Server::HandlerResponse::Handled;
    }));

    Service* s = &service;
    // cpp-httplib tries the patterns of a method in this order (none overlaps another): the feeds, by
    // far the most frequent request, first.
    server.Get(R"(/api/apps/([^/]+)/calendar/([^/]+)\.ics)",
               [s](const httplib::Request& req, httplib::Response& res) { get_feed(*s, req, res); });
    // The handlers read the captured groups by number, here application, system, architecture and
    // version, so a change in the pattern must be carried over to req.matches there.
    server.Get(R"(/api/apps/([^/]+)/update/([^/]+)/([^/]+)/([^/]+))",
               [s](const httplib::Request& req, httplib::Response& res) { update_check(*s, req, res); });
    server.Get(R"(/api/apps/([^/]+)/download/([^/]+))",
               [s](const httplib::Request& req, httplib::Response& res) { download_file(*s, req, res); });
    // Writing and deleting use the bare token, while reading adds ".ics"; that suffix lies outside
    // the group, so all three handlers get the same token.
    server.Put(R"(/api/apps/([^/]+)/calendar/([^/]+))",
               [s](const httplib::Request& req, httplib::Response& res) { put_feed(*s, req, res); });
    server.Delete(R"(/api/apps/([^/]+)/calendar/([^/]+))",
                  [s](const httplib::Request& req, httplib::Response& res) { delete_feed(*s, req, res); });
    server.Get(R"(/agenda/([^/]+))", [s](const httplib::Request& req, httplib::Response& res) { agenda(*s, req, res); });
    server.Get(R"(/telechargement/([^/]+))",
               [s](const httplib::Request& req, httplib::Response& res) { download_page_route(*s, req, res); });
    server.Get("/politique-confidentialite", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "public, max-age=3600");
        html(res, 200, privacy_page());
    });
    server.Post("/api/licence/reviews",
                [s](const httplib::Request& req, httplib::Response& res) { post_review(*s, req, res); });
    // Answers a browser's preflight request. Only Content-Type is listed, so a cross-origin caller
    // that adds another custom header is stopped by the browser until it is named here; the answer
    // may be reused for up to a day.
    server.Options("/api/licence/reviews", [](const httplib::Request&, httplib::Response& res) {
        allow_any_origin(res);
        res.set_header("Access-Control-Allow-Methods", "POST");
        res.set_header("Access-Control-Allow-Headers", "Content-Type");
        res.set_header("Access-Control-Max-Age", "86400");
        res.status = 204;
    });
    // Says only that the server answers requests; neither the storage nor the releases folder is
    // touched.
    server.Get("/health", [](const httplib::Request&, httplib::Response& res) { plain(res, 200, "ok"); });
}

}  // namespace kelvor::service
