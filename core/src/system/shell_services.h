#pragma once
// The few shell services the interface calls directly: start at login and opening an address.
#include <string>

#include "kernel/commands.h"

namespace kelvor {

// "autostart_is_enabled", "autostart_enable", "autostart_disable", "open_url" ({"url"}); nullopt for
// any other name.
std::optional<Reply> run_shell_service(App& app, const std::string& name, const Json& args);

inline constexpr const char* URL_REFUSED = "Adresse refusée";

}  // namespace kelvor
