/*
 * Answers a direct call by comparing its name with four fixed ones and forwarding it to the
 * autostart or opener port. A port's failure text becomes the reply's error, and a success without
 * a value becomes null. An address must pass the scope test before the opener sees it.
 */
#include "system/shell_services.h"

#include "build_config.h"
#include "lib/url_scope.h"

namespace kelvor {

std::optional<Reply> run_shell_service(App& app, const std::string& name, const Json& args) {
    auto done = [](const std::expected<void, std::string>& result) -> Reply {
        if (!result) return std::unexpected(result.error());
        return nullptr;
    };
    if (name == "autostart_is_enabled") {
        auto enabled = app.ports.autostart->is_enabled();
        if (!enabled) return std::unexpected(enabled.error());
        return Json(*enabled);
    }
    if (name == "autostart_enable") return done(app.ports.autostart->enable());
    if (name == "autostart_disable") return done(app.ports.autostart->disable());
    if (name == "open_url") {
        // Missing, non-text and out-of-scope addresses share one refusal text.
        if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
            return std::unexpected(std::string(URL_REFUSED));
        }
        std::string url = args["url"].get<std::string>();
        if (!url_in_open_scope(url, build::SERVICE_URL)) return std::unexpected(std::string(URL_REFUSED));
        return done(app.ports.opener->open(url));
    }
    return std::nullopt;
}

}  // namespace kelvor
