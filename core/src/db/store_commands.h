#pragma once
#include "kernel/commands.h"

namespace kelvor {
// "get_snapshot", "save_deadline", "delete_deadline", "complete_deadline", "reactivate_deadline",
// "set_checklist", "get_photo", "list_attachments", "add_attachment", "delete_attachment",
// "open_attachment", "get_attachment_data".
void register_store_commands(CommandTable& table);
}  // namespace kelvor
