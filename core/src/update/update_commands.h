#pragma once
#include "kernel/commands.h"

namespace kelvor {

// "check_update", "pending_update", "install_update".
void register_update_commands(CommandTable& table);

}  // namespace kelvor
