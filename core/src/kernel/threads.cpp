#include "kernel/threads.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <condition_variable>
#include <algorithm>
#include <map>
#include <mutex>


namespace kelvor {
namespace {
struct ThreadSleeper final : Sleeper {
    void sleep_for(Millis duration) override { std::this_thread::sleep_for(duration); }
};
}  // namespace

Sleeper& real_sleeper() {
    static ThreadSleeper* sleeper = new ThreadSleeper();
    return *sleeper;
}

void run_loop(Sleeper& sleeper, LoopTiming timing, const std::function<void()>& cycle,
              const std::function<bool()>& keep_going) {
    sleeper.sleep_for(timing.first_delay);
    while (keep_going()) {
        try {
            cycle();
        } catch (...) {
            // A failed cycle is followed by the next one after the period.
        }
        sleeper.sleep_for(timing.period);
    }
}

void spawn_detached(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "Kelvor : impossible de créer un fil d'exécution : %s\n", error.what());
        std::fflush(stderr);
        std::_Exit(1);
    }
}

void start_loop_thread(App& app, LoopTiming timing, std::function<void(App&)> cycle) {
    App* handle = &app;
    spawn_detached([handle, timing, cycle = std::move(cycle)] {
        run_loop(real_sleeper(), timing, [&] { cycle(*handle); });
    });
}

void background_refresh(App& app) { run_refresh_steps(app); }

namespace {
std::mutex refresh_mutex;
std::condition_variable refresh_done;
int refreshes_running = 0;

using RefreshClock = std::chrono::steady_clock;

// Refresh requests are coalesced per application. A request is covered by any refresh that begins after
// it, so while one is pending further requests join it, and while one runs the next request makes the
// same thread run once more when it ends. A pending refresh also lets a burst of changes settle (it
// begins once no request came for REFRESH_SETTLE, and never later than REFRESH_AT_MOST after the first),
// so that commands arriving back to back do not each wait behind a pass. Every change is still followed
// by a whole refresh that begins after it.
constexpr auto REFRESH_SETTLE = std::chrono::milliseconds(30);
constexpr auto REFRESH_AT_MOST = std::chrono::milliseconds(300);

struct RefreshState {
    bool running = false;  // a refresh thread is alive for this application
    bool pending = false;  // a request not yet covered by a refresh that has begun
    RefreshClock::time_point first_request;
    RefreshClock::time_point last_request;
};
std::map<const App*, RefreshState>& refresh_states() {
    static auto* states = new std::map<const App*, RefreshState>();
    return *states;
}
}  // namespace

void start_background_refresh(App& app) {
    app.refreshes_started.fetch_add(1);
    {
        std::lock_guard lock(refresh_mutex);
        RefreshState& state = refresh_states()[&app];
        const auto now = RefreshClock::now();
        state.last_request = now;
        if (!state.pending) {
            state.pending = true;
            state.first_request = now;
        }
        if (state.running) return;
        state.running = true;
        ++refreshes_running;
    }
    App* handle = &app;
    spawn_detached([handle] {
        std::condition_variable settle;
        std::unique_lock lock(refresh_mutex);
        while (true) {
            RefreshState& state = refresh_states()[handle];
            if (!state.pending) {
                state.running = false;
                --refreshes_running;
                break;
            }
            const auto begin_at = std::min(state.last_request + REFRESH_SETTLE, state.first_request + REFRESH_AT_MOST);
            if (RefreshClock::now() < begin_at) {
                settle.wait_until(lock, begin_at);
                continue;
            }
            state.pending = false;
            lock.unlock();
            try {
                background_refresh(*handle);
            } catch (...) {
            }
            lock.lock();
        }
        // Told under the lock: once a waiter sees no refresh running, this thread touches nothing shared.
        refresh_done.notify_all();
    });
}

void wait_for_refreshes() {
    std::unique_lock lock(refresh_mutex);
    refresh_done.wait(lock, [] { return refreshes_running == 0; });
}

}  // namespace kelvor
