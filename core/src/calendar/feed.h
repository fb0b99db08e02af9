#pragma once
// The published calendar feed: the document of ics.h uploaded to the vendor service, where phones
// subscribe to it. The feed is named by a random token ("cal_token" in the settings) and written with a
// random key kept in the user's keyring (secret store port, account "cal_key"), never in the database.
// The upload happens again whenever the content changes or the last one is more than a week old.
#include <sqlite3.h>

#include <expected>
#include <optional>
#include <string>

#include "kernel/app_state.h"
#include "lib/json.h"
#include "net/http.h"

namespace kelvor {

inline constexpr const char* CAL_KEY_ACCOUNT = "cal_key";
inline constexpr const char* CALENDAR_OFFLINE = "Pas de connexion à Internet";
inline constexpr const char* CALENDAR_DELETE_OFFLINE =
    "Pas de connexion à Internet : réessayez pour effacer l'agenda en ligne";
inline constexpr const char* CALENDAR_INACTIVE = "Abonnement inactif";

struct CalendarStatus {
    bool enabled = false;
    std::optional<std::string> url;
    std::optional<std::string> webcal;
    std::optional<std::string> last_upload;
    std::optional<std::string> error;
    bool operator==(const CalendarStatus&) const = default;
};

// {"enabled", "url", "webcal", "lastUpload", "error"}; absent values are null.
Json calendar_status_to_json(const CalendarStatus& status);

// The feed's state from the settings; never fails.
CalendarStatus read_calendar_status(sqlite3* db);

std::expected<void, std::string> clear_calendar_error(sqlite3* db);

// The status as the user should see it: a feed whose write key is gone from the keyring cannot be
// written any more, so it does not count as enabled (enabling again makes a fresh one). Asks the
// keyring: call without the database lock.
CalendarStatus status_with_key_check(App& app, CalendarStatus status);

// "{base}/api/apps/kelvor/calendar/{token}": PUT uploads, DELETE removes.
std::string calendar_feed_resource(const std::string& token);

// The client the feed's requests go through: the shared HTTPS client, unless tests put another in place
// (nullptr puts the shared one back).
HttpClient& calendar_http();
void use_calendar_http(HttpClient* client);

// The write key; a key that cannot be read counts as missing. A legacy "cal_key" settings row is moved
// into the keyring first (the row goes only once the item is written). Takes the database lock briefly;
// the keyring is never asked while the lock is held.
std::optional<std::string> read_calendar_key(App& app);

// Uploads the document when forced, when its content changed or when the last upload is more than a
// week old. True when it uploaded, false when nothing was needed (or no feed is enabled), else the error.
std::expected<bool, std::string> upload_calendar_feed(App& app, bool force, HttpClient& http);
std::expected<bool, std::string> upload_calendar_feed(App& app, bool force);

// The blocking work of "calendar_enable" and "calendar_disable".
std::expected<CalendarStatus, std::string> enable_calendar_feed(App& app, HttpClient& http);
std::expected<CalendarStatus, std::string> enable_calendar_feed(App& app);
std::expected<CalendarStatus, std::string> disable_calendar_feed(App& app, HttpClient& http);
std::expected<CalendarStatus, std::string> disable_calendar_feed(App& app);

// Before a reset erases the settings: one short best-effort DELETE of an enabled feed, so that the
// household's deadlines do not stay published under a key nobody holds any more. Failures are ignored.
// True when the DELETE was sent (the feed may be gone from the service).
bool withdraw_calendar_feed_for_reset(App& app, HttpClient& http);
bool withdraw_calendar_feed_for_reset(App& app);

// Makes the next unforced upload send the document again, whatever it holds (the feed was withdrawn
// from the service while it stays enabled here). Failures are ignored.
void mark_calendar_feed_unsent(sqlite3* db);

// Removes the write key from the keyring (a missing item or a failure is ignored).
void forget_calendar_key(App& app);

// The calendar step of the household tick: the unforced upload, its result ignored.
void calendar_tick(App& app);

}  // namespace kelvor
