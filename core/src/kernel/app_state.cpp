/*
 * Guards the shared database connection with one counted lock, refused once a holder has failed by
 * exception, and brings the main window forward.
 */
#include "kernel/app_state.h"

#include <exception>

namespace kelvor {

namespace {
std::unique_lock<std::mutex> counted_lock(AppState& state) {
    state.waiting.fetch_add(1);
    std::unique_lock lock(state.mutex);
    state.waiting.fetch_sub(1);
    return lock;
}
}  // namespace

DbGuard::DbGuard(AppState& state)
    : state_(&state), lock_(counted_lock(state)), exceptions_at_entry_(std::uncaught_exceptions()) {}

DbGuard::DbGuard(DbGuard&& other) noexcept
    : state_(other.state_), lock_(std::move(other.lock_)), exceptions_at_entry_(other.exceptions_at_entry_) {}

DbGuard::~DbGuard() {
    // A moved-from guard no longer owns the lock, so it marks nothing. Comparing with the count at
    // entry ignores exceptions already unwinding when the guard was made.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
        state_->failed = true;
    }
}

std::expected<DbGuard, std::string> lock_database(AppState& state) {
    DbGuard guard(state);
    if (state.failed) return std::unexpected(DB_UNAVAILABLE);
    return guard;
}

void show_main_window(App& app) {
    auto& window = app.ports.window;
    if (!window || !window->exists()) return;
    window->unminimize();
    window->show();
    window->focus();
}

}  // namespace kelvor
