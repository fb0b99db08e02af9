/*
 * Adds the three update commands to the table, each as a plan with nothing but an "after" step
 * that does the work and builds the reply. Checking and installing are marked for the task pool,
 * while reading the pending update is a plain call. Errors from the update functions are passed on
 * unchanged as the command's error.
 */
#include "update/update_commands.h"

#include "update/check.h"
#include "update/install.h"

namespace kelvor {

void register_update_commands(CommandTable& table) {
    table.push_back({"check_update", Runs::TaskPool, [](App&, const Args&) {
                         Plan plan;
                         plan.after = [](App&, Json) -> Reply {
                             auto result = fetch_update();
                             if (!result) return std::unexpected(result.error());
                             return serialize_update_reply(*result);
                         };
                         return plan;
                     }});
    table.push_back({"pending_update", Runs::Call, [](App&, const Args&) {
                         Plan plan;
                         plan.after = [](App&, Json) -> Reply {
                             std::optional<PendingUpdate> pending;
                             {
                                 // The guard lives only in this block: the pending update is
                                 // copied under the lock, and the reply is built from the copy
                                 // once the lock is released.
                                 auto guard = lock_pending_update();
                                 pending = clone_pending_update(guard);
                             }
                             // Nothing pending is a normal answer, null, and not an error.
                             if (!pending) return Json(nullptr);
                             return serialize_update_info(pending->info);
                         };
                         return plan;
                     }});
    table.push_back({"install_update", Runs::TaskPool, [](App&, const Args&) {
                         Plan plan;
                         plan.after = [](App& app, Json) -> Reply {
                             auto result = run_update_install(app);
                             if (!result) return std::unexpected(result.error());
                             // The text is "opened" or "restarting", as run_update_install returns
                             // it.
                             return Json(*result);
                         };
                         return plan;
                     }});
}

}  // namespace kelvor
