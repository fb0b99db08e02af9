#include "calendar/calendar_commands.h"

#include <memory>

#include "calendar/feed.h"
#include "calendar/ics.h"
#include "lib/files.h"
#include "system/shell_commands.h"

namespace kelvor {
namespace {

using Fail = std::unexpected<std::string>;

Reply status_reply(std::expected<CalendarStatus, std::string> status) {
    if (!status) return Fail(status.error());
    return calendar_status_to_json(*status);
}

}  // namespace

void register_calendar_commands(CommandTable& table) {
    table.push_back({"export_ics", Runs::Call, [](App&, const Args&) {
        Plan plan;
        plan.db_work = [](sqlite3* db) -> Reply {
            auto document = build_ics(db);
            if (!document) return Fail(document.error());
            return Json(std::move(*document));
        };
        plan.after = [](App& app, Json document) -> Reply {
            auto folder = choose_export_folder(app);
            if (!folder) return Fail(folder.error());
            std::filesystem::path file = *folder / ICS_EXPORT_FILE;
            // Through a temporary file and a rename: a crash never leaves half a calendar.
            if (auto written = write_file_atomic(file, document.get_ref<const std::string&>()); !written) {
                return Fail(written.error());
            }
            remember_exported_file(file);
            return Json(file.string());
        };
        return plan;
    }});

    // The commands that ask the keyring run on the blocking pool: a keyring may take long (or wait for
    // the user's password), and ordinary commands never wait behind it.
    table.push_back({"calendar_status", Runs::TaskPool, [](App&, const Args&) {
        Plan plan;
        auto status = std::make_shared<CalendarStatus>();
        plan.db_work = [status](sqlite3* db) -> Reply {
            *status = read_calendar_status(db);
            return Json(nullptr);
        };
        // The keyring is asked after the unlock.
        plan.after = [status](App& app, Json) -> Reply {
            return calendar_status_to_json(status_with_key_check(app, *status));
        };
        return plan;
    }});

    table.push_back({"calendar_enable", Runs::TaskPool, [](App&, const Args&) {
        Plan plan;
        plan.after = [](App& app, Json) { return status_reply(enable_calendar_feed(app)); };
        return plan;
    }});

    table.push_back({"calendar_disable", Runs::TaskPool, [](App&, const Args&) {
        Plan plan;
        plan.after = [](App& app, Json) { return status_reply(disable_calendar_feed(app)); };
        return plan;
    }});

    table.push_back({"calendar_open_here", Runs::TaskPool, [](App&, const Args&) {
        Plan plan;
        auto status = std::make_shared<CalendarStatus>();
        plan.db_work = [status](sqlite3* db) -> Reply {
            *status = read_calendar_status(db);
            return Json(nullptr);
        };
        // A feed the status calls disabled (its key gone from the keyring) is not opened either.
        plan.after = [status](App& app, Json) -> Reply {
            auto webcal = status_with_key_check(app, *status).webcal;
            if (!webcal) return Fail(std::string(CALENDAR_INACTIVE));
            if (!app.ports.opener) return Fail(std::string("Ouverture impossible"));
            if (auto opened = app.ports.opener->open(*webcal); !opened) return Fail(opened.error());
            return Json(nullptr);
        };
        return plan;
    }});
}

}  // namespace kelvor
