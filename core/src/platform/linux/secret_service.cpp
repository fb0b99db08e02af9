/*
 * Keeps secrets in the desktop keyring through libsecret's blocking calls. Each operation runs on
 * the caller's thread inside with_timeout, while a second thread cancels it if it takes too long.
 * A cancelled call comes back as an ordinary GError, which keyring_error turns into the text
 * returned to the caller.
 */
#include "platform/linux/secret_service.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kelvor {
namespace {

constexpr const char* KEYRING_TEXT = "Trousseau de clés indisponible (Secret Service)";

// Runs one blocking libsecret call with a cancellable that fires when the time is up.
template <typename Call>
auto with_timeout(std::chrono::seconds timeout, Call&& call) {
    GCancellable* cancellable = g_cancellable_new();
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // The predicate covers both spurious wake-ups and a call that ends before this thread
        // starts waiting: done is then already true and the wait returns at once. Only a wait that
        // runs out with done still false cancels.
        if (!finished.wait_for(lock, timeout, [&] { return done; })) g_cancellable_cancel(cancellable);
    });
    // Runs without the mutex, so the watchdog can time out while the call blocks.
    auto result = call(cancellable);
    {
        std::lock_guard lock(mutex);
        // Set under the mutex so the watchdog cannot miss it between testing the predicate and
        // going to sleep.
        done = true;
    }
    finished.notify_all();
    // Joined before the cancellable is released and the locals go away, because the watchdog uses
    // them by reference.
    watchdog.join();
    g_object_unref(cancellable);
    return result;
}

std::string keyring_error(GError* error) {
    std::string text = KEYRING_TEXT;
    // A null error leaves the general text alone; otherwise libsecret's message follows after " :
    // ".
    if (error && error->message) text += std::string(" : ") + error->message;
    return text;
}

class SecretServiceStore final : public SecretPort {
public:
    SecretServiceStore(std::string app_id, std::chrono::seconds timeout)
        : name_(std::move(app_id)), timeout_(timeout) {
        // The schema keeps a bare pointer into name_, so name_ must not change afterwards and the
        // object must not be copied or moved. name_ is also declared before schema_ for this.
        schema_ = SecretSchema{name_.c_str(), SECRET_SCHEMA_NONE, {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    }

    std::expected<std::optional<std::string>, std::string> find(const std::string& account) override {
        GError* error = nullptr;
        gchar* secret = with_timeout(timeout_, [&](GCancellable* cancellable) {
            // The attributes are name and value pairs ended by nullptr.
            return secret_password_lookup_sync(&schema_, cancellable, &error, "account", account.c_str(), nullptr);
        });
        // Tested before the secret, since a null secret alone only means that no item matched.
        if (error) {
            std::string text = keyring_error(error);
            g_error_free(error);
            return std::unexpected(text);
        }
        if (!secret) return std::optional<std::string>();
        std::optional<std::string> value{std::string(secret)};
        secret_password_free(secret);
        return value;
    }

    std::expected<void, std::string> store(const std::string& account, const std::string& secret) override {
        GError* error = nullptr;
        std::string label = "Kelvor (" + account + ")";
        gboolean stored = with_timeout(timeout_, [&](GCancellable* cancellable) {
            // An item with the same attributes is updated in place, so an account keeps a single
            // secret.
            return secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                              cancellable, &error, "account", account.c_str(), nullptr);
        });
        if (!stored || error) {
            std::string text = keyring_error(error);
            if (error) g_error_free(error);
            return std::unexpected(text);
        }
        return {};
    }

    std::expected<void, std::string> remove(const std::string& account) override {
        GError* error = nullptr;
        // The boolean result is dropped: false without an error just means that no item matched.
        with_timeout(timeout_, [&](GCancellable* cancellable) {
            return secret_password_clear_sync(&schema_, cancellable, &error, "account", account.c_str(), nullptr);
        });
        if (error) {
            std::string text = keyring_error(error);
            g_error_free(error);
            return std::unexpected(text);
        }
        return {};  // nothing to remove is not a failure
    }

private:
    std::string name_;
    std::chrono::seconds timeout_;
    SecretSchema schema_{};
};

}  // namespace

std::shared_ptr<SecretPort> make_secret_service_store(const std::string& app_id, std::chrono::seconds timeout) {
    return std::make_shared<SecretServiceStore>(app_id, timeout);
}

}  // namespace kelvor
