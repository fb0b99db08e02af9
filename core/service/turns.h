#pragma once
// Turns on the processors. Each connection has a thread of its own (server.cpp); with 64 busy
// connections that would be 64 runnable threads on a few processors, which the scheduler slices and
// preempts in the middle of a request, so that a few requests wait several rounds while later ones are
// answered. Instead a thread does a request's work only while it holds one of a fixed number of turns
// (by default as many as the processors the service may run on), handed out in the order they were
// asked for: a request runs to its end without sharing its processor, and the others wait in line, as
// the connections of an event loop do.
//
// A turn is never held during a wait that a thread without a turn may make long: for the network (the
// peer, a database server) or for a lock held across such a wait. `OffTurn` gives the calling thread's
// turn back for the length of such a wait and takes one again after it. Locks taken under a turn are
// short critical sections of threads that are running (or of the service's own untimed threads: the
// expiry, the checkpoints), never held across a network wait.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kelvor::service {

class Turns {
public:
    explicit Turns(std::size_t count);  // at least one
    Turns(const Turns&) = delete;
    Turns& operator=(const Turns&) = delete;

    // Waits for a turn; waiting threads get theirs in the order they came.
    void take();
    void give_back();

    std::size_t count() const { return count_; }
    std::size_t waiting() const;  // threads waiting in take() now

private:
    struct Waiter {
        std::atomic<std::uint32_t> granted{0};  // a futex word: 1 once the turn is this thread's
        Waiter* next = nullptr;
    };

    const std::size_t count_;
    mutable std::mutex mutex_;
    std::size_t free_;  // stays 0 while anyone waits: a turn given back goes straight to the first waiter
    Waiter* first_ = nullptr;
    Waiter* last_ = nullptr;
    std::size_t waiting_ = 0;
};

// The calling thread's hold on a turn, for the thread's lifetime in one place (a connection): the
// innermost `Turn` of a thread is the one `OffTurn` gives back. Gives its turn back when it goes.
class Turn {
public:
    explicit Turn(Turns& turns);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    void take();
    void give_back();
    bool held() const { return held_; }

private:
    Turns& turns_;
    bool held_ = false;
    Turn* outer_;
};

// For the length of a wait: the calling thread's turn, if it holds one, is given back, then taken again.
class OffTurn {
public:
    OffTurn();
    ~OffTurn();
    OffTurn(const OffTurn&) = delete;
    OffTurn& operator=(const OffTurn&) = delete;

private:
    Turn* turn_ = nullptr;
};

// How many processors this process may run on (its affinity), at least one.
std::size_t usable_processors();

}  // namespace kelvor::service
