/*
 * Asks the update service whether it offers an update, validates its manifest and tells the user.
 * A check builds the address, sends the request and parses the body into a pending update, which
 * it stores in a process-wide slot behind a mutex; the caller gets only the descriptive part,
 * without address or signature. The periodic cycle takes such a result, emits an event on each
 * turn that has an offer, and notifies when the version differs from the one stored in the
 * database. The installation later copies the slot under the same mutex.
 */
#include "update/check.h"

#include <fmt/format.h>

#include "build_config.h"
#include "db/settings.h"
#include "i18n/texts.h"
#include "notify/delivery.h"

namespace kelvor {
namespace {

constexpr std::size_t MANIFEST_MAX_BYTES = 1024 * 1024;
constexpr const char* NO_TARGET = "Mise à jour annoncée sans fichier";
constexpr const char* BAD_VERSION = "Mise à jour annoncée avec une version invalide";
constexpr const char* BAD_URL = "Mise à jour annoncée avec une adresse non sécurisée";

// Created on first use and never deleted, so a thread still checking while the process exits does
// not meet a destroyed mutex.
std::mutex& pending_mutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}
// Callers hold pending_mutex around each access; the slot is never deleted either.
std::optional<PendingUpdate>& pending_slot() {
    static auto* slot = new std::optional<PendingUpdate>();
    return *slot;
}

std::string json_failure(std::string_view message) { return "Failed to read JSON: " + std::string(message); }

// An optional text member: absent or null gives nothing; another type is a reading failure.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(json_failure(fmt::format("invalid type for `{}`, expected a string", key)));
    return it->get<std::string>();
}

// An explicit null fails the text test here, whereas optional_text takes it as absent.
std::expected<std::string, std::string> required_text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::unexpected(json_failure(fmt::format("missing field `{}`", key)));
    if (!it->is_string()) return std::unexpected(json_failure(fmt::format("invalid type for `{}`, expected a string", key)));
    return it->get<std::string>();
}

}  // namespace

Json serialize_update_info(const UpdateInfo& info) {
    Json out = Json::object();
    out["current"] = info.current;
    out["version"] = info.version;
    out["notes"] = info.notes;
    out["date"] = info.date ? Json(*info.date) : Json(nullptr);
    out["kind"] = info.kind;
    return out;
}

Json serialize_update_reply(const std::optional<UpdateInfo>& info) {
    return info ? serialize_update_info(*info) : Json(nullptr);
}

std::string update_platform_key() { return std::string(build::UPDATE_TARGET) + "-" + build::UPDATE_ARCH; }

std::string update_check_url(std::string_view base_url, std::string_view current) {
    return fmt::format("{}/api/apps/{}/update/{}/{}/{}", base_url, "kelvor", build::UPDATE_TARGET,
                       build::UPDATE_ARCH, current);
}

