#pragma once
// The tray menu and what its items, the tray icon and closing the main window do. The desktop shell
// calls these from its main thread.
#include <string_view>

#include "kernel/app_state.h"
#include "platform/ports.h"

namespace kelvor {

inline constexpr const char* TRAY_ID = "kelvor-tray";
inline constexpr const char* TRAY_ITEM_OPEN = "open";
inline constexpr const char* TRAY_ITEM_CHECK = "check";
inline constexpr const char* TRAY_ITEM_QUIT = "quit";

// The tray menu's texts in the core's current language.
TrayMenuTexts build_tray_menu();

// A tray menu item was chosen: "open" shows the main window, "check" runs an alert pass, "quit" ends
// the application with 0; any other id does nothing.
void on_tray_menu_event(App& app, std::string_view item_id);

// The main window was asked to close: it is hidden instead; the first time (until "tray_hint_shown" is
// stored) a notification says that the application keeps watching.
void on_main_window_close(App& app);

}  // namespace kelvor
