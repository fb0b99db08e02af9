/*
 * Keeps secrets in a map keyed by account and implements SecretPort over it, so a test needs no
 * real keyring. find, store and remove each take the mutex first and then check refuse, so a
 * refusing store fails before the map is read or changed.
 */
#pragma once
// An in-memory secret store for tests that can be told to refuse, as a keyring without a Secret
// Service does.
#include <map>
#include <mutex>
#include <string>

#include "platform/ports.h"

namespace kelvor::testing {

struct TestSecrets final : SecretPort {
    std::map<std::string, std::string> items;
    bool refuse = false;
    std::expected<std::optional<std::string>, std::string> find(const std::string& account) override {
        std::lock_guard lock(mutex);
        if (refuse) return std::unexpected(std::string("Trousseau de clés indisponible"));
        auto it = items.find(account);
        // An unknown account is a successful empty result, not an error; a found secret is copied
        // while the lock is held.
        return it == items.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    }
    std::expected<void, std::string> store(const std::string& account, const std::string& secret) override {
        std::lock_guard lock(mutex);
        if (refuse) return std::unexpected(std::string("Trousseau de clés indisponible"));
        items[account] = secret;
        return {};
    }
    std::expected<void, std::string> remove(const std::string& account) override {
        std::lock_guard lock(mutex);
        if (refuse) return std::unexpected(std::string("Trousseau de clés indisponible"));
        items.erase(account);
        return {};
    }
    std::mutex mutex;
};

}  // namespace kelvor::testing
