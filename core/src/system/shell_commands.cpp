/*
 * Chooses the folder for exports and adds three commands to the command table. Each handler does
 * little more than build a plan; its work sits in the `after` step, which receives the app and
 * reaches the machine and opener ports through it. A failure leaves that step as an error text, a
 * success as JSON.
 */
#include "system/shell_commands.h"

#include "build_config.h"
#include "lib/files.h"
#include "system/identity.h"

namespace kelvor {

std::filesystem::path export_folder_path(const Paths& paths) {
    for (const auto* candidate : {&paths.downloads, &paths.documents, &paths.home}) {
        if (!candidate->empty()) return *candidate;
    }
    return {};
}

std::expected<std::filesystem::path, std::string> choose_export_folder(const App& app) {
    std::filesystem::path folder = export_folder_path(app.paths);
    if (folder.empty()) return std::unexpected("Dossier personnel introuvable");
    // A creation failure is dropped and the path returned all the same, so a result here does not
    // prove that the folder exists.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

void register_shell_commands(CommandTable& table) {
    table.push_back({"app_info", Runs::Call, [](App&, const Args&) {
        Plan plan;
        plan.after = [](App&, Json) -> Reply {
            return Json{{"version", build::APP_VERSION}, {"installKind", "linux"}};
        };
        return plan;
    }});
    table.push_back({"device_info", Runs::Call, [](App&, const Args&) {
        Plan plan;
        plan.after = [](App& app, Json) -> Reply {
            MachinePort& machine = *app.ports.machine;
            return Json{{"id", device_info_id(machine)}, {"name", machine.host_name()}, {"platform", "linux"}};
        };
        return plan;
    }});
    table.push_back({"open_file", Runs::Call, [](App&, const Args& args) {
        std::string path = args.text("path");
        Plan plan;
        // The path is copied into the closure because `args` is a reference that need not outlive
        // the handler, while this step runs after it.
        plan.after = [path](App& app, Json) -> Reply {
            // Only files this application wrote itself (its exports) are opened.
            if (!is_exported_file(path)) return std::unexpected("Ce fichier ne peut pas être ouvert par Kelvor");
            if (auto ok = app.ports.opener->open(std::filesystem::canonical(path).string()); !ok) {
                return std::unexpected(ok.error());
            }
            return nullptr;
        };
        return plan;
    }});
}

}  // namespace kelvor
