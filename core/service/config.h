#pragma once
// The service's settings, from flags and environment variables (a flag wins over its variable).
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::service {

struct Config {
    std::string listen = "127.0.0.1";
    int port = 8443;
    std::filesystem::path data = "data";
    std::filesystem::path releases = "releases";
    std::string public_url;  // the service's address as clients reach it; derived from listen and port when empty
    std::string tls_cert;    // PEM certificate chain; with tls_key the service speaks HTTPS itself
    std::string tls_key;
    std::string app = "kelvor";
    bool trust_proxy = false;  // client address from the last X-Forwarded-For entry (behind a reverse proxy)
    int threads = 512;           // connections served at once, each on its own thread
    int turns = 0;               // requests worked on at once; 0: as many as the processors it may use
    int request_timeout = 30;    // seconds for a whole request: TLS handshake, request line, headers, body
    std::string database;        // a PostgreSQL connection string; empty: SQLite in the data folder
    std::filesystem::path clock_file;  // for tests: the service's time, read from this file
    bool help = false;

    bool tls() const { return !tls_cert.empty(); }
};

// nullopt for a variable that is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;

std::expected<Config, std::string> parse_config(const std::vector<std::string>& args, const Environment& env);

// True for 127.0.0.0/8, ::1 and "localhost".
bool is_loopback(const std::string& address);

extern const char* const kUsage;

}  // namespace kelvor::service
