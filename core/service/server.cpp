#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "turns.h"

namespace kelvor::service {
namespace {

using Clock = std::chrono::steady_clock;

// Set on the accepting thread while it runs a connection it has no room for: that connection is
// closed at once instead of served.
thread_local bool refuse_connection = false;

// Connections that wait for or read a request ("unfinished"), per client address. A connection joins
// its address's group once (`join`, `part`, under a lock); entering and leaving the unfinished state,
// twice per request, only sets the connection's own time stamp and the group's count, without a lock,
// so that no worker waits for another one (preempted, perhaps) on every request. Only when an address
// has too many unfinished connections does the lock come back: the longest-waiting one is closed.
class Unfinished {
public:
    struct Group;
    struct Entry {
        int fd = -1;
        std::string address;
        Group* group = nullptr;
        // Since when (steady clock) the connection is unfinished, never 0; 0 when it is not. Set by the
        // connection's thread; cleared by it, or by the thread that closes it for being the oldest.
        std::atomic<Clock::rep> since{0};
        Entry* previous = nullptr;  // the group's connections, changed under the lock
        Entry* next = nullptr;
    };
    struct Group {
        std::size_t connections = 0;
        std::atomic<std::size_t> unfinished{0};
        Entry* first = nullptr;
    };

    explicit Unfinished(std::size_t per_address) : per_address_(per_address) {}

    void join(Entry& entry) {
        std::lock_guard lock(mutex_);
        Group& group = by_address_[entry.address];
        ++group.connections;
        entry.group = &group;
        entry.previous = nullptr;
        entry.next = group.first;
        if (group.first) group.first->previous = &entry;
        group.first = &entry;
    }

    void part(Entry& entry) {
        leave(entry);
        std::lock_guard lock(mutex_);
        Group& group = *entry.group;
        (entry.previous ? entry.previous->next : group.first) = entry.next;
        if (entry.next) entry.next->previous = entry.previous;
        entry.group = nullptr;
        if (--group.connections == 0) by_address_.erase(entry.address);
    }

    void enter(Entry& entry) {
        if (entry.since.load() != 0) return;
        entry.since.store(std::max<Clock::rep>(1, Clock::now().time_since_epoch().count()));
        if (entry.group->unfinished.fetch_add(1) + 1 > per_address_) close_oldest(*entry.group);
    }

    void leave(Entry& entry) {
        if (entry.since.exchange(0) != 0) entry.group->unfinished.fetch_sub(1);
    }

private:
    // The longest-waiting ones of the group go until it is within the limit: their threads wake on the
    // shut sockets.
    void close_oldest(Group& group) {
        std::lock_guard lock(mutex_);
        while (group.unfinished.load() > per_address_) {
            Entry* oldest = nullptr;
            Clock::rep oldest_since = 0;
            for (Entry* entry = group.first; entry; entry = entry->next) {
                Clock::rep since = entry->since.load();
                if (since != 0 && (!oldest || since < oldest_since)) {
                    oldest = entry;
                    oldest_since = since;
                }
            }
            if (!oldest) break;
            if (oldest->since.compare_exchange_strong(oldest_since, 0)) {
                group.unfinished.fetch_sub(1);
                ::shutdown(oldest->fd, SHUT_RDWR);
            }
        }
    }

    std::size_t per_address_;
    std::mutex mutex_;
    std::unordered_map<std::string, Group> by_address_;  // a group's address stays put while it is in use
};

// Waits until `fd` is ready for `events`, at most `timeout`; false on timeout, error or hang-up
// without data. A thread that must wait gives its turn back meanwhile.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    if (::poll(&entry, 1, 0) > 0) return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
    OffTurn away;
    for (;;) {
        int rc = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(timeout.count(), 1 << 30)));
        if (rc > 0) return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
        if (rc == 0) return false;
        if (errno != EINTR) return false;
    }
}

