#include "wiring/reset_command.h"

#include "calendar/feed.h"
#include "db/reset.h"

namespace kelvor {

void register_reset_command(CommandTable& table) {
    // On the blocking pool: the keyring and the service may take long, and ordinary commands never wait
    // behind them.
    table.push_back({"reset_all", Runs::TaskPool, [](App&, const Args&) {
        Plan plan;
        plan.after = [](App& app, Json) -> Reply {
            if (!app.state) return std::unexpected(std::string(DB_UNAVAILABLE));
            // A published feed is withdrawn first (short, best effort): after the reset nobody holds
            // its key any more.
            const bool withdrawn = withdraw_calendar_feed_for_reset(app);
            std::expected<void, std::string> defaults;
            {
                auto guard = lock_database(*app.state);
                if (!guard) return std::unexpected(guard.error());
                if (auto erased = erase_all_data(guard->db()); !erased) {
                    // Rolled back: the feed stays enabled here although the service may have let it go,
                    // so the next tick publishes it again.
                    if (withdrawn) mark_calendar_feed_unsent(guard->db());
                    return std::unexpected(erased.error());
                }
                defaults = compact_and_write_defaults(guard->db());
            }
            // The keyring is asked without the database lock.
            forget_calendar_key(app);
            if (!defaults) return std::unexpected(defaults.error());
            return Json(nullptr);
        };
        plan.refresh = true;
        return plan;
    }});
}

}  // namespace kelvor
