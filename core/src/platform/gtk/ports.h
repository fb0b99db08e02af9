#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "kernel/app_state.h"

namespace kelvor::gtk {

// The Linux implementations of the ports for the desktop window. `current_view` answers, on the main
// thread, the window's web view, or null while there is none (never shown yet, or released).
Ports linux_ports(App& app, GtkWindow* window, std::function<WebKitWebView*()> current_view,
                  std::function<void(int)> quit);

// The window's close button: hide, never quit.
void close_main_window(App& app);

}  // namespace kelvor::gtk
