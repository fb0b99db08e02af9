#pragma once
// The launcher badge through the Unity LauncherEntry D-Bus signal, which docks such as Dash to Dock,
// Plank and the KDE task manager listen to. Without a session bus, or where no dock listens, nothing
// happens.
#include <gio/gio.h>

#include <mutex>
#include <string>

#include "platform/ports.h"

namespace kelvor::gtk {

class UnityBadge final : public BadgePort {
public:
    // desktop_file: the application's desktop file name, e.g. "be.quorvane.kelvor.desktop".
    explicit UnityBadge(std::string desktop_file);

    // Shows count on the launcher icon; 0 hides the badge.
    void set_count(int64_t count) override;

private:
    GDBusConnection* session_bus();

    std::string app_uri_;
    std::mutex mutex_;
    bool bus_looked_up_ = false;
    GDBusConnection* bus_ = nullptr;  // kept for the life of the process
};

}  // namespace kelvor::gtk
