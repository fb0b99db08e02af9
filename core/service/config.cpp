/*
 * Builds one checked Config from command-line arguments and environment variables, or returns a
 * message saying what is wrong. The defaults come from Config's own initialisers, variables
 * overwrite them and arguments overwrite those, so the stronger source wins simply by writing
 * last. Numbers and paths are collected as text and converted only after the last source has been
 * read. The usage text repeats the defaults by hand, so a changed default has to be changed there
 * too.
 */
#include "config.h"

#include <charconv>

#include "releases.h"

namespace kelvor::service {

// The extern declaration in the header gives this const pointer external linkage; without it the
// name would be local to this translation unit. The raw string is printed exactly as laid out
// here, line breaks included.
const char* const kUsage = R"(kelvor-service: Kelvor's vendor web service (updates, calendar feeds, agenda pages, reviews).

Usage: kelvor-service [options]

  --listen ADDRESS     address to listen on (KELVOR_SERVICE_LISTEN, default 127.0.0.1)
  --port N             port; 0 lets the system choose (KELVOR_SERVICE_PORT, default 8443)
  --data DIR           where the database lives (KELVOR_SERVICE_DATA, default ./data)
  --releases DIR       the releases folder (KELVOR_SERVICE_RELEASES, default ./releases)
  --public-url URL     the address clients use, without a trailing "/" (KELVOR_SERVICE_PUBLIC_URL;
                       default http(s)://ADDRESS:PORT)
  --tls-cert FILE      PEM certificate chain: serve HTTPS (KELVOR_SERVICE_TLS_CERT)
  --tls-key FILE       its private key (KELVOR_SERVICE_TLS_KEY)
  --app SLUG           the application's slug in paths (KELVOR_SERVICE_APP, default kelvor)
  --trust-proxy        take the client address from X-Forwarded-For (KELVOR_SERVICE_TRUST_PROXY=1)
  --threads N          connections served at once, each on its own thread (KELVOR_SERVICE_THREADS,
                       default 512)
  --turns N            requests worked on at once, answered in the order they came; the others wait
                       for a turn (KELVOR_SERVICE_TURNS, default: the processors the service may run on)
  --request-timeout S  seconds a client has to send a whole request, headers and body
                       (KELVOR_SERVICE_REQUEST_TIMEOUT, default 30)
  --database URL       keep feeds and reviews on a PostgreSQL server shared by several service
                       processes: postgresql://USER@HOST[:PORT]/DB[?...] (KELVOR_SERVICE_DATABASE;
                       prefer the variable or ~/.pgpass for a password). Default: SQLite in --data
  --clock-file FILE    for tests only: the service's current time is the number of seconds since
                       1970 written in FILE, read whenever the time is needed (KELVOR_SERVICE_CLOCK_FILE).
                       Send SIGHUP after changing it to run the feeds' expiry at once
  --help               this text

Without a certificate the service speaks plain HTTP, and then only on a loopback address (behind a
reverse proxy that terminates TLS). It logs one line per request to standard error and stops cleanly
on SIGTERM or SIGINT. A feed not uploaded again for six months is deleted (at start-up, then when the
oldest feed comes of age; SIGHUP checks at once).
)";

namespace {

// The whole text has to be the number: "80a", " 80", "+80" and an empty string all give nullopt,
// and so does a number too large for int. Both bounds are included.
std::optional<int> parse_int(const std::string& text, int min, int max) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
    return value;
}

}  // namespace

// Compares the text only and resolves nothing, so another spelling of the same address, such as
// "0:0:0:0:0:0:0:1", is not recognised.
bool is_loopback(const std::string& address) {
    return address == "localhost" || address == "::1" || address.starts_with("127.");
}

