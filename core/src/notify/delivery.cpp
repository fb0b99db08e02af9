#include "notify/delivery.h"

#include <cstdio>
#include <fmt/format.h>

namespace kelvor {

void deliver_notification(App& app, const std::string& title, const std::string& body) {
    if (!app.ports.notifier) return;
    try {
        auto delivered = app.ports.notifier->deliver(title, body);
        if (!delivered) {
            std::string line = fmt::format("Kelvor : notification refusée par le système : {}\n", delivered.error());
            std::fputs(line.c_str(), stderr);
            std::fflush(stderr);
        }
    } catch (...) {
        // A notification that cannot be shown is not the caller's concern.
    }
}

std::optional<std::string> notification_status() {
    // Desktop notification services on Linux have no per-application authorisation to ask about.
    return std::nullopt;
}

}  // namespace kelvor
