#pragma once
#include "kernel/commands.h"

namespace kelvor {
// "refresh_alerts", "test_notification", "notification_permission", "set_setting".
void register_alert_commands(CommandTable& table);
}  // namespace kelvor
