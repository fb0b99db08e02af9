/*
 * Queues requests and runs each on a worker thread, using the same pool class three times. A
 * submitted request first goes through the single call thread, which looks up its name and either
 * runs it there or hands it to one of two task pools. The responder travels with the job and is
 * called where the command finishes.
 */
#include "wiring/dispatcher.h"

#include "wiring/command_table.h"
#include "kernel/threads.h"

namespace kelvor {

WorkerPool::WorkerPool(size_t threads) {
    // Workers start at once and use the mutex, conditions and queue, so workers_ must stay the
    // last member declared.
    for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a worker about to wait cannot miss the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void WorkerPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkerPool::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

void WorkerPool::work() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
            // Reached only when stopping with an empty queue, so jobs still queued are run first.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // Counted under the same lock as the removal; otherwise wait_idle could see an empty
            // queue and no running job while this one is about to start.
            ++running_;
        }
        try {
            // An exception leaving the thread would end the process, and running_ would never drop
            // again.
            job();
        } catch (...) {
        }
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        idle_.notify_all();
    }
}

namespace {
void answer_once(const Responder& respond, Reply reply) {
    try {
        respond(std::move(reply));
    } catch (...) {
    }
}
}  // namespace

bool dispatch_command(App& app, const std::string& name, const Json& args, Responder respond, WorkerPool& tasks,
                      WorkerPool& blocking) {
    const CommandSpec* spec = find_command(name);
    if (!spec) return false;
    if (spec->runs == Runs::Call) {
        answer_once(respond, run_command(app, *spec, args));
        return true;
    }
    // Runs::TaskPool selects the blocking pool; the remaining kinds use tasks.
    WorkerPool& pool = spec->runs == Runs::TaskPool ? blocking : tasks;
    pool.post([&app, spec, args, respond = std::move(respond)] { answer_once(respond, run_command(app, *spec, args)); });
    return true;
}

CommandBridge::CommandBridge(App& app) : app_(app), calls_(1), tasks_(4), blocking_(4) {}

void CommandBridge::submit(std::string name, Json args, Responder respond) {
    calls_.post([this, name = std::move(name), args = std::move(args), respond = std::move(respond)]() mutable {
        // respond is passed as a copy because it is still needed here when the name is unknown.
        if (!dispatch_command(app_, name, args, respond, tasks_, blocking_)) {
            answer_once(respond, std::unexpected(unknown_command_text(name)));
        }
    });
}

void CommandBridge::wait_idle() {
    // Calls may queue tasks; tasks never queue calls.
    calls_.wait_idle();
    tasks_.wait_idle();
    blocking_.wait_idle();
}

}  // namespace kelvor
