#pragma once
#include "kernel/commands.h"

namespace kelvor {
// "reset_all".
void register_reset_command(CommandTable& table);
}  // namespace kelvor
