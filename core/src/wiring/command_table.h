#pragma once
#include "kernel/commands.h"

namespace kelvor {
// Every command the core answers; a name that is not here is unknown.
const CommandTable& command_table();
const CommandSpec* find_command(const std::string& name);
}  // namespace kelvor