std::expected<Config, std::string> parse_config(const std::vector<std::string>& args, const Environment& env) {
    Config config;
    struct Text {
        const char* flag;
        const char* variable;
        std::string* target;
    };
    // Kept as text so that one table can serve every option that takes a value. A bad number in a
    // variable does no harm when a flag replaces it, since only the final text is parsed.
    std::string port = std::to_string(config.port), threads = std::to_string(config.threads);
    std::string data = config.data.string(), releases = config.releases.string();
    // `turns` starts empty rather than "0": an empty text leaves Config's 0 in place, while a 0
    // that was really given is refused by the range check below.
    std::string trust_proxy, clock_file, request_timeout = std::to_string(config.request_timeout), turns;
    // The targets point into `config` and the local strings above, so writing through the table
    // changes them directly; they are valid only during this call.
    Text texts[] = {
        {"--listen", "KELVOR_SERVICE_LISTEN", &config.listen},
        {"--port", "KELVOR_SERVICE_PORT", &port},
        {"--data", "KELVOR_SERVICE_DATA", &data},
        {"--releases", "KELVOR_SERVICE_RELEASES", &releases},
        {"--public-url", "KELVOR_SERVICE_PUBLIC_URL", &config.public_url},
        {"--tls-cert", "KELVOR_SERVICE_TLS_CERT", &config.tls_cert},
        {"--tls-key", "KELVOR_SERVICE_TLS_KEY", &config.tls_key},
        {"--app", "KELVOR_SERVICE_APP", &config.app},
        {"--threads", "KELVOR_SERVICE_THREADS", &threads},
        {"--turns", "KELVOR_SERVICE_TURNS", &turns},
        {"--request-timeout", "KELVOR_SERVICE_REQUEST_TIMEOUT", &request_timeout},
        {"--database", "KELVOR_SERVICE_DATABASE", &config.database},
        {"--clock-file", "KELVOR_SERVICE_CLOCK_FILE", &clock_file},
    };
    for (const auto& text : texts) {
        // A variable that is set but empty counts as not set, and the earlier value stays.
        if (auto value = env(text.variable); value && !value->empty()) *text.target = *value;
    }
    // Outside the table because its flag takes no value. A variable with any other text turns it
    // off, and the flag can only turn it on.
    if (auto value = env("KELVOR_SERVICE_TRUST_PROXY")) config.trust_proxy = *value == "1" || *value == "true";

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // Returns before the checks below, so help is shown even when other settings are
            // invalid. An unknown option placed before it is still reported first.
            config.help = true;
            return config;
        }
        if (arg == "--trust-proxy") {
            config.trust_proxy = true;
            continue;
        }
        std::string name = arg, value;
        bool has_value = false;
        if (auto equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            has_value = true;
        }
        Text* found = nullptr;
        for (auto& text : texts) {
            if (name == text.flag) found = &text;
        }
        if (!found) return std::unexpected("unknown option " + arg + " (see --help)");
        if (!has_value) {
            if (i + 1 >= args.size()) return std::unexpected(name + " needs a value");
            // The next argument is taken whatever it looks like: in "--port --data", the port
            // becomes "--data" and fails as a number.
            value = args[++i];
        }
        *found->target = value;
    }

    auto port_number = parse_int(port, 0, 65535);
    if (!port_number) return std::unexpected("--port must be 0 to 65535");
    config.port = *port_number;
    auto thread_count = parse_int(threads, 1, 4096);
    if (!thread_count) return std::unexpected("--threads must be 1 to 4096");
    config.threads = *thread_count;
    if (!turns.empty()) {
        auto turn_count = parse_int(turns, 1, 4096);
        if (!turn_count) return std::unexpected("--turns must be 1 to 4096");
        config.turns = *turn_count;
    }
    auto request_seconds = parse_int(request_timeout, 1, 3600);
    if (!request_seconds) return std::unexpected("--request-timeout must be 1 to 3600");
    config.request_timeout = *request_seconds;
    config.data = data;
    config.releases = releases;
    config.clock_file = clock_file;
    if (!config.database.empty() && !config.database.starts_with("postgresql://") &&
        !config.database.starts_with("postgres://")) {
        return std::unexpected("--database must be a postgresql:// address");
    }
    // True when exactly one of the two is given; both or neither pass. This lets tls() look at the
    // certificate alone.
    if (config.tls_cert.empty() != config.tls_key.empty()) {
        return std::unexpected("--tls-cert and --tls-key go together");
    }
    if (!config.tls() && !is_loopback(config.listen)) {
        return std::unexpected("plain HTTP only on a loopback address: give --tls-cert and --tls-key, or listen on "
                               "127.0.0.1 behind a reverse proxy");
    }
    if (!is_channel_name(config.app)) return std::unexpected("--app must be lower-case letters, digits and -");
    while (!config.public_url.empty() && config.public_url.back() == '/') config.public_url.pop_back();
    if (!config.public_url.empty() && !config.public_url.starts_with("https://") &&
        !config.public_url.starts_with("http://")) {
        return std::unexpected("--public-url must start with https:// or http://");
    }
    return config;
}

}  // namespace kelvor::service
