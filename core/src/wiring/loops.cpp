#include "wiring/loops.h"

#include "kernel/threads.h"
#include "notify/alerts.h"
#include "update/check.h"

namespace kelvor {

void start_background_loops(App& app) {
    start_loop_thread(app, UPDATE_LOOP, update_check_tick);
    App* handle = &app;
    spawn_detached([handle] { alert_loop(*handle); });
}

}  // namespace kelvor
