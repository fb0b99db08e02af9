#pragma once
// Desktop notifications through libnotify. libnotify is used from one thread only: deliveries are
// queued to a worker of their own, so that a notification service that is slow or absent never holds
// up the caller (the GTK main thread included).
#include <memory>
#include <string>

#include "platform/ports.h"

namespace kelvor::gtk {

class LibnotifyNotifier final : public NotifierPort {
public:
    // app_name: the name libnotify announces; desktop_entry: the application's desktop file id without
    // ".desktop" (it gives the notification its icon and owner in the notification centre).
    LibnotifyNotifier(std::string app_name, std::string desktop_entry);
    ~LibnotifyNotifier() override;

    // Queues the notification and returns at once; a refusal by the notification service is written to
    // standard error by the worker.
    std::expected<void, std::string> deliver(const std::string& title, const std::string& body) override;

    struct Queue;

private:
    std::shared_ptr<Queue> queue_;
};

}  // namespace kelvor::gtk
