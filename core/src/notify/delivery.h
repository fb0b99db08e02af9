#pragma once
// Every notification of the application goes through deliver_notification.
#include <optional>
#include <string>

#include "kernel/app_state.h"

namespace kelvor {

// Shows one notification now through the notifier port. A refusal is written to standard error and
// goes no further.
void deliver_notification(App& app, const std::string& title, const std::string& body);

// The system's notification authorisation ("unknown", "denied" or "granted"), or none where the
// desktop has no authorisation model (Linux): callers read none as "granted".
std::optional<std::string> notification_status();

}  // namespace kelvor