bool is_safe_update_version(std::string_view version) {
    if (version.empty() || version.size() > 64) return false;
    // '/' is outside the set, so the text cannot add a folder to a path: "1.4.0" gives
    // "Kelvor_1.4.0.tar.gz" at installation, while "../1.4.0" is refused.
    for (char c : version) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                  c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::expected<PendingUpdate, std::string> read_update_manifest(std::string_view body, std::string_view current) {
    JsonLimits limits;
    limits.max_bytes = MANIFEST_MAX_BYTES;
    limits.max_depth = 16;
    // With a repeated key, which value counts would depend on the parser; such a manifest is
    // refused instead.
    limits.refuse_duplicate_keys = true;
    auto parsed = read_json(body, limits);
    if (!parsed) {
        switch (parsed.error().fault) {
            case JsonFault::duplicate_key:
                return std::unexpected(json_failure("duplicate field `" + parsed.error().detail + "`"));
            case JsonFault::too_large: return std::unexpected(json_failure("document too large"));
            case JsonFault::too_deep: return std::unexpected(json_failure("document nested too deeply"));
            default: return std::unexpected(json_failure(parsed.error().detail));
        }
    }
    const Json& manifest = *parsed;
    if (!manifest.is_object()) return std::unexpected(json_failure("invalid type, expected a manifest object"));
    auto version = required_text(manifest, "version");
    if (!version) return std::unexpected(version.error());
    auto notes = optional_text(manifest, "notes");
    if (!notes) return std::unexpected(notes.error());
    auto date = optional_text(manifest, "pub_date");
    if (!date) return std::unexpected(date.error());
    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end()) return std::unexpected(json_failure("missing field `platforms`"));
    if (!platforms->is_object()) return std::unexpected(json_failure("invalid type for `platforms`, expected an object"));
    // Every target must be readable, the chosen one or not.
    for (const auto& [key, target] : platforms->items()) {
        if (!target.is_object()) return std::unexpected(json_failure("invalid type for a platform, expected an object"));
        if (auto url = required_text(target, "url"); !url) return std::unexpected(url.error());
        if (auto signature = required_text(target, "signature"); !signature) return std::unexpected(signature.error());
    }
    if (platforms->empty()) return std::unexpected(std::string(NO_TARGET));
    auto chosen = platforms->find(update_platform_key());
    // A manifest without this build's key falls back to its first target. begin() can be read
    // because the empty object was refused just above, and the loop has shown that both members
    // are texts.
    const Json& target = chosen != platforms->end() ? *chosen : platforms->begin().value();

    // The version becomes part of file names and the address is fetched: both are checked here.
    if (!is_safe_update_version(*version)) return std::unexpected(std::string(BAD_VERSION));
    std::string url = target["url"].get<std::string>();
    if (!url.starts_with("https://")) return std::unexpected(std::string(BAD_URL));

    PendingUpdate pending;
    pending.info = UpdateInfo{std::string(current), *version, notes->value_or(""), *date, UPDATE_KIND};
    pending.url = std::move(url);
    pending.signature = target["signature"].get<std::string>();
    return pending;
}

std::unique_lock<std::mutex> lock_pending_update() { return std::unique_lock<std::mutex>(pending_mutex()); }

std::optional<PendingUpdate> clone_pending_update(const std::unique_lock<std::mutex>& guard) {
    // A guard that owns no lock gives the same answer as an empty slot. The result is a copy, so
    // the caller can release the lock and go on using it.
    if (!guard.owns_lock()) return std::nullopt;
    return pending_slot();
}

UpdateCheck fetch_update(HttpClient& client, std::string_view base_url, std::string_view current) {
    HttpRequest request;
    request.url = update_check_url(base_url, current);
    // The request runs without the pending lock, which is taken only to change the slot; a slow
    // answer therefore does not block an installation reading it.
    auto response = http_outcome(client.send(request));
    if (!response) return std::unexpected(response.error());
    if (response->status == 204) {
        auto guard = lock_pending_update();
        pending_slot().reset();
        return std::nullopt;
    }
    auto pending = read_update_manifest(response->body, current);
    if (!pending) return std::unexpected(pending.error());
    // Copied before the next block moves `pending` into the slot.
    UpdateInfo info = pending->info;
    {
        auto guard = lock_pending_update();
        pending_slot() = std::move(*pending);
    }
    return info;
}

UpdateCheck fetch_update() { return fetch_update(http_agent(), service_base_url(), app_version()); }

void update_check_cycle(App& app, const std::function<UpdateCheck()>& fetch) {
    UpdateCheck result = fetch();
    // The outer test catches a failed check, the inner one an answer without an offer; both end
    // the turn silently.
    if (!result || !*result) return;
    const UpdateInfo& info = **result;
    if (app.ports.events) {
        try {
            app.ports.events->emit("update-available", serialize_update_info(info));
        } catch (...) {
            // The interface hears again in a minute.
        }
    }
    if (!app.state) return;
    {
        auto guard = lock_database(*app.state);
        if (!guard) return;
        // Only the last announced version is kept: after 1.4.0, another offer of 1.4.0 stops here,
        // while 1.5.0 goes on. The version is stored before the notification is delivered, so a
        // delivery that fails is not repeated, and the block closes first so that the database
        // lock is free during delivery.
        if (read_setting(guard->db(), "update_notified") == info.version) return;
        (void)store_setting(guard->db(), "update_notified", info.version);
    }
    deliver_notification(app, translate_with("Kelvor {v} est disponible", {{"v", info.version}}),
                         translate("Ouvrez Kelvor pour découvrir les nouveautés et mettre à jour en un clic."));
}

void update_check_tick(App& app) {
    update_check_cycle(app, [] { return fetch_update(); });
}

}  // namespace kelvor
