#include "ocr/ocr_commands.h"

#include <string_view>

#include "lib/base64.h"
#include "ocr/recognizer.h"

namespace kelvor {
namespace {

// "ocr_image" {data}: a data URL (or bare Base64) of a picture; answers the recognised text. It runs on
// the blocking pool: recognition holds its thread for the whole reading and takes no lock.
CommandSpec ocr_image() {
    return {"ocr_image", Runs::TaskPool, [](App&, const Args& args) {
                std::string data = args.text("data");
                Plan plan;
                plan.after = [data = std::move(data)](App& app, Json) -> Reply {
                    std::string_view payload(data);
                    if (auto comma = payload.find(','); comma != std::string_view::npos) payload.remove_prefix(comma + 1);
                    auto bytes = base64_decode(payload);
                    if (!bytes) return std::unexpected(std::string(OCR_UNREADABLE));
                    if (bytes->size() > OCR_MAX_BYTES) return std::unexpected(std::string(OCR_TOO_HEAVY));
                    if (!app.ports.ocr) return std::unexpected(std::string("Reconnaissance de texte indisponible"));
                    auto text = app.ports.ocr->recognize(*bytes);
                    if (!text) return std::unexpected(text.error());
                    return *text;
                };
                return plan;
            }};
}

}  // namespace

void register_ocr_commands(CommandTable& table) { table.push_back(ocr_image()); }

}  // namespace kelvor
