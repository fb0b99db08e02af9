#pragma once
#include "kernel/commands.h"

namespace kelvor {

inline constexpr const char* ICS_EXPORT_FILE = "Kelvor-agenda.ics";

// "export_ics", "calendar_status", "calendar_enable", "calendar_disable", "calendar_open_here".
void register_calendar_commands(CommandTable& table);

}  // namespace kelvor
