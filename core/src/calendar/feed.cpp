#include "calendar/feed.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "calendar/ics.h"
#include "db/settings.h"
#include "db/sqlite.h"
#include "lib/clock.h"

namespace kelvor {
namespace {

using Fail = std::unexpected<std::string>;

constexpr const char* APP_SEGMENT = "kelvor";
constexpr int64_t RENEW_AFTER_SECONDS = 604800;
constexpr std::chrono::seconds RESET_DELETE_TIMEOUT{5};
constexpr const char* KEYRING_MISSING = "Trousseau de clés indisponible : aucun service de secrets";

// Enabling, disabling and uploading run on the blocking pool or the loops; one at a time, so that a token
// and its key are always created and removed together, and an upload on its way cannot put a feed back on
// the service after a disabling has deleted it there.
std::mutex& feed_change_mutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::atomic<HttpClient*> http_override{nullptr};

std::optional<std::string> read_token(App& app) {
    if (!app.state) return std::nullopt;
    auto guard = lock_database(*app.state);
    if (!guard) return std::nullopt;
    return read_setting(guard->db(), "cal_token");
}

// Seconds from `from` to `to`, both local wall times.
int64_t seconds_between(const LocalTime& from, const LocalTime& to) {
    auto of_day = [](const LocalTime& t) { return int64_t{t.hour} * 3600 + t.minute * 60 + t.second; };
    return days_between(from.date, to.date) * 86400 + of_day(to) - of_day(from);
}

bool upload_is_due(sqlite3* db, const std::string& hash) {
    auto last = read_setting(db, "cal_last_upload");
    if (!last) return true;
    auto when = parse_local_time(*last);
    if (!when) return true;
    if (seconds_between(*when, local_now()) > RENEW_AFTER_SECONDS) return true;
    auto stored = read_setting(db, "cal_hash");
    return !stored || *stored != hash;
}

HttpRequest feed_request(const std::string& method, const std::string& token, const std::string& key) {
    HttpRequest request;
    request.method = method;
    request.url = calendar_feed_resource(token);
    request.headers.emplace_back("X-Calendar-Key", key);
    // The key never follows a redirect to another address.
    request.secret_headers = true;
    return request;
}

std::expected<void, std::string> store_key(App& app, const std::string& key) {
    if (!app.ports.secrets) return Fail(std::string(KEYRING_MISSING));
    return app.ports.secrets->store(CAL_KEY_ACCOUNT, key);
}

}  // namespace

HttpClient& calendar_http() {
    HttpClient* client = http_override.load();
    return client ? *client : http_agent();
}

void use_calendar_http(HttpClient* client) { http_override.store(client); }

Json calendar_status_to_json(const CalendarStatus& status) {
    auto optional = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
    Json out = Json::object();
    out["enabled"] = status.enabled;
    out["url"] = optional(status.url);
    out["webcal"] = optional(status.webcal);
    out["lastUpload"] = optional(status.last_upload);
    out["error"] = optional(status.error);
    return out;
}

std::string calendar_feed_resource(const std::string& token) {
    return fmt::format("{}/api/apps/{}/calendar/{}", service_base_url(), APP_SEGMENT, token);
}

CalendarStatus read_calendar_status(sqlite3* db) {
    CalendarStatus status;
    if (auto token = read_setting(db, "cal_token")) {
        status.enabled = true;
        status.url = calendar_feed_resource(*token) + ".ics";
        std::string webcal = *status.url;
        for (size_t at = webcal.find("https://"); at != std::string::npos; at = webcal.find("https://", at)) {
            webcal.replace(at, 8, "webcal://");
            at += 9;
        }
        status.webcal = std::move(webcal);
    }
    status.last_upload = read_setting(db, "cal_last_upload");
    status.error = read_setting(db, "cal_error");
    return status;
}

CalendarStatus status_with_key_check(App& app, CalendarStatus status) {
    if (status.enabled && !read_calendar_key(app)) {
        status.enabled = false;
        status.url.reset();
        status.webcal.reset();
    }
    return status;
}

std::expected<void, std::string> clear_calendar_error(sqlite3* db) {
    auto stmt = Statement::prepare(db, "DELETE FROM settings WHERE key = 'cal_error'");
    if (!stmt) return Fail(stmt.error());
    return stmt->run();
}

std::optional<std::string> read_calendar_key(App& app) {
    std::optional<std::string> legacy;
    if (app.state) {
        auto guard = lock_database(*app.state);
        if (!guard) return std::nullopt;
        legacy = read_setting(guard->db(), "cal_key");
    }
    if (legacy && !legacy->empty()) {
        // Move the old row into the keyring; the row is deleted only once the item is written.
        if (store_key(app, *legacy)) {
            if (auto guard = lock_database(*app.state)) {
                if (auto stmt = Statement::prepare(guard->db(), "DELETE FROM settings WHERE key = 'cal_key' AND value = ?1")) {
                    stmt->bind(1, *legacy);
                    (void)stmt->run();
                }
            }
        }
        return legacy;
    }
    if (!app.ports.secrets) return std::nullopt;
    auto found = app.ports.secrets->find(CAL_KEY_ACCOUNT);
    if (!found || !*found || (*found)->empty()) return std::nullopt;
    return **found;
}

std::expected<bool, std::string> upload_calendar_feed(App& app, bool force, HttpClient& http) {
    if (!app.state) return Fail(std::string(DB_UNAVAILABLE));
    std::lock_guard serial(feed_change_mutex());
    std::string token, document, hash;
    {
        auto guard = lock_database(*app.state);
        if (!guard) return Fail(guard.error());
        auto current = read_setting(guard->db(), "cal_token");
        if (!current) return false;  // no feed
        token = std::move(*current);
        auto built = build_ics(guard->db());
        if (!built) return Fail(built.error());
        document = std::move(*built);
        hash = ics_content_hash(document);
        if (!force && !upload_is_due(guard->db(), hash)) return false;
    }
    // The keyring is asked without the database lock, and only when there is something to send.
    auto key = read_calendar_key(app);
    if (!key) return false;

    HttpRequest request = feed_request("PUT", token, *key);
    request.headers.emplace_back("Content-Type", "text/calendar; charset=utf-8");
    request.body = std::move(document);
    auto outcome = http_outcome(http.send(request), CALENDAR_OFFLINE);

    auto guard = lock_database(*app.state);
    if (!guard) return Fail(guard.error());
    // Disabled (or enabled afresh) meanwhile: nothing is recorded for a feed that is no longer this one.
    if (read_setting(guard->db(), "cal_token") != token) return false;
    if (!outcome) {
        (void)store_setting(guard->db(), "cal_error", outcome.error());
        return Fail(outcome.error());
    }
    if (auto ok = store_setting(guard->db(), "cal_hash", hash); !ok) return Fail(ok.error());
    if (auto ok = store_setting(guard->db(), "cal_last_upload", now_timestamp()); !ok) return Fail(ok.error());
    (void)clear_calendar_error(guard->db());
    return true;
}

std::expected<bool, std::string> upload_calendar_feed(App& app, bool force) {
    return upload_calendar_feed(app, force, calendar_http());
}

std::expected<CalendarStatus, std::string> enable_calendar_feed(App& app, HttpClient& http) {
    if (!app.state) return Fail(std::string(DB_UNAVAILABLE));
    {
        std::lock_guard serial(feed_change_mutex());
        std::optional<std::string> token;
        {
            auto guard = lock_database(*app.state);
            if (!guard) return Fail(guard.error());
            token = read_setting(guard->db(), "cal_token");
        }
        // A token whose key is gone cannot write its feed any more: a new feed is made.
        if (!token || !read_calendar_key(app)) {
            auto first = random_hex_token();
            if (!first) return Fail(first.error());
            auto second = random_hex_token();
            if (!second) return Fail(second.error());
            auto fresh = random_hex_token();
            if (!fresh) return Fail(fresh.error());
            // The key is written before the token: a feed is never enabled without its key.
            if (auto stored = store_key(app, *first + *second); !stored) return Fail(stored.error());
            std::expected<void, std::string> saved;
            {
                auto guard = lock_database(*app.state);
                if (!guard) {
                    saved = Fail(guard.error());
                } else {
                    saved = store_setting(guard->db(), "cal_token", *fresh);
                    if (saved) {
                        // A new feed starts with no upload and no error of an older one.
                        for (const char* key : {"cal_hash", "cal_last_upload", "cal_error"}) {
                            if (auto stmt = Statement::prepare(guard->db(), "DELETE FROM settings WHERE key = ?1")) {
                                stmt->bind(1, key);
                                (void)stmt->run();
                            }
                        }
                    }
                }
            }
            if (!saved) {
                (void)app.ports.secrets->remove(CAL_KEY_ACCOUNT);
                return Fail(saved.error());
            }
        }
    }
    if (auto uploaded = upload_calendar_feed(app, true, http); !uploaded) return Fail(uploaded.error());
    auto guard = lock_database(*app.state);
    if (!guard) return Fail(guard.error());
    return read_calendar_status(guard->db());
}

std::expected<CalendarStatus, std::string> enable_calendar_feed(App& app) {
    return enable_calendar_feed(app, calendar_http());
}

std::expected<CalendarStatus, std::string> disable_calendar_feed(App& app, HttpClient& http) {
    if (!app.state) return Fail(std::string(DB_UNAVAILABLE));
    std::lock_guard serial(feed_change_mutex());
    std::optional<std::string> token;
    {
        auto guard = lock_database(*app.state);
        if (!guard) return Fail(guard.error());
        token = read_setting(guard->db(), "cal_token");
    }
    std::optional<std::string> key = read_calendar_key(app);
    if (token && key) {
        HttpResult result = http.send(feed_request("DELETE", *token, *key));
        if (std::holds_alternative<HttpTransportFailure>(result)) return Fail(std::string(CALENDAR_DELETE_OFFLINE));
        if (auto* failure = std::get_if<HttpStatusFailure>(&result)) {
            // Only an answer saying the feed is gone lets the local settings go; otherwise the service
            // may still hold it and the user can try again.
            if (failure->status != 404 && failure->status != 410) {
                return Fail(fmt::format("Le serveur a répondu {}", failure->status));
            }
        }
    }
    CalendarStatus status;
    {
        auto guard = lock_database(*app.state);
        if (!guard) return Fail(guard.error());
        for (const char* name : {"cal_token", "cal_key", "cal_hash", "cal_last_upload", "cal_error"}) {
            if (auto stmt = Statement::prepare(guard->db(), "DELETE FROM settings WHERE key = ?1")) {
                stmt->bind(1, name);
                (void)stmt->run();
            }
        }
        status = read_calendar_status(guard->db());
    }
    forget_calendar_key(app);
    return status;
}

std::expected<CalendarStatus, std::string> disable_calendar_feed(App& app) {
    return disable_calendar_feed(app, calendar_http());
}

bool withdraw_calendar_feed_for_reset(App& app, HttpClient& http) {
    bool sent = false;
    try {
        auto token = read_token(app);
        if (!token) return false;
        auto key = read_calendar_key(app);
        if (!key) return false;
        HttpRequest request = feed_request("DELETE", *token, *key);
        request.overall_timeout = RESET_DELETE_TIMEOUT;
        sent = true;
        (void)http.send(request);
    } catch (...) {
        // Best effort: the reset goes on.
    }
    return sent;
}

bool withdraw_calendar_feed_for_reset(App& app) { return withdraw_calendar_feed_for_reset(app, calendar_http()); }

void mark_calendar_feed_unsent(sqlite3* db) {
    // A stored hash that no document has: the content counts as changed. An update rather than a
    // deletion, so that it also passes where the settings refuse deletions.
    if (auto stmt = Statement::prepare(db, "UPDATE settings SET value = '' WHERE key = 'cal_hash'")) (void)stmt->run();
}

void forget_calendar_key(App& app) {
    if (app.ports.secrets) (void)app.ports.secrets->remove(CAL_KEY_ACCOUNT);
}

void calendar_tick(App& app) { (void)upload_calendar_feed(app, false); }

}  // namespace kelvor
