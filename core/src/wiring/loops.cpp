#include "wiring/loops.h"

#include "kernel/threads.h"
#include "notify/alerts.h"

namespace kelvor {

void start_background_loops(App& app) {
    App* handle = &app;
    spawn_detached([handle] { alert_loop(*handle); });
}

}  // namespace kelvor
