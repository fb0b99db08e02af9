/*
 * Supplies the tray menu labels, acts on the chosen item and hides the main window when it is
 * closed. The first close also explains that the application keeps running, with the
 * tray_hint_shown setting as the memory of it.
 */
#include "notify/tray_menu.h"

#include "db/settings.h"
#include "i18n/texts.h"
#include "notify/alerts.h"
#include "notify/delivery.h"

namespace kelvor {

TrayMenuTexts build_tray_menu() {
    return TrayMenuTexts{translate("Ouvrir Kelvor"), translate("Vérifier mes échéances"), translate("Quitter Kelvor")};
}

void on_tray_menu_event(App& app, std::string_view item_id) {
    if (item_id == TRAY_ITEM_OPEN) {
        show_main_window(app);
    } else if (item_id == TRAY_ITEM_CHECK) {
        (void)alert_pass(app);
    } else if (item_id == TRAY_ITEM_QUIT) {
        if (app.ports.quit) app.ports.quit(0);
    }
}

void on_main_window_close(App& app) {
    try {
        if (app.ports.window) app.ports.window->hide();
    } catch (...) {
        // The notice below does not depend on the window.
    }
    if (!app.state) return;
    {
        // This scope ends before the notification is delivered, so the database lock is not held
        // meanwhile. If locking fails, nothing is marked and a later close tries again.
        auto guard = lock_database(*app.state);
        if (!guard) return;
        // Presence alone counts, whatever the stored value.
        if (read_setting(guard->db(), "tray_hint_shown")) return;
        (void)store_setting(guard->db(), "tray_hint_shown", "1");
    }
    deliver_notification(app, translate("Kelvor reste à vos côtés"),
                         translate("L'application continue de veiller discrètement pour vous prévenir à temps. "
                                   "Cliquez sur son icône pour la rouvrir."));
}

}  // namespace kelvor
