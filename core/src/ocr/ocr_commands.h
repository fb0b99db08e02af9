#pragma once
// The command that reads the text of a photographed document.
#include "kernel/commands.h"

namespace kelvor {

void register_ocr_commands(CommandTable& table);

}  // namespace kelvor
