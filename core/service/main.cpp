// kelvor-service: the vendor web service. Settings in config.h; routes in routes.cpp.
#include <httplib.h>
#include <malloc.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <thread>

#include "config.h"
#include "routes.h"
#include "server.h"

using namespace kelvor::service;

namespace {

// TLS 1.2 at least, the whole certificate chain, and a key that matches it.
std::unique_ptr<httplib::Server> make_tls_server(const Config& config, const ConnectionLimits& limits,
                                                 std::string& error) {
    // The callback reports its reason through `error`, which the caller prints when no server
    // comes back.
    auto server = kelvor::service::make_tls_server(limits, [&](SSL_CTX& ctx) {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
        // Reads the server's certificate first and then the intermediate ones from the same PEM
        // file, so clients can build the path to a root they know.
        if (SSL_CTX_use_certificate_chain_file(&ctx, config.tls_cert.c_str()) != 1) {
            error = "cannot read the certificate " + config.tls_cert;
            return false;
        }
        if (SSL_CTX_use_PrivateKey_file(&ctx, config.tls_key.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(&ctx) != 1) {
            error = "cannot use the key " + config.tls_key + " with that certificate";
            return false;
        }
        return true;
    });
    // Covers a failure outside the callback, which would otherwise leave the message empty.
    if (!server && error.empty()) error = "cannot set up TLS";
    return server;
}

}  // namespace

// Exits with 2 for bad settings, 1 when something needed for serving cannot be set up, and 0 after
// help or a normal stop. The order matters: signals are blocked before any thread starts, expired
// feeds go before the port is opened, and routes are installed before requests are accepted.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto config = parse_config(args, [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    if (!config) {
        std::fprintf(stderr, "kelvor-service: %s\n", config.error().c_str());
        return 2;
    }
    if (config->help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    // Stop signals (and SIGHUP, "check the feeds' expiry now") are taken by one thread with sigwait;
    // every other thread (they start later and inherit this mask) leaves them alone. A peer that hangs
    // up never kills the process.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    // sigwait needs these signals blocked; otherwise their default action would end the process
    // before the waiting thread saw them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // Memory freed by one request is soon needed by the next: keep it rather than hand it back to the
    // system and fault it in again.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    // Blocks below 4 MiB come from the heap, which keeps them after a free, instead of from a
    // mapping of their own that is returned to the system each time.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);

    auto storage = config->database.empty() ? open_sqlite_storage(config->data)
                                            : open_postgresql_storage(config->database);
    if (!storage) {
        std::fprintf(stderr, "kelvor-service: %s\n", storage.error().c_str());
        return 1;
    }
    std::error_code ignored;
    // The error_code form does not throw; a folder that cannot be examined counts as missing,
    // which is only a warning.
    if (!std::filesystem::is_directory(config->releases, ignored)) {
        std::fprintf(stderr, "kelvor-service: releases folder %s missing: no update will be offered\n",
                     config->releases.string().c_str());
    }

    std::string error;
    ConnectionLimits limits;
    limits.max_connections = static_cast<std::size_t>(config->threads);
    limits.request_seconds = config->request_timeout;
    limits.turns = static_cast<std::size_t>(config->turns);
    std::unique_ptr<httplib::Server> server =
        config->tls() ? make_tls_server(*config, limits, error) : make_plain_server(limits);
    if (!server) {
        std::fprintf(stderr, "kelvor-service: %s\n", error.c_str());
        return 1;
    }

    // The public address stays empty here because it may depend on the port, known only after
    // binding.
    Service service{*config, "", std::move(*storage), ReleaseFolder(config->releases), ServiceClock(config->clock_file)};
    // Declared after `service` and so destroyed before it: the destructor joins the expiry thread
    // while the storage and clock it refers to still exist.
    FeedExpiry expiry(
        *service.storage, service.clock,
        [&service](std::int64_t count) {
            forget_expired_feeds(service);
            log_line("expired " + std::to_string(count) + (count == 1 ? " feed" : " feeds") +
                    " (no upload for six months)");
        },
        [](const std::string& error) { log_line("expiry failed: " + error); });
    expiry.run_once();
    int port = config->port;
    // `port` now holds the port really bound, which differs from the setting when that is 0. The
    // failure message below prints the setting because a negative result has replaced `port`.
    port = bind_server(*server, config->listen, port);
    if (port < 0) {
        std::fprintf(stderr, "kelvor-service: cannot listen on %s port %d\n", config->listen.c_str(), config->port);
        return 1;
    }
    // An IPv6 address needs brackets in a URL to keep its colons apart from the port: "::1" with
    // port 8443 gives "[::1]:8443".
    std::string host = config->listen.find(':') != std::string::npos ? "[" + config->listen + "]" : config->listen;
    std::string origin = std::string(config->tls() ? "https" : "http") + "://" + host + ":" + std::to_string(port);
    service.public_url = config->public_url.empty() ? origin : config->public_url;
    // A wildcard address is fine for listening, but a client cannot use it as a destination in a
    // link.
    if (config->public_url.empty() && (config->listen == "0.0.0.0" || config->listen == "::")) {
        std::fprintf(stderr, "kelvor-service: listening on every address without --public-url: download and "
                             "agenda links will name %s\n", origin.c_str());
    }
    install_routes(*server, service);

    expiry.start();
    // SIGHUP asks for an expiry pass and waits again; SIGTERM or SIGINT leaves the loop and stops
    // the server, which lets listen_after_bind return in main.
    std::thread stopper([&server, &expiry, stop_signals] {
        int received = 0;
        while (sigwait(&stop_signals, &received) == 0 && received == SIGHUP) expiry.check_now();
        std::fprintf(stderr, "kelvor-service: stopping (%s)\n", received == SIGTERM ? "SIGTERM" : "SIGINT");
        server->stop();
    });
    // Destroying a std::thread that is still joinable ends the process, and this one may still sit
    // in sigwait if listening ends without a signal.
    stopper.detach();

    std::fprintf(stderr, "kelvor-service: listening on %s (public address %s)\n", origin.c_str(),
                 service.public_url.c_str());
    std::fflush(stderr);
    server->listen_after_bind();
    std::fprintf(stderr, "kelvor-service: stopped\n");
    return 0;
}
