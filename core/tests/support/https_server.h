#pragma once
// Loopback HTTPS test servers with a throwaway certificate authority made at test time.
//
//   const auto& ca = kelvor::testing::test_ca();     // made once per test process (openssl)
//   kelvor::testing::HttpsTestServer server;          // TLS with ca.server_cert, on 127.0.0.1:<free port>
//   server.routes().Get("/x", [](const httplib::Request&, httplib::Response& res) { ... });
//   server.start();
//   server.url("/x")                                   // "https://127.0.0.1:<port>/x"
//
// The core's client trusts the CA once the test calls kelvor::http_trust_extra_ca_for_tests(ca.ca_cert)
// (or runs with KELVOR_TEST_CA_FILE set to it).
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/temp_dir.h"

#ifndef KELVOR_TEST_SUPPORT_DIR
#error "KELVOR_TEST_SUPPORT_DIR must name core/tests/support"
#endif

namespace kelvor::testing {

struct TestCa {
    std::filesystem::path folder;
    std::string ca_cert;        // PEM of the test CA
    std::string server_cert;    // signed by the CA for 127.0.0.1, ::1 and localhost
    std::string server_key;
    std::string stranger_cert;  // self-signed: trusted by nobody
    std::string stranger_key;
};

// Makes the CA and the certificates the first time it is called; they live until the process ends.
inline const TestCa& test_ca() {
    static const TestCa made = [] {
        static TempDir folder;  // removed at exit
        std::string command = "bash '" KELVOR_TEST_SUPPORT_DIR "/make-test-ca.sh' '" + folder.path().string() + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("could not make the test CA");
        TestCa ca;
        ca.folder = folder.path();
        ca.ca_cert = (folder / "ca.pem").string();
        ca.server_cert = (folder / "server.pem").string();
        ca.server_key = (folder / "server.key").string();
        ca.stranger_cert = (folder / "stranger.pem").string();
        ca.stranger_key = (folder / "stranger.key").string();
        return ca;
    }();
    return made;
}

enum class Scheme { https, http, https_stranger };

// One server on 127.0.0.1 with a port the system chose, answering on its own thread until destroyed.
class HttpsTestServer {
public:
    explicit HttpsTestServer(Scheme scheme = Scheme::https) : scheme_(scheme) {
        const TestCa& ca = test_ca();
        switch (scheme) {
            case Scheme::https:
                server_ = std::make_unique<httplib::SSLServer>(ca.server_cert.c_str(), ca.server_key.c_str());
                break;
            case Scheme::https_stranger:
                server_ = std::make_unique<httplib::SSLServer>(ca.stranger_cert.c_str(), ca.stranger_key.c_str());
                break;
            case Scheme::http:
                server_ = std::make_unique<httplib::Server>();
                break;
        }
        if (!server_->is_valid()) throw std::runtime_error("test server could not load its certificate");
        // Idle keep-alive connections hold a worker until they time out, and stopping waits for them.
        server_->set_keep_alive_timeout(1);
        server_->set_tcp_nodelay(true);
    }
    ~HttpsTestServer() { stop(); }
    HttpsTestServer(const HttpsTestServer&) = delete;

    httplib::Server& routes() { return *server_; }

    // Binds a free port (the socket listens from here on) and serves on a thread.
    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("test server could not bind");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // A stop() before the accept loop runs would be lost: wait for it.
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void stop() {
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }

    int port() const { return port_; }
    std::string origin() const {
        return std::string(scheme_ == Scheme::http ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
    }
    std::string url(const std::string& path) const { return origin() + path; }

private:
    Scheme scheme_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace kelvor::testing
