#include "kernel/threads.h"

#include "notify/alerts.h"

namespace kelvor {

void run_refresh_steps(App& app) {
    (void)alert_pass(app);
}

}  // namespace kelvor
