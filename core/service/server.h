#pragma once
// The HTTP(S) server under the routes: cpp-httplib's routing and request parsing, with our own handling
// of each connection so that slow or idle peers cannot hold the service.
//
// - A whole request (TLS handshake, request line, headers and body) must arrive within
//   `request_seconds` of its first byte being awaited; a peer that trickles is cut off then, however
//   often it sends a byte.
// - A connection that waits for or reads a request is "unfinished". One client address may have at
//   most `unfinished_per_address` of them: one more, and that address's longest-waiting one is closed.
//   Requests that arrive whole (every normal client, a reverse proxy that buffers) are unfinished for
//   microseconds and never reach the limit.
// - Each open connection has a worker thread; threads are made on demand up to `max_connections`
//   (then connections wait for one, up to as many again; beyond that they are closed at once).
// - A request's work runs under one of `turns` turns on the processors (turns.h), taken once its first
//   bytes have arrived, given back whenever the thread must wait for the peer and once its answer is
//   written: only that many threads compete for the processors, and requests are served in order.
#include <httplib.h>
#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <string>

namespace kelvor::service {

struct ConnectionLimits {
    int request_seconds = 30;   // a whole request, from the first byte awaited to the last of its body
    int idle_seconds = 2;       // waiting for a request on an open connection
    int read_seconds = 10;      // any single wait for request bytes
    int write_seconds = 30;     // any single wait to write answer bytes
    std::size_t keep_alive_max = 1000;
    std::size_t unfinished_per_address = 256;
    std::size_t max_connections = 512;
    std::size_t turns = 0;  // requests worked on at once; 0: as many as the processors the service may use
};

// Plain HTTP.
std::unique_ptr<httplib::Server> make_plain_server(const ConnectionLimits& limits);

// HTTPS; `setup` prepares the context (certificate, key, protocol versions) and returns false on failure.
std::unique_ptr<httplib::Server> make_tls_server(const ConnectionLimits& limits,
                                                 const std::function<bool(SSL_CTX&)>& setup);

// Binds `server` to `host` and `port` (0: the system chooses) with a listening queue as long as the
// system allows; the port, or -1.
int bind_server(httplib::Server& server, const std::string& host, int port);

}  // namespace kelvor::service