std::chrono::milliseconds until(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                  : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ip.clear();
    port = 0;
    if (rc != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// One connection's byte stream (plain or TLS on a non-blocking socket). Reads end at the current
// request's deadline; the first write of an answer marks the request as read.
class GuardedStream final : public httplib::Stream {
public:
    GuardedStream(int fd, SSL* ssl, const ConnectionLimits& limits, Unfinished& unfinished, Unfinished::Entry& entry)
        : fd_(fd), ssl_(ssl), limits_(limits), unfinished_(unfinished), entry_(entry) {}

    void begin_request() {
        deadline_ = Clock::now() + std::chrono::seconds(limits_.request_seconds);
        reading_ = true;
    }

    bool is_readable() const override {
        if (buffered_ < filled_ || (ssl_ && SSL_pending(ssl_) > 0)) return true;
        if (!const_cast<GuardedStream*>(this)->flush()) return false;
        return wait_for(fd_, POLLIN, read_wait());
    }
    bool is_writable() const override { return wait_for(fd_, POLLOUT, std::chrono::seconds(limits_.write_seconds)); }

    // Small reads (cpp-httplib reads the request line and headers a byte at a time) are served from a
    // buffer filled by one receive; large ones go straight to the caller's memory.
    ssize_t read(char* ptr, size_t size) override {
        if (buffered_ < filled_) {
            size_t n = std::min(size, filled_ - buffered_);
            std::memcpy(ptr, buffer_ + buffered_, n);
            buffered_ += n;
            return static_cast<ssize_t>(n);
        }
        if (size >= sizeof buffer_) return receive(ptr, size);
        ssize_t got = receive(buffer_, sizeof buffer_);
        if (got <= 0) return got;
        filled_ = static_cast<size_t>(got);
        size_t n = std::min(size, filled_);
        std::memcpy(ptr, buffer_, n);
        buffered_ = n;
        return static_cast<ssize_t>(n);
    }

    // Waits at most `idle` for the next request on the connection; false when none came or the peer
    // left. On a plain connection the wait is the receive itself (the socket blocks, with `idle` as its
    // receive timeout, for this call only: every other call passes MSG_DONTWAIT), one system call
    // where a poll and a receive would be two.
    bool wait_for_request(std::chrono::seconds idle) {
        if (buffered_ < filled_ || (ssl_ && SSL_pending(ssl_) > 0)) return true;
        if (!flush()) return false;
        if (ssl_) return wait_for(fd_, POLLIN, idle);
        OffTurn away;
        for (;;) {
            ssize_t got = ::recv(fd_, buffer_, sizeof buffer_, 0);
            if (got > 0) {
                buffered_ = 0;
                filled_ = static_cast<size_t>(got);
                return true;
            }
            if (got < 0 && errno == EINTR) continue;
            return false;  // closed, timed out or failed
        }
    }

private:
    ssize_t receive(char* ptr, size_t size) {
        // Whatever the answer holds back goes first: the peer may wait for it (100 Continue) before
        // sending more.
        if (!flush()) return -1;
        for (;;) {
            if (Clock::now() >= deadline_) return -1;
            if (ssl_) {
                int got = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
                if (got > 0) return got;
                int error = SSL_get_error(ssl_, got);
                if (error == SSL_ERROR_ZERO_RETURN) return 0;
                short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
                if (!events || !wait_for(fd_, events, read_wait())) return -1;
                continue;
            }
            ssize_t got = ::recv(fd_, ptr, size, MSG_DONTWAIT);
            if (got >= 0) return got;
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for(fd_, POLLIN, read_wait())) return -1;
        }
    }

public:
    // Writes everything or fails. On plain connections a small piece (an answer's status line and
    // headers) is held back and leaves with the next piece (the body) in one system call, so that an
    // answer is one send and, on loopback or a fast network, one segment train rather than a lone
    // header segment the client must wake up for; `flush` sends what is held (after each answer, and
    // before waiting for the peer).
    ssize_t write(const char* ptr, size_t size) override {
        if (reading_) {
            reading_ = false;
            unfinished_.leave(entry_);
        }
        if (!ssl_) {
            if (size <= sizeof held_ - held_size_) {
                std::memcpy(held_ + held_size_, ptr, size);
                held_size_ += size;
                return static_cast<ssize_t>(size);
            }
            iovec pieces[2] = {{held_, held_size_}, {const_cast<char*>(ptr), size}};
            bool sent = held_size_ ? send_all(pieces, 2) : send_all(pieces + 1, 1);
            held_size_ = 0;
            return sent ? static_cast<ssize_t>(size) : -1;
        }
        if (!flush()) return -1;
        size_t done = 0;
        auto wait = std::chrono::seconds(limits_.write_seconds);
        while (done < size) {
            int put = SSL_write(ssl_, ptr + done, static_cast<int>(std::min<size_t>(size - done, 1 << 30)));
            if (put > 0) {
                done += static_cast<size_t>(put);
                continue;
            }
            int error = SSL_get_error(ssl_, put);
            short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
            if (!events || !wait_for(fd_, events, wait)) return -1;
        }
        return static_cast<ssize_t>(size);
    }

    bool flush() {
        if (held_size_ == 0) return true;
        iovec piece{held_, held_size_};
        held_size_ = 0;
        return send_all(&piece, 1);
    }

private:
    // Sends the pieces whole on the plain socket, waiting for room at most `write_seconds` each time.
    bool send_all(iovec* pieces, int count) {
        auto wait = std::chrono::seconds(limits_.write_seconds);
        while (count > 0) {
            msghdr message{};
            message.msg_iov = pieces;
            message.msg_iovlen = static_cast<size_t>(count);
            ssize_t put = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put < 0) {
                if (errno == EINTR) continue;
                if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for(fd_, POLLOUT, wait)) return false;
                continue;
            }
            auto sent = static_cast<size_t>(put);
            while (count > 0 && sent >= pieces->iov_len) {
                sent -= pieces->iov_len;
                ++pieces;
                --count;
            }
            if (count > 0) {
                pieces->iov_base = static_cast<char*>(pieces->iov_base) + sent;
                pieces->iov_len -= sent;
            }
        }
        return true;
    }

