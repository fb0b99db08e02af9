#pragma once
// The named commands the interface calls. Each command is described once: how it runs, how it takes
// its arguments, the database work it does under the lock, and the side effects that follow the unlock.
// The dispatcher applies the same discipline to all of them: arguments first (nothing runs on a bad
// one), one lock for the database work, unlock, then side effects, then exactly one answer.
#include <cstdint>
#include <expected>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/app_state.h"
#include "lib/json.h"

namespace kelvor {

using Reply = std::expected<Json, std::string>;
using Responder = std::function<void(Reply)>;

// A missing or ill-typed argument; its text names the key and the command.
struct ArgumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Typed access to a request's arguments, by key.
class Args {
public:
    Args(const std::string& command, const Json& args) : command_(command), args_(args) {}
    // A JSON integer that fits a signed 64-bit integer.
    int64_t integer(const char* key) const;
    // A JSON string.
    std::string text(const char* key) const;
    // The value as sent (missing key refused); for records read by the store.
    const Json& value(const char* key) const;
    // Throws the argument error for key with the given reason.
    [[noreturn]] void fail(const char* key, const std::string& reason) const;
    const std::string& command() const { return command_; }

private:
    const std::string& command_;
    const Json& args_;
};

enum class Runs { Call, Task, TaskPool };

// What a command does once its arguments are taken.
struct Plan {
    // Database work under one hold of the lock; empty when the command does not use the database.
    std::function<Reply(sqlite3*)> db_work;
    // Side effects after the unlock (events, files, opener, network); receives the database work's value
    // (null when there is none) and gives the final answer.
    std::function<Reply(App&, Json)> after;
    // Start the background refresh once everything succeeded.
    bool refresh = false;
};

struct CommandSpec {
    std::string name;
    Runs runs = Runs::Call;
    // Takes the arguments (throws ArgumentError) and returns the plan.
    std::function<Plan(App&, const Args&)> plan;
};

using CommandTable = std::vector<CommandSpec>;

// Runs a plan: lock, database work, unlock, after, refresh. Never throws.
Reply execute_plan(App& app, const Plan& plan);

// Runs one command on the calling thread: arguments, plan, answer. Never throws.
Reply run_command(App& app, const CommandSpec& spec, const Json& args);

// The texts of the shell's own errors.
std::string unknown_command_text(const std::string& name);

}  // namespace kelvor
