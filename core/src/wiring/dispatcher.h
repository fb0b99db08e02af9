#pragma once
// Carries requests from the interface to the commands: calls run one after another on the command
// thread, tasks on a small pool (their blocking work on a second pool), and every request gets exactly
// one answer.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/commands.h"

namespace kelvor {

class WorkerPool {
public:
    explicit WorkerPool(size_t threads);
    WorkerPool(const WorkerPool&) = delete;
    // Finishes the queued jobs, then stops the workers.
    ~WorkerPool();
    void post(std::function<void()> job);
    // Returns once no job is queued or running.
    void wait_idle();

private:
    void work();
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> jobs_;
    size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Runs a known command (a call on this thread, a task on a pool) and returns true; returns false without
// answering for a name that is not a command.
bool dispatch_command(App& app, const std::string& name, const Json& args, Responder respond, WorkerPool& tasks,
                      WorkerPool& blocking);

class CommandBridge {
public:
    explicit CommandBridge(App& app);
    CommandBridge(const CommandBridge&) = delete;
    // Queues one request; respond is called exactly once, from a worker thread.
    void submit(std::string name, Json args, Responder respond);
    // Returns once every submitted request has been answered.
    void wait_idle();

private:
    App& app_;
    WorkerPool calls_;
    WorkerPool tasks_;
    WorkerPool blocking_;
};

}  // namespace kelvor
