// Stand-in for the HTTPS client until it is merged: every request fails as a transport failure.
// Removed when the real client lands.
#include <cstdlib>
#include <fmt/format.h>

#include "build_config.h"
#include "net/http.h"

namespace kelvor {

std::string app_version() { return build::APP_VERSION; }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Exact, case-sensitive match, so callers pass lower-case names; when a name occurs twice,
        // the earliest value is returned.
        if (key == name) return value;
    }
    return std::nullopt;
}

namespace {
struct OfflineClient final : HttpClient {
    HttpResult send(const HttpRequest&) override { return HttpTransportFailure{"no client"}; }
};
}  // namespace

HttpClient& http_agent() {
    // Initialisation of a function-local static is thread-safe. The object is held through a
    // pointer that is never deleted, so no destructor runs at exit while another thread might
    // still use the client.
    static auto* client = new OfflineClient();
    return *client;
}

std::expected<HttpResponse, std::string> http_outcome(HttpResult result, std::string_view offline_text) {
    if (auto* response = std::get_if<HttpResponse>(&result)) return std::move(*response);
    if (auto* status = std::get_if<HttpStatusFailure>(&result)) {
        return std::unexpected(fmt::format("Le serveur a répondu {}", status->status));
    }
    // Only the transport failure is left here; its reason is dropped and the caller gets
    // offline_text.
    return std::unexpected(std::string(offline_text));
}

std::string service_base_url() {
#ifdef KELVOR_TEST_HOOKS
    // An empty variable counts as unset.
    if (const char* url = std::getenv("KELVOR_TEST_SERVICE_URL"); url && *url) return url;
#endif
    return build::SERVICE_URL;
}

void http_trust_extra_ca_for_tests(const std::string&) {}

}  // namespace kelvor
