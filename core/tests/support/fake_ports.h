#pragma once
// Small recording stand-ins for the platform ports, and an application handle over a fresh database.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <chrono>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.h"
#include "kernel/app_state.h"
#include "kernel/threads.h"
#include "platform/ports.h"

namespace kelvor::testing {

struct Shown {
    std::string title, body;
    bool operator==(const Shown&) const = default;
};

struct FakeNotifier final : NotifierPort {
    std::mutex mutex;
    std::vector<Shown> shown;
    std::string refuse_with;  // non-empty: every delivery fails with this text
    std::expected<void, std::string> deliver(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex);
        if (!refuse_with.empty()) return std::unexpected(refuse_with);
        shown.push_back({title, body});
        return {};
    }
    std::vector<Shown> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(shown, {});
    }
};

struct FakeTray final : TrayPort {
    std::vector<TrayMenuTexts> menus;
    std::vector<std::string> titles, tooltips;
    std::expected<void, std::string> create(const TrayMenuTexts& menu) override {
        menus.push_back(menu);
        return {};
    }
    void set_menu(const TrayMenuTexts& menu) override { menus.push_back(menu); }
    void set_title(const std::string& title) override { titles.push_back(title); }
    void set_tooltip(const std::string& tooltip) override { tooltips.push_back(tooltip); }
};

struct FakeBadge final : BadgePort {
    std::vector<int64_t> counts;
    void set_count(int64_t count) override { counts.push_back(count); }
};

struct FakeEvents final : EventPort {
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> emitted;
    void emit(const std::string& name, const Json& payload) override {
        std::lock_guard lock(mutex);
        emitted.emplace_back(name, payload);
    }
};

struct FakeWindow final : WindowPort {
    bool present = true;
    std::vector<std::string> calls;
    bool exists() override { return present; }
    void unminimize() override { calls.push_back("unminimize"); }
    void show() override { calls.push_back("show"); }
    void focus() override { calls.push_back("focus"); }
    void hide() override { calls.push_back("hide"); }
};

// A fresh database in its own temporary folder and an application handle wired to recording ports.
class FakeApp {
public:
    FakeApp() {
        std::random_device random;
        dir_ = std::filesystem::temp_directory_path() /
               ("kelvor-test-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(dir_);
        auto connection = open_database(dir_);
        if (!connection) throw std::runtime_error(connection.error());
        state_ = std::make_unique<AppState>(std::move(*connection));
        app.state = state_.get();
        app.paths.data_dir = dir_;
        app.ports.notifier = notifier;
        app.ports.tray = tray;
        app.ports.badge = badge;
        app.ports.events = events;
        app.ports.window = window;
        app.ports.quit = [this](int code) { quit_codes.push_back(code); };
    }
    ~FakeApp() {
        app.state = nullptr;
        state_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    FakeApp(const FakeApp&) = delete;
    FakeApp& operator=(const FakeApp&) = delete;

    sqlite3* db() const { return state_->db.get(); }
    const std::filesystem::path& dir() const { return dir_; }

    // For tests that start a background refresh: a detached thread may still use the handle after the
    // test ends, so the handle is never destroyed; only its files are removed.
    static FakeApp& lasting() { return *new FakeApp(); }
    void remove_files() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Waits until `count` events named `name` have been emitted (a refresh's alert pass ends with one).
    // The deadline is a safety net for a loaded machine, not what the test measures.
    bool wait_for_events(const std::string& name, size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (true) {
            {
                std::lock_guard lock(events->mutex);
                size_t seen = 0;
                for (const auto& [event, payload] : events->emitted) seen += event == name;
                if (seen >= count) return true;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    AppState& state() { return *state_; }

    App app;
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
    std::shared_ptr<FakeBadge> badge = std::make_shared<FakeBadge>();
    std::shared_ptr<FakeEvents> events = std::make_shared<FakeEvents>();
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    std::vector<int> quit_codes;

private:
    std::filesystem::path dir_;
    std::unique_ptr<AppState> state_;
};

// Background refreshes run on detached threads and may outlive the test that started them: the test
// program waits for them before it ends, since its static objects go away then (the application itself
// ends without destroying any).
struct WaitForRefreshesAtExit final : ::testing::Environment {
    void TearDown() override { wait_for_refreshes(); }
};
inline ::testing::Environment* const wait_for_refreshes_at_exit =
    ::testing::AddGlobalTestEnvironment(new WaitForRefreshesAtExit);

}  // namespace kelvor::testing
