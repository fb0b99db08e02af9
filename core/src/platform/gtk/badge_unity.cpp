#include "platform/gtk/badge_unity.h"

#include <cstdlib>
#include <filesystem>

namespace kelvor::gtk {
namespace {

constexpr const char* LAUNCHER_ENTRY_INTERFACE = "com.canonical.Unity.LauncherEntry";
constexpr const char* LAUNCHER_ENTRY_PATH = "/com/canonical/unity/launcherentry/kelvor";

// A session bus is there when its address is given, or when the user's runtime folder holds one.
// Without either, looking one up could try to launch a bus; the badge is not worth that.
bool session_bus_expected() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace

UnityBadge::UnityBadge(std::string desktop_file) : app_uri_("application://" + std::move(desktop_file)) {}

GDBusConnection* UnityBadge::session_bus() {
    if (!bus_looked_up_) {
        bus_looked_up_ = true;
        if (session_bus_expected()) {
            GError* error = nullptr;
            bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            g_clear_error(&error);
        }
    }
    return bus_;
}

void UnityBadge::set_count(int64_t count) {
    std::lock_guard lock(mutex_);
    GDBusConnection* bus = session_bus();
    if (!bus) return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count > 0 ? count : 0));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
    GError* error = nullptr;
    g_dbus_connection_emit_signal(bus, nullptr, LAUNCHER_ENTRY_PATH, LAUNCHER_ENTRY_INTERFACE, "Update",
                                  g_variant_new("(sa{sv})", app_uri_.c_str(), &properties), &error);
    g_clear_error(&error);
}

}  // namespace kelvor::gtk
