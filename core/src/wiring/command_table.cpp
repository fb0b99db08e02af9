/*
 * Builds the table of commands once, from what each module registers, and finds a command by name
 * through an index made on first use. The index points into the table, so the table must not
 * change after it is built.
 */
#include "wiring/command_table.h"

#include <unordered_map>

#include "db/store_commands.h"
#include "db/backup.h"
#include "system/shell_commands.h"
#include "notify/alert_commands.h"
#include "calendar/calendar_commands.h"
#include "wiring/reset_command.h"
#include "household/household.h"
#include "update/update_commands.h"
#include "ocr/ocr_commands.h"

namespace kelvor {
namespace {

CommandTable build_table() {
    CommandTable table;
    register_shell_commands(table);
    // Modules register their commands here, one line each.
    register_store_commands(table);
    register_alert_commands(table);
    register_calendar_commands(table);
    register_reset_command(table);
    register_household_commands(table);
    register_update_commands(table);
    register_backup_commands(table);
    register_ocr_commands(table);
    return table;
}

}  // namespace

const CommandTable& command_table() {
    // Never deleted, so pointers to its entries stay valid even while static objects are destroyed
    // at exit.
    static const CommandTable* table = new CommandTable(build_table());
    return *table;
}

const CommandSpec* find_command(const std::string& name) {
    static const auto* index = [] {
        auto* map = new std::unordered_map<std::string, const CommandSpec*>();
        // emplace keeps the first entry when two commands share a name.
        for (const auto& spec : command_table()) map->emplace(spec.name, &spec);
        return map;
    }();
    auto it = index->find(name);
    return it == index->end() ? nullptr : it->second;
}

}  // namespace kelvor
