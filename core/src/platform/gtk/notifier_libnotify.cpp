#include "platform/gtk/notifier_libnotify.h"

#include <libnotify/notify.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "kernel/threads.h"

namespace kelvor::gtk {

struct LibnotifyNotifier::Queue {
    std::string app_name;
    std::string desktop_entry;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<std::string, std::string>> pending;
    bool worker_started = false;
};

namespace {

void report_refusal(const std::string& reason) {
    std::string line = fmt::format("Kelvor : notification refusée par le système : {}\n", reason);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void show(const LibnotifyNotifier::Queue& queue, const std::string& title, const std::string& body) {
    // Many notification servers read the body as markup: "&" or "<" in a deadline's title would show
    // wrongly or make the text vanish, so the body goes out escaped (the summary is plain text).
    gchar* escaped_body = g_markup_escape_text(body.c_str(), -1);
    NotifyNotification* notification =
        notify_notification_new(title.c_str(), escaped_body, queue.desktop_entry.c_str());
    g_free(escaped_body);
    notify_notification_set_hint(notification, "desktop-entry", g_variant_new_string(queue.desktop_entry.c_str()));
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
        report_refusal(error ? error->message : "échec inconnu");
    }
    g_clear_error(&error);
    g_object_unref(notification);
}

// The only thread that calls into libnotify.
void run_worker(std::shared_ptr<LibnotifyNotifier::Queue> queue) {
    const bool initialised = notify_init(queue->app_name.c_str());
    while (true) {
        std::pair<std::string, std::string> next;
        {
            std::unique_lock lock(queue->mutex);
            queue->ready.wait(lock, [&] { return !queue->pending.empty(); });
            next = std::move(queue->pending.front());
            queue->pending.pop_front();
        }
        if (!initialised) {
            report_refusal("libnotify indisponible");
            continue;
        }
        show(*queue, next.first, next.second);
    }
}

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(std::string app_name, std::string desktop_entry)
    : queue_(std::make_shared<Queue>()) {
    queue_->app_name = std::move(app_name);
    queue_->desktop_entry = std::move(desktop_entry);
}

// The worker keeps the queue alive on its own; the process ends without stopping it.
LibnotifyNotifier::~LibnotifyNotifier() = default;

std::expected<void, std::string> LibnotifyNotifier::deliver(const std::string& title, const std::string& body) {
    bool start = false;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->pending.emplace_back(title, body);
        start = !std::exchange(queue_->worker_started, true);
    }
    if (start) {
        std::shared_ptr<Queue> queue = queue_;
        spawn_detached([queue] { run_worker(queue); });
    }
    queue_->ready.notify_one();
    return {};
}

}  // namespace kelvor::gtk
