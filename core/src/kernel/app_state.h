#pragma once
// The one piece of shared state, the database connection behind one lock, and the application handle
// that commands and background work receive.
#include <atomic>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "platform/ports.h"

namespace kelvor {

inline constexpr const char* DB_UNAVAILABLE = "Base de données indisponible";

struct AppState {
    explicit AppState(Connection connection) : db(std::move(connection)) {}
    Connection db;
    std::mutex mutex;
    // Set when a holder of the lock failed while holding it; from then on the lock reports failure.
    std::atomic<bool> failed{false};
    // Threads waiting for the lock; long background work (the alert pass) steps aside when it sees one.
    std::atomic<int> waiting{0};
};

// Holds the lock; marks the state as failed when it is released by an exception unwinding.
class DbGuard {
public:
    explicit DbGuard(AppState& state);
    DbGuard(DbGuard&& other) noexcept;
    DbGuard(const DbGuard&) = delete;
    ~DbGuard();
    sqlite3* db() const { return state_->db.get(); }

private:
    AppState* state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
};

// Takes the lock; "Base de données indisponible" when an earlier holder failed while holding it.
std::expected<DbGuard, std::string> lock_database(AppState& state);

// The application handle.
struct App {
    Ports ports;
    Paths paths;
    std::vector<std::string> args;
    AppState* state = nullptr;  // set once by start-up, never destroyed
    std::atomic<int> refreshes_started{0};
};

// Un-minimises, shows and focuses the main window when it exists.
void show_main_window(App& app);

}  // namespace kelvor
