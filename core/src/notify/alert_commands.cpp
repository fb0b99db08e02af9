/*
 * Builds the command table entries for alerts, notifications and settings. Each handler does no
 * work itself: it returns a Plan whose db_work step receives the database handle and whose after
 * step receives the App. Saving a setting is the one command with a db_work step; the others act
 * in after alone. Command arguments are read while the plan is built and captured by value for the
 * later steps.
 */
#include "notify/alert_commands.h"

#include "db/settings.h"
#include "i18n/language.h"
#include "i18n/texts.h"
#include "notify/tray_menu.h"
#include "notify/alerts.h"
#include "notify/delivery.h"

namespace kelvor {
namespace {

constexpr const char* PERMISSION_DENIED = "DENIED";

CommandSpec refresh_alerts() {
    return {"refresh_alerts", Runs::Call, [](App&, const Args&) {
                Plan plan;
                // The pass takes the database lock itself.
                plan.after = [](App& app, Json) -> Reply { return alert_counts_to_json(alert_pass(app)); };
                return plan;
            }};
}

CommandSpec test_notification() {
    return {"test_notification", Runs::Task, [](App&, const Args&) {
                Plan plan;
                plan.after = [](App& app, Json) -> Reply {
                    // No status (Linux) reads as granted, so the test goes on to delivery;
                    // "unknown" does too.
                    const std::string status = notification_status().value_or("granted");
                    if (status == "denied") return std::unexpected(std::string(PERMISSION_DENIED));
                    // Delivery returns nothing and swallows a refusal, so the null reply means the
                    // notification was attempted, not that it was shown.
                    deliver_notification(app, translate("Kelvor veille sur vous ✦"),
                                         translate("Les notifications fonctionnent. Vous serez prévenu à temps, promis."));
                    return nullptr;
                };
                return plan;
            }};
}

CommandSpec notification_permission() {
    return {"notification_permission", Runs::Task, [](App&, const Args&) {
                Plan plan;
                plan.after = [](App&, Json) -> Reply { return notification_status().value_or("granted"); };
                return plan;
            }};
}

CommandSpec set_setting() {
    return {"set_setting", Runs::Call, [](App&, const Args& args) {
                std::string key = args.text("key");
                std::string value = args.text("value");
                Plan plan;
                plan.db_work = [key, value](sqlite3* db) -> Reply {
                    if (auto stored = store_setting(db, key, value); !stored) return std::unexpected(stored.error());
                    return nullptr;
                };
                if (key == "lang") {
                    plan.after = [value](App& app, Json) -> Reply {
                        // The language changes before the menu is rebuilt, because build_tray_menu
                        // translates its labels at the time of the call.
                        set_language(value);
                        if (auto& tray = app.ports.tray) {
                            try {
                                tray->set_menu(build_tray_menu());
                            } catch (...) {
                                // The tray keeps its previous menu.
                            }
                        }
                        return nullptr;
                    };
                }
                // The alert pass reads both settings to decide whether day notices are held. At 9
                // h, moving notify_hour from 10 to 8 releases them (9 < 10 holds, 9 < 8 does not).
                plan.refresh = key == "notify_hour" || key == "notifications";
                return plan;
            }};
}

}  // namespace

void register_alert_commands(CommandTable& table) {
    table.push_back(refresh_alerts());
    table.push_back(test_notification());
    table.push_back(notification_permission());
    table.push_back(set_setting());
}

}  // namespace kelvor
