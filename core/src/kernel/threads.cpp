#include "kernel/threads.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <condition_variable>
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
}  // namespace

void start_background_refresh(App& app) {
    app.refreshes_started.fetch_add(1);
    {
        std::lock_guard lock(refresh_mutex);
        ++refreshes_running;
    }
    App* handle = &app;
    spawn_detached([handle] {
        try {
            background_refresh(*handle);
        } catch (...) {
        }
        {
            std::lock_guard lock(refresh_mutex);
            --refreshes_running;
        }
        refresh_done.notify_all();
    });
}

void wait_for_refreshes() {
    std::unique_lock lock(refresh_mutex);
    refresh_done.wait(lock, [] { return refreshes_running == 0; });
}

}  // namespace kelvor