public:
    // Asked for on every request; a connection's addresses do not change, so the system is asked once.
    void get_remote_ip_and_port(std::string& ip, int& port) const override { addresses(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addresses(false, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    void addresses(bool peer, std::string& ip, int& port) const {
        Address& known = peer ? peer_ : local_;
        if (!known.asked) {
            address_of(fd_, peer, known.ip, known.port);
            known.asked = true;
        }
        ip = known.ip;
        port = known.port;
    }

    std::chrono::milliseconds read_wait() const {
        return std::min<std::chrono::milliseconds>(std::chrono::seconds(limits_.read_seconds), until(deadline_));
    }

    int fd_;
    SSL* ssl_;
    const ConnectionLimits& limits_;
    Unfinished& unfinished_;
    Unfinished::Entry& entry_;
    Clock::time_point deadline_ = Clock::now();
    bool reading_ = false;
    char buffer_[16 * 1024];
    size_t buffered_ = 0, filled_ = 0;  // read position and end of the bytes in buffer_
    char held_[4 * 1024];
    size_t held_size_ = 0;  // answer bytes not sent yet
    struct Address {
        bool asked = false;
        std::string ip;
        int port = 0;
    };
    mutable Address peer_, local_;
};

// Worker threads made on demand up to a maximum; connections beyond it wait in a queue of the same
// length; beyond that they are refused. Threads above the first few leave after a minute unused.
class GrowingPool final : public httplib::TaskQueue {
public:
    explicit GrowingPool(std::size_t max_threads) : max_threads_(max_threads) {}
    ~GrowingPool() override { shutdown(); }

    void enqueue(std::function<void()> job) override {
        std::unique_lock lock(mutex_);
        if (stopping_) return;
        bool taken = jobs_.size() < idle_;  // an idle thread is there for it
        if (!taken && threads_ < max_threads_) {
            ++threads_;
            std::thread([this] { work(); }).detach();
        } else if (!taken && jobs_.size() >= max_threads_) {
            lock.unlock();
            refuse_connection = true;
            job();
            refuse_connection = false;
            return;
        }
        jobs_.push_back(std::move(job));
        wake_.notify_one();
    }

    void shutdown() override {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
        gone_.wait(lock, [this] { return threads_ == 0; });
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!jobs_.empty()) {
                auto job = std::move(jobs_.front());
                jobs_.pop_front();
                lock.unlock();
                job();
                lock.lock();
                continue;
            }
            if (stopping_) break;
            ++idle_;
            bool woken = threads_ <= kKeptThreads
                             ? (wake_.wait(lock), true)
                             : wake_.wait_for(lock, std::chrono::minutes(1)) == std::cv_status::no_timeout;
            --idle_;
            if (!woken && jobs_.empty() && threads_ > kKeptThreads) break;
        }
        --threads_;
        gone_.notify_all();
    }

    static constexpr std::size_t kKeptThreads = 8;
    std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_, gone_;
    std::deque<std::function<void()>> jobs_;
    std::size_t threads_ = 0, idle_ = 0;
    bool stopping_ = false;
};

// What cpp-httplib leaves out: its listening socket takes 5 pending connections, far too few for a
// burst of clients; ours takes what the system allows.
class WideBacklog {
public:
    virtual ~WideBacklog() = default;
    virtual bool widen_backlog() = 0;
};

// Serves one accepted socket to its end: the TLS handshake when `ctx` is given, then requests while
// the peer keeps the connection and the server runs.
template <class Base>
class GuardedServer final : public Base, public WideBacklog {
public:
    bool widen_backlog() override {
        socket_t sock = this->svr_sock_;
        return sock != INVALID_SOCKET && ::listen(sock, SOMAXCONN) == 0;
    }

