#include "wiring/loops.h"

#include "kernel/threads.h"
#include "notify/alerts.h"
#include "calendar/feed.h"

namespace kelvor {

void start_background_loops(App& app) {
    App* handle = &app;
    // The household tick: household sync comes first here, then the calendar feed's unforced upload.
    start_loop_thread(app, HOUSEHOLD_LOOP, [](App& target) { calendar_tick(target); });
    spawn_detached([handle] { alert_loop(*handle); });
}

}  // namespace kelvor
