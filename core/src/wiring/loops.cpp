#include "wiring/loops.h"

#include "kernel/threads.h"
#include "notify/alerts.h"
#include "household/household.h"

namespace kelvor {

void start_background_loops(App& app) {
    start_loop_thread(app, HOUSEHOLD_LOOP, [](App& a) {
        household_tick(a);
        // the calendar's unforced upload follows
    });
    App* handle = &app;
    spawn_detached([handle] { alert_loop(*handle); });
}

}  // namespace kelvor