    template <class... Args>
    GuardedServer(const ConnectionLimits& limits, Args&&... args)
        : Base(std::forward<Args>(args)...),
          limits_(limits),
          unfinished_(limits.unfinished_per_address),
          turns_(limits.turns ? limits.turns : usable_processors()) {
        this->set_keep_alive_timeout(limits.idle_seconds);
        this->set_keep_alive_max_count(limits.keep_alive_max);
        this->set_read_timeout(limits.read_seconds, 0);
        this->set_write_timeout(limits.write_seconds, 0);
        std::size_t max = limits.max_connections;
        this->new_task_queue = [max] { return new GrowingPool(max); };
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        bool ok = !refuse_connection && serve(sock);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }

    SSL_CTX* context() {
        if constexpr (std::is_same_v<Base, httplib::SSLServer>) return this->ssl_context();
        return nullptr;
    }

    bool serve(int fd) {
        // With TLS, OpenSSL reads and writes the socket itself: it must never block. Plain, the socket
        // blocks only in the wait for the next request (GuardedStream), at most the idle time; every
        // other call is non-blocking by its own flag.
        SSL_CTX* ctx = context();
        int flags = ::fcntl(fd, F_GETFL);
        int wanted = ctx ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
        if (flags < 0 || (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0)) return false;
        timeval idle{limits_.idle_seconds, 0};
        if (!ctx && ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle) != 0) return false;
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Unfinished::Entry entry;
        entry.fd = fd;
        int port = 0;
        address_of(fd, true, entry.address, port);
        unfinished_.join(entry);
        unfinished_.enter(entry);

        // The work on a request (the handshake's too) is done under a turn, taken once its first bytes
        // are there and given back when its answer has been handed to the system; every wait for the
        // peer in between (wait_for) gives it back meanwhile.
        Turn turn(turns_);
        SSL* ssl = nullptr;
        if (ctx) {
            ssl = SSL_new(ctx);
            turn.take();
            if (!ssl || SSL_set_fd(ssl, fd) != 1 || !handshake(ssl, fd)) {
                turn.give_back();
                unfinished_.part(entry);
                SSL_free(ssl);
                return false;
            }
            turn.give_back();
        }
        GuardedStream stream(fd, ssl, limits_, unfinished_, entry);
        bool ok = true;
        for (std::size_t left = limits_.keep_alive_max; left > 0 && this->svr_sock_ != INVALID_SOCKET; --left) {
            unfinished_.enter(entry);
            if (!stream.wait_for_request(std::chrono::seconds(limits_.idle_seconds))) break;
            turn.take();
            stream.begin_request();
            bool closed = false;
            ok = this->process_request(stream, left == 1, closed, nullptr);
            if (!stream.flush()) ok = false;
            turn.give_back();
            if (!ok || closed) break;
        }
        unfinished_.part(entry);
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        return ok;
    }

    bool handshake(SSL* ssl, int fd) {
        auto deadline = Clock::now() + std::chrono::seconds(limits_.request_seconds);
        for (;;) {
            int rc = SSL_accept(ssl);
            if (rc == 1) return true;
            int error = SSL_get_error(ssl, rc);
            short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
            auto wait = std::min<std::chrono::milliseconds>(std::chrono::seconds(limits_.read_seconds), until(deadline));
            if (!events || !wait_for(fd, events, wait)) return false;
        }
    }

    ConnectionLimits limits_;
    Unfinished unfinished_;
    Turns turns_;
};

}  // namespace

int bind_server(httplib::Server& server, const std::string& host, int port) {
    bool bound = port == 0 ? (port = server.bind_to_any_port(host)) > 0 : server.bind_to_port(host, port);
    if (!bound) return -1;
    if (auto* wide = dynamic_cast<WideBacklog*>(&server); wide && !wide->widen_backlog()) return -1;
    return port;
}

std::unique_ptr<httplib::Server> make_plain_server(const ConnectionLimits& limits) {
    return std::make_unique<GuardedServer<httplib::Server>>(limits);
}

std::unique_ptr<httplib::Server> make_tls_server(const ConnectionLimits& limits,
                                                 const std::function<bool(SSL_CTX&)>& setup) {
    auto server = std::make_unique<GuardedServer<httplib::SSLServer>>(limits, setup);
    if (!server->is_valid()) return nullptr;
    return server;
}

}  // namespace kelvor::service
