#include "platform/gtk/ports.h"

#include <future>

#include "build_config.h"
#include "system/identity.h"
#include "kernel/threads.h"
#include "notify/tray_menu.h"
#include "platform/gtk/badge_unity.h"
#include "platform/gtk/notifier_libnotify.h"
#include "platform/gtk/tray_indicator.h"
#include "platform/xdg.h"
#include "platform/gtk/main_thread.h"
#include "platform/linux/secret_service.h"
#include "ocr/recognizer.h"

namespace kelvor::gtk {
namespace {

// Events reach the page's listeners through the bridge object, on the main thread. With no view (the
// window never shown, or its view released) they are dropped: the page reads the whole state again
// when it mounts.
struct WebViewEvents final : EventPort {
    explicit WebViewEvents(std::function<WebKitWebView*()> current_view) : current_view(std::move(current_view)) {}
    void emit(const std::string& name, const Json& payload) override {
        auto script = std::make_shared<std::string>("window.__KELVOR__ && window.__KELVOR__.__emit(" +
                                                    to_text(Json(name)) + "," + to_text(payload) + ");");
        run_on_main([view = current_view, script] {
            if (WebKitWebView* target = view()) {
                webkit_web_view_evaluate_javascript(target, script->c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr);
            }
        });
    }
    std::function<WebKitWebView*()> current_view;
};

struct GtkMainWindow final : WindowPort {
    explicit GtkMainWindow(GtkWindow* window) : window(window) {}
    bool exists() override { return window != nullptr; }
    void unminimize() override { run_on_main([w = window] { gtk_window_deiconify(w); }); }
    void show() override { run_on_main([w = window] { gtk_widget_show(GTK_WIDGET(w)); }); }
    void focus() override { run_on_main([w = window] { gtk_window_present(w); }); }
    void hide() override { run_on_main([w = window] { gtk_widget_hide(GTK_WIDGET(w)); }); }
    GtkWindow* window;
};

// Files and addresses go to the user's default handler through GIO; nothing passes through a shell.
struct GioOpener final : OpenerPort {
    std::expected<void, std::string> open(const std::string& target) override {
        std::string uri;
        if (!target.empty() && target[0] == '/') {
            GFile* file = g_file_new_for_path(target.c_str());
            char* text = g_file_get_uri(file);
            uri = text;
            g_free(text);
            g_object_unref(file);
        } else {
            uri = target;
        }
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
            std::string message = error ? error->message : "ouverture impossible";
            g_clear_error(&error);
            return std::unexpected(message);
        }
        return {};
    }
};

// One folder, through the desktop portal where there is one. The dialog lives on the main thread and
// answers through its "response" signal (no nested main loop); the calling worker waits for it.
struct GtkFolderPicker final : FolderPickerPort {
    using Answer = std::promise<std::optional<std::filesystem::path>>;
    explicit GtkFolderPicker(GtkWindow* parent) : parent(parent) {}
    std::optional<std::filesystem::path> pick_folder(const std::string& title) override {
        // Waiting on the main thread for a dialog that the main thread must run would never end.
        if (g_main_context_is_owner(g_main_context_default())) return std::nullopt;
        auto answer = std::make_shared<Answer>();
        auto result = answer->get_future();
        GtkWindow* owner = parent;
        run_on_main([owner, title, answer] {
            GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
                title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
            gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
            gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
            auto* pending = new std::shared_ptr<Answer>(answer);
            g_signal_connect_data(
                dialog, "response",
                G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                    auto* waiting = static_cast<std::shared_ptr<Answer>*>(data);
                    std::optional<std::filesystem::path> chosen;
                    if (response == GTK_RESPONSE_ACCEPT) {
                        // A choice that is not a local path counts as no choice.
                        char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
                        if (path) chosen = std::filesystem::path(path);
                        g_free(path);
                    }
                    if (*waiting) {
                        (*waiting)->set_value(chosen);
                        waiting->reset();
                    }
                    g_object_unref(native);
                }),
                pending,
                +[](gpointer data, GClosure*) {
                    auto* waiting = static_cast<std::shared_ptr<Answer>*>(data);
                    // A dialog that went away without answering counts as cancelled.
                    if (*waiting) (*waiting)->set_value(std::nullopt);
                    delete waiting;
                },
                GConnectFlags(0));
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        });
        return result.get();
    }
    GtkWindow* parent;
};

}  // namespace

Ports linux_ports(App& app, GtkWindow* window, std::function<WebKitWebView*()> current_view,
                  std::function<void(int)> quit) {
    const Paths& paths = app.paths;
    Ports ports;
    ports.events = std::make_shared<WebViewEvents>(std::move(current_view));
    ports.window = std::make_shared<GtkMainWindow>(window);
    ports.autostart = std::make_shared<XdgAutostart>(build::APP_ID, current_executable(), paths.config_dir);
    ports.opener = std::make_shared<GioOpener>();
    ports.folder_picker = std::make_shared<GtkFolderPicker>(window);
    ports.machine = std::make_shared<LinuxMachine>();
    ports.secrets = make_secret_service_store(build::APP_ID);
    ports.notifier = std::make_shared<LibnotifyNotifier>("Kelvor", build::APP_ID);
    ports.tray = std::make_shared<AppIndicatorTray>(app, paths.private_tmp / "tray");
    ports.badge = std::make_shared<UnityBadge>(std::string(build::APP_ID) + ".desktop");
    ports.ocr = make_tesseract_ocr();
    ports.quit = std::move(quit);
    return ports;
}

// The notice reads and writes a setting: done off the main thread, which never waits for the database.
void close_main_window(App& app) {
    App* handle = &app;
    spawn_detached([handle] { on_main_window_close(*handle); });
}

}  // namespace kelvor::gtk
