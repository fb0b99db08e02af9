#pragma once
// The one HTTPS client of the process. Every request the core sends goes to the vendor service through
// here: https only (first request and every redirect hop), system CA store, user agent "Kelvor/<version>",
// connect 10 s, no data for 30 s ends a request, redirects followed up to 5, no overall timeout unless
// the request sets one. Requests may run at the same time from several threads.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvor {

// The application version text of this build ("1.3.0"); a new copy each call.
std::string app_version();

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";  // GET, PUT, DELETE, POST
    std::string url;             // must be https://
    HttpHeaders headers;         // sent as given
    std::string body;            // sent for PUT/POST
    // Set when a header carries a secret (the calendar's write key): the request then follows no
    // redirect at all, so the secret never reaches another origin; a 3xx answer is a status failure.
    bool secret_headers = false;
    std::optional<std::chrono::seconds> overall_timeout;  // none by default
    // Streaming read: when set, the body is handed over in pieces (at most 64 KiB each) instead of being
    // kept; returning false aborts the transfer (a transport failure). `total` is the Content-Length, or 0
    // when the server sent none.
    std::function<bool(std::string_view piece, std::uint64_t received, std::uint64_t total)> on_body;
    // A kept (not streamed) body longer than this ends the request as a transport failure.
    std::size_t max_body_bytes = 16u * 1024 * 1024;
    // Open a new connection and close it afterwards instead of reusing one (for measurements).
    bool fresh_connection = false;
};

// A status below 400, after redirects.
struct HttpResponse {
    long status = 0;
    HttpHeaders headers;  // names in lower case, in arrival order (of the final answer)
    std::string body;     // empty when the request streamed its body
    std::optional<std::string> header(std::string_view lower_case_name) const;
    // Content-Length as an unsigned decimal (an optional leading "+"); 0 when absent or unreadable.
    std::uint64_t content_length() const;
};

// A status of 400 or more (or any 3xx on a request that follows no redirect).
struct HttpStatusFailure {
    long status = 0;
};

// Name lookup, connection, TLS, timeout, redirect limit, a refused protocol, an aborted stream.
struct HttpTransportFailure {
    std::string reason;  // libcurl's text, for logs; never shown as the user's message
};

using HttpResult = std::variant<HttpResponse, HttpStatusFailure, HttpTransportFailure>;

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpResult send(const HttpRequest& request) = 0;
};

// The shared client: created on first use (concurrent first callers wait for one creation), never
// replaced or destroyed.
HttpClient& http_agent();

// The callers' texts for the two failures: "Pas de connexion à Internet" for a transport failure (or
// the given text), "Le serveur a répondu {code}" for a status failure. Returns the response otherwise.
std::expected<HttpResponse, std::string> http_outcome(HttpResult result,
                                                      std::string_view offline_text = "Pas de connexion à Internet");

// The vendor service's base address (build setting KELVOR_SERVICE_URL, no trailing "/"). Test builds
// (KELVOR_TEST_HOOKS) let KELVOR_TEST_SERVICE_URL replace it, so that end-to-end runs reach a
// kelvor-service on loopback.
std::string service_base_url();

// Test builds only (KELVOR_TEST_HOOKS): an extra CA file to trust, the loopback test servers' throwaway
// CA; it is also read from KELVOR_TEST_CA_FILE at first use of the client. The application build has
// neither and trusts only the system store.
void http_trust_extra_ca_for_tests(const std::string& ca_file);

}  // namespace kelvor
