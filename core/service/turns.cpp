#include "turns.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace kelvor::service {
namespace {

thread_local Turn* current_turn = nullptr;

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

Turns::Turns(std::size_t count) : count_(std::max<std::size_t>(count, 1)), free_(count_) {}

void Turns::take() {
    Waiter me;
    {
        std::lock_guard lock(mutex_);
        if (free_ > 0) {
            --free_;
            return;
        }
        (last_ ? last_->next : first_) = &me;
        last_ = &me;
        ++waiting_;
    }
    // Only this thread's own waiter is woken: one thread per turn given back, never a herd.
    while (me.granted.load(std::memory_order_acquire) == 0) futex_wait(me.granted, 0);
}

void Turns::give_back() {
    Waiter* next = nullptr;
    {
        std::lock_guard lock(mutex_);
        next = first_;
        if (!next) {
            ++free_;
            return;
        }
        first_ = next->next;
        if (!first_) last_ = nullptr;
        --waiting_;
    }
    // Once `granted` is set the waiter may return and its frame be reused; the wake then finds at most a
    // stranger on that address, and every futex waiter checks its own condition again when woken.
    next->granted.store(1, std::memory_order_release);
    futex_wake(next->granted);
}

std::size_t Turns::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

Turn::Turn(Turns& turns) : turns_(turns), outer_(current_turn) { current_turn = this; }

Turn::~Turn() {
    give_back();
    current_turn = outer_;
}

void Turn::take() {
    if (held_) return;
    turns_.take();
    held_ = true;
}

void Turn::give_back() {
    if (!held_) return;
    held_ = false;
    turns_.give_back();
}

OffTurn::OffTurn() {
    if (current_turn && current_turn->held()) {
        turn_ = current_turn;
        turn_->give_back();
    }
}

OffTurn::~OffTurn() {
    if (turn_) turn_->take();
}

std::size_t usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
}

}  // namespace kelvor::service
