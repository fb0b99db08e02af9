#pragma once
// The update check: the vendor service answers 204 when it offers nothing, or a manifest naming a
// version, notes and one download per platform. The update found by the last check stays in memory as
// the pending update, which the installation uses.
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/app_state.h"
#include "lib/json.h"
#include "net/http.h"

namespace kelvor {

struct UpdateInfo {
    std::string current;
    std::string version;
    std::string notes;
    std::optional<std::string> date;
    std::string kind;
};

struct PendingUpdate {
    UpdateInfo info;
    std::string url;
    std::string signature;
};

// nothing = the service offers no update.
using UpdateCheck = std::expected<std::optional<UpdateInfo>, std::string>;

inline constexpr const char* UPDATE_KIND = "linux";

// {"current","version","notes","date","kind"} in this order; date is null when absent.
Json serialize_update_info(const UpdateInfo& info);
// That object, or null.
Json serialize_update_reply(const std::optional<UpdateInfo>& info);

// This build's platform key: target, "-", architecture ("linux-x86_64").
std::string update_platform_key();

// "{base}/api/apps/kelvor/update/{target}/{arch}/{current}".
std::string update_check_url(std::string_view base_url, std::string_view current);

// A version the service may announce: 1 to 64 characters of [0-9A-Za-z.+-] (it ends up in file names).
bool is_safe_update_version(std::string_view version);

// Reads a manifest body and chooses this build's target; the result, or the error text for the user.
std::expected<PendingUpdate, std::string> read_update_manifest(std::string_view body, std::string_view current);

// The process-wide pending update, behind its own lock (never held with the database lock).
std::unique_lock<std::mutex> lock_pending_update();
std::optional<PendingUpdate> clone_pending_update(const std::unique_lock<std::mutex>& guard);

// Asks the service; fills the pending update when it offers one, empties it on 204, leaves it on a
// failure. Blocking.
UpdateCheck fetch_update(HttpClient& client, std::string_view base_url, std::string_view current);
// The same with the shared client, the build's service address and version.
UpdateCheck fetch_update();

// One turn of the update thread: check; when an update is offered, emit "update-available" and announce
// each version once by notification ("update_notified" remembers the last one).
void update_check_cycle(App& app, const std::function<UpdateCheck()>& fetch);

// The body of the update thread's cycle with the real check.
void update_check_tick(App& app);

}  // namespace kelvor
