#include "wiring/loops.h"

#include "kernel/threads.h"
#include "notify/alerts.h"
#include "update/check.h"
#include "calendar/feed.h"
#include "household/household.h"

namespace kelvor {

void start_background_loops(App& app) {
    start_loop_thread(app, UPDATE_LOOP, update_check_tick);
    // The household tick: the household sync, then the calendar feed's unforced upload.
    start_loop_thread(app, HOUSEHOLD_LOOP, [](App& a) {
        household_tick(a);
        calendar_tick(a);
    });
    App* handle = &app;
    spawn_detached([handle] { alert_loop(*handle); });
}

}  // namespace kelvor
