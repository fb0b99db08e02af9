#pragma once
// Background threads: the periodic loops started at the end of start-up and the one-shot refresh
// started after data changes.
#include <chrono>
#include <functional>

#include "kernel/app_state.h"

namespace kelvor {

using Millis = std::chrono::milliseconds;

struct LoopTiming {
    Millis first_delay;
    Millis period;
};

inline constexpr LoopTiming UPDATE_LOOP{Millis(3'000), Millis(60'000)};
inline constexpr LoopTiming HOUSEHOLD_LOOP{Millis(8'000), Millis(60'000)};
inline constexpr LoopTiming ALERT_LOOP{Millis(3'000), Millis(300'000)};

struct Sleeper {
    virtual ~Sleeper() = default;
    virtual void sleep_for(Millis duration) = 0;
};
Sleeper& real_sleeper();

// Sleeps the first delay, then runs a cycle and sleeps the period, for as long as keep_going answers
// true (forever for the real loops). An exception in one cycle does not end the loop.
void run_loop(Sleeper& sleeper, LoopTiming timing, const std::function<void()>& cycle,
              const std::function<bool()>& keep_going = [] { return true; });

// Starts a detached thread running run_loop with the real sleeper. A thread that cannot be created ends
// the process with a message on standard error.
void start_loop_thread(App& app, LoopTiming timing, std::function<void(App&)> cycle);

// Runs work on a new detached thread (same failure rule).
void spawn_detached(std::function<void()> work);

// The refresh after a change of data: an alert pass, then a household tick.
void background_refresh(App& app);

// The steps of that refresh, in order; the wiring defines them, since only it knows every feature.
void run_refresh_steps(App& app);

// Asks for background_refresh on a thread of its own. Requests are coalesced: one that arrives while
// a refresh is pending joins it, one that arrives while a refresh runs is served by one more run of the
// same thread; a pending refresh begins once requests have settled for a moment (tens of milliseconds).
void start_background_refresh(App& app);

// Returns once no refresh thread is running (the headless driver waits for them before it exits).
void wait_for_refreshes();

}  // namespace kelvor
