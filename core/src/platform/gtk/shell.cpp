#include "platform/gtk/shell.h"

#include <gtk/gtk.h>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <pthread.h>
#include <thread>

#include <fmt/format.h>

#include "build_config.h"
#include "lib/assets.h"
#include "lib/files.h"
#include "wiring/dispatcher.h"
#include "system/identity.h"
#include "system/shell_services.h"
#include "wiring/startup.h"
#include "platform/rendering.h"
#include "platform/xdg.h"
#include "platform/gtk/graphics.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/ports.h"
#include "platform/gtk/web_process/messages.h"
#include "platform/gtk/window_icon.h"

namespace kelvor::gtk {
namespace {

constexpr const char* APP_SCHEME = "kelvor";
constexpr const char* APP_ORIGIN = "kelvor://app";
constexpr const char* APP_START = "kelvor://app/";

// What the shell is built from: the packed interface and the policy it is served with.
struct AppContext {
    const AssetTable* assets = nullptr;
    std::string csp;
};

std::expected<AppContext, std::string> build_app_context() {
    AppContext context;
    context.assets = &embedded_assets();
    if (!resolve_asset(*context.assets, "/index.html")) return std::unexpected("index.html absent");
    context.csp = content_security_policy(*context.assets, build::SERVICE_URL);
    return context;
}

struct Shell {
    AppContext context;
    RunOptions options;
    GtkApplication* gtk_app = nullptr;
    GtkWindow* window = nullptr;
    // The web view exists only while the window is shown or was hidden a short while ago (see
    // WEB_VIEW_RELEASE_DELAY); its context, once made, lives as long as the application.
    WebKitWebContext* web_context = nullptr;
    WebKitWebView* view = nullptr;
    // The page the released view stood on, loaded again when the window is shown next.
    std::string resume_uri;
    guint release_timer = 0;
    // The only graphics device is a software one (found before the shell was made).
    bool software_rendering = false;
    App* app = nullptr;
    CommandBridge* bridge = nullptr;
    std::string bridge_key;
    bool started = false;
    int exit_code = 0;
    // The last button press on the page, for moving the window by a drag strip.
    int press_button = 0;
    int press_x = 0, press_y = 0;
    guint32 press_time = 0;
};

Shell* shell = nullptr;

bool is_app_uri(const char* uri) {
    if (!uri) return false;
    std::string_view text(uri);
    std::string_view origin(APP_ORIGIN);
    return text.substr(0, origin.size()) == origin && (text.size() == origin.size() || text[origin.size()] == '/');
}

std::string scheme_of(const char* uri) {
    std::string text = uri ? uri : "";
    size_t colon = text.find(':');
    if (colon == std::string::npos) return {};
    std::string scheme = text.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
    return scheme;
}

// Serves the packed interface.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto asset = is_app_uri(uri) ? resolve_asset(*shell->context.assets, path ? path : "/") : std::nullopt;
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    GInputStream* stream;
    gint64 size;
    if (asset) {
        stream = g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
        size = static_cast<gint64>(asset->bytes.size());
        if (asset->mime.rfind("text/html", 0) == 0) {
            soup_message_headers_append(headers, "Content-Security-Policy", shell->context.csp.c_str());
            soup_message_headers_append(headers, "Cache-Control", "no-cache");
        }
    } else {
        static const char not_found[] = "Not found";
        stream = g_memory_input_stream_new_from_data(not_found, sizeof not_found - 1, nullptr);
        size = sizeof not_found - 1;
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, asset ? 200 : 404, asset ? "OK" : "Not Found");
    // WebKit wants the bare media type here; the text types are UTF-8 throughout.
    std::string mime = asset ? asset->mime.substr(0, asset->mime.find(';')) : "text/plain";
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    soup_message_headers_replace(headers, "Content-Type", asset ? asset->mime.c_str() : "text/plain; charset=utf-8");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The script every app page gets before its own: the bridge object.
// `resumed` tells the interface that it comes back after its view was released while the window was
// hidden: the user has seen it start already. `software` tells it that the only graphics device is a
// software one: WebGL and the page's compositing are done by the processor, frame by frame.
std::string bridge_script(const std::string& key, bool resumed, bool software) {
    return R"JS((() => {
  const key = )JS" + Json(key).dump() + R"JS(;
  const resumed = )JS" + (resumed ? "true" : "false") + R"JS(;
  const softwareRendering = )JS" + (software ? "true" : "false") + R"JS(;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvor;
  if (!channel) return;
  const listeners = new Map();
  const post = (kind, cmd, args) =>
    channel.postMessage({ key, kind, cmd, args: args ?? {} }).then(
      (reply) => reply,
      (error) => ({ ok: false, error: String((error && error.message) || error) }));
  const api = {
    resumed,
    softwareRendering,
    invoke: (cmd, args) => post('invoke', String(cmd), args),
    listen: (event, handler) => {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    autostart: Object.freeze({
      isEnabled: () => post('shell', 'autostart_is_enabled'),
      enable: () => post('shell', 'autostart_enable'),
      disable: () => post('shell', 'autostart_disable'),
    }),
    openUrl: (url) => post('shell', 'open_url', { url: String(url) }),
    startDragging: () => { post('shell', 'start_dragging'); },
    releaseMemory: () => post('shell', 'release_memory'),
    __emit: (event, payload) => {
      for (const handler of listeners.get(event) ?? []) {
        try { handler(payload); } catch (error) { console.error(error); }
      }
    },
  };
  Object.defineProperty(window, '__KELVOR__', { value: Object.freeze(api), writable: false, configurable: false });
})();)JS";
}

void reply_json(WebKitScriptMessageReply* reply, JSCContext* js, const Json& value) {
    std::string text = to_text(value);
    JSCValue* result = jsc_value_new_from_json(js, text.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
}

Json reply_to_json(const Reply& reply) {
    if (reply) return Json{{"ok", true}, {"value", *reply}};
    return Json{{"ok", false}, {"error", reply.error()}};
}

// The reply as text; a value written directly as text (the snapshot) goes in as it stands.
std::string reply_to_text(const Reply& reply) {
    if (reply) return object_text_with(Json{{"ok", true}}, "value", *reply);
    return to_text(Json{{"ok", false}, {"error", reply.error()}});
}

void reply_text(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
    JSCValue* result = jsc_value_new_from_json(js, text.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
}

// Drawn by the processor (no graphics device), the window's compositor redraws only the parts of the
// window that changed rather than the whole window at each frame: a counter turning or the clock's frame
// would otherwise cost the processor a full window's composition each. WebKit names the setting among its
// optional features; a WebKit without it composes the whole window as before.
void composite_damage_only(WebKitSettings* settings) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), "UseDamagingInformationForCompositing") == 0) {
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
        }
    }
    webkit_feature_list_unref(features);
#else
    (void)settings;
#endif
}

// The page has come to rest: the web process gives the memory it no longer uses back to the system
// (src/platform/gtk/web_process/). The reply says whether it did (false when its module is missing).
void release_memory(WebKitScriptMessageReply* reply, JSCContext* js) {
    if (!shell->view) {
        reply_json(reply, js, Json{{"ok", true}, {"value", false}});
        return;
    }
    struct Pending {
        WebKitScriptMessageReply* reply;
        JSCContext* js;
    };
    auto* pending = new Pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js))};
    webkit_web_view_send_message_to_page(
        shell->view, webkit_user_message_new(RELEASE_MEMORY_MESSAGE, nullptr), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            reply_json(pending->reply, pending->js, Json{{"ok", true}, {"value", answer != nullptr}});
            if (answer) g_object_unref(answer);
            webkit_script_message_reply_unref(pending->reply);
            g_object_unref(pending->js);
            delete pending;
        },
        pending);
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCContext* js = jsc_value_get_context(value);
    const char* page = shell->view ? webkit_web_view_get_uri(shell->view) : nullptr;
    char* text = jsc_value_to_json(value, 0);
    auto parsed = read_json(text ? std::string_view(text) : std::string_view());
    g_free(text);
    Json message = parsed ? std::move(*parsed) : Json();
    bool trusted = false;
    if (is_app_uri(page) && message.is_object() && message.contains("key") && message["key"].is_string()) {
        // Lengths first: the constant-time comparison must never read past the shorter key.
        const auto& key = message["key"].get_ref<const std::string&>();
        trusted = key.size() == shell->bridge_key.size() &&
                  sodium_memcmp(key.data(), shell->bridge_key.data(), shell->bridge_key.size()) == 0;
    }
    if (!trusted || !message.contains("cmd") || !message["cmd"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "Message refusé");
        return TRUE;
    }
    std::string kind = message.value("kind", "");
    std::string cmd = message["cmd"].get<std::string>();
    Json args = message.contains("args") ? message["args"] : Json::object();

    if (kind == "shell") {
        if (cmd == "start_dragging") {
            if (shell->press_button != 0 && shell->window) {
                gtk_window_begin_move_drag(shell->window, shell->press_button, shell->press_x, shell->press_y,
                                           shell->press_time);
            }
            reply_json(reply, js, Json{{"ok", true}, {"value", nullptr}});
            return TRUE;
        }
        if (cmd == "release_memory") {
            release_memory(reply, js);
            return TRUE;
        }
        auto result = run_shell_service(*shell->app, cmd, args);
        reply_json(reply, js, reply_to_json(result ? *result : Reply(std::unexpected("Service inconnu"))));
        return TRUE;
    }
    if (kind != "invoke" || !shell->bridge) {
        webkit_script_message_reply_return_error_message(reply, "Message refusé");
        return TRUE;
    }
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    shell->bridge->submit(cmd, args, [reply, js](Reply result) {
        auto answer = std::make_shared<std::string>(reply_to_text(result));
        run_on_main([reply, js, answer] {
            reply_text(reply, js, *answer);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    });
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string scheme = scheme_of(uri);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Links meant for a new window go to the user's browser or mail program, never into the app.
        if (webkit_navigation_action_is_user_gesture(action) &&
            (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel")) {
            std::string target = uri;
            auto opener = shell->app->ports.opener;
            std::thread([opener, target] { (void)opener->open(target); }).detach();
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    bool allowed = is_app_uri(uri) || scheme == "blob" || scheme == "data" || scheme == "about";
    if (!allowed) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// The top frame stays on the application's own pages.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (!is_app_uri(uri)) webkit_web_view_load_uri(view, APP_START);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    bool own_page = is_app_uri(webkit_web_view_get_uri(view));
    if (own_page && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_audio_device(media)) {
            webkit_permission_request_allow(request);
            return TRUE;
        }
    }
    if (own_page && WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        webkit_permission_request_allow(request);
        return TRUE;
    }
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer) {
    shell->press_button = static_cast<int>(event->button);
    shell->press_x = static_cast<int>(event->x_root);
    shell->press_y = static_cast<int>(event->y_root);
    shell->press_time = event->time;
    return FALSE;
}

// The page is told when the window is hidden to the tray, shown again, minimised or restored, so that
// its decorative motion can stop while nobody can see it.
void tell_page_visibility(bool visible) {
    if (!shell->view) return;
    std::string script = std::string("window.__KELVOR__ && window.__KELVOR__.__emit(\"window-visibility\",{\"visible\":") +
                         (visible ? "true" : "false") + "});";
    webkit_web_view_evaluate_javascript(shell->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    tell_page_visibility(!gdk || !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED));
    return FALSE;
}

gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer) {
    tell_page_visibility(false);
    return FALSE;
}

gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer) {
    if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
        tell_page_visibility(!(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED));
    }
    return FALSE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
    close_main_window(*shell->app);
    return TRUE;  // closing hides; the application keeps running
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
    gtk_widget_show_all(GTK_WIDGET(shell->window));  // makes the view when there is none
    return shell->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Kelvor");
    webkit_application_info_set_version(info, 1, 3, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// The folder of the web process's module: "web-process" beside the executable in a build tree, or
// lib/kelvor/web-process beside bin/ once installed. Empty when neither exists.
std::string web_process_modules() {
    std::filesystem::path executable = current_executable();
    if (executable.empty()) return {};
    std::filesystem::path here = executable.parent_path();
    for (const auto& dir : {here / "web-process", here.parent_path() / "lib" / "kelvor" / "web-process"}) {
        std::error_code ec;
        if (std::filesystem::is_directory(dir, ec)) return dir.string();
    }
    return {};
}

// How long the window stays hidden before its web view and web process are let go. Closing the window to
// glance at something else and opening it again within minutes finds the page as it was, at once; hidden
// longer, the next opening is likely hours away (the tray, the notifications and the loops need no page),
// and the web process's 150–250 MiB go back to the system. Coming back then costs a second or two of
// processor time for a page that the user reopens on purpose.
constexpr guint WEB_VIEW_RELEASE_DELAY_SECONDS = 10 * 60;

guint web_view_release_delay() {
#ifdef KELVOR_TEST_HOOKS
    // Test builds: the desktop tests release the view after a second or two.
    if (const char* text = g_getenv("KELVOR_TEST_WEB_VIEW_RELEASE_SECONDS")) {
        char* end = nullptr;
        unsigned long seconds = std::strtoul(text, &end, 10);
        if (end != text && *end == '\0' && seconds > 0 && seconds <= WEB_VIEW_RELEASE_DELAY_SECONDS) {
            return static_cast<guint>(seconds);
        }
    }
#endif
    return WEB_VIEW_RELEASE_DELAY_SECONDS;
}

// The web context: the packed interface's scheme, the storage folders, the web process's module. Made
// when the window is first shown, so that a start hidden in the tray starts no WebKit process at all.
WebKitWebContext* web_context() {
    if (shell->web_context) return shell->web_context;
    const Paths& paths = shell->app->paths;
    std::string data = (paths.data_dir / "webview").string();
    std::string cache = paths.home.empty() ? data + "-cache" : (paths.home / ".cache" / build::APP_ID / "webview").string();
    {
        // The web view's storage and cache hold the household's pages: folders of this user only.
        std::error_code ignored;
        std::filesystem::create_directories(data, ignored);
        std::filesystem::create_directories(cache, ignored);
        for (const auto& dir : {std::filesystem::path(data), std::filesystem::path(cache),
                                std::filesystem::path(cache).parent_path()})
            keep_folder_private(dir);
    }
    WebKitWebsiteDataManager* data_manager =
        webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    // One page served from memory: no cache of decoded resources or of pages gone back from, and no
    // web process kept in reserve once the view is released.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (auto modules = web_process_modules(); !modules.empty())
        webkit_web_context_set_web_extensions_directory(context, modules.c_str());
    webkit_web_context_register_uri_scheme(context, APP_SCHEME, on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
    if (shell->options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    shell->web_context = context;
    return context;
}

// The web view and its page: the application's start page, or the page the released view stood on.
void create_view() {
    const bool resumed = !shell->resume_uri.empty();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* allow[] = {"kelvor://app/*", nullptr};
    std::string script_text = bridge_script(shell->bridge_key, resumed, shell->software_rendering);
    WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kelvor", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::kelvor", G_CALLBACK(on_bridge_message), nullptr);

    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                                       "user-content-manager", content, "is-controlled-by-automation",
                                                       shell->options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webgl(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, shell->options.automation ? TRUE : FALSE);
    // Under automation (test builds only) WebKit's mock cameras stand in for real ones.
    if (shell->options.automation) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("KELVOR_CONSOLE") != nullptr);
    if (shell->software_rendering) composite_damage_only(settings);
    GdkRGBA background{0x09 / 255.0, 0x08 / 255.0, 0x0b / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);

    gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    shell->view = view;
    std::string uri = resumed && is_app_uri(shell->resume_uri.c_str()) ? shell->resume_uri : std::string(APP_START);
    shell->resume_uri.clear();
    webkit_web_view_load_uri(view, uri.c_str());
}

// The window has stayed hidden: its view goes, and with it the web process. The page it stood on is
// kept for the next showing. Events for the interface are dropped meanwhile; the page reads the whole
// state again when it mounts.
gboolean on_release_web_view(gpointer) {
    shell->release_timer = 0;
    if (!shell->view || gtk_widget_get_visible(GTK_WIDGET(shell->window))) return G_SOURCE_REMOVE;
    const char* uri = webkit_web_view_get_uri(shell->view);
    shell->resume_uri = is_app_uri(uri) ? uri : APP_START;
    GtkWidget* view = GTK_WIDGET(shell->view);
    shell->view = nullptr;
    gtk_widget_destroy(view);
    return G_SOURCE_REMOVE;
}

void on_window_show(GtkWidget*, gpointer) {
    if (shell->release_timer) {
        g_source_remove(shell->release_timer);
        shell->release_timer = 0;
    }
    if (!shell->view) create_view();
}

void on_window_hide(GtkWidget*, gpointer) {
    if (shell->view && !shell->release_timer) {
        shell->release_timer = g_timeout_add_seconds(web_view_release_delay(), on_release_web_view, nullptr);
    }
}

// The window alone: its web view is made when it is first shown (on_window_show).
void create_window() {
    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(shell->gtk_app));
    gtk_window_set_title(window, "Kelvor");
    gtk_window_set_default_size(window, 1240, 820);
    GdkGeometry hints{};
    hints.min_width = 960;
    hints.min_height = 680;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    {
        const auto icon = window_icon_png();
        GInputStream* stream = g_memory_input_stream_new_from_data(icon.data(), static_cast<gssize>(icon.size()), nullptr);
        if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
            gtk_window_set_icon(window, pixbuf);
            g_object_unref(pixbuf);
        }
        g_object_unref(stream);
    }
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), nullptr);
    g_signal_connect(window, "unmap-event", G_CALLBACK(on_unmap_event), nullptr);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state_event), nullptr);
    g_signal_connect(window, "show", G_CALLBACK(on_window_show), nullptr);
    g_signal_connect(window, "hide", G_CALLBACK(on_window_hide), nullptr);
    shell->window = window;
}

void on_activate(GtkApplication*, gpointer) {
    if (shell->started) {
        // A second launch: bring the running window forward.
        show_main_window(*shell->app);
        return;
    }
    shell->started = true;
    g_application_hold(G_APPLICATION(shell->gtk_app));

    App* app = shell->app;
    create_window();
    app->ports = linux_ports(*app, shell->window, [] { return shell->view; }, [](int code) {
        shell->exit_code = code;
        run_on_main([] { g_application_quit(G_APPLICATION(shell->gtk_app)); });
    });
    if (auto ok = setup_core(*app, true); !ok) {
        std::fprintf(stderr, "%s\n", ok.error().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    shell->bridge = new CommandBridge(*app);
    if (shell->options.automation) show_main_window(*app);
}

}  // namespace

int run(const RunOptions& options) {
    // Before any thread starts (the environment is not safe to change beside readers), and before GTK
    // and WebKit start their processes, which inherit it.
    const bool software = only_software_rendering(egl_device_extensions()).value_or(false);
    if (software) {
        for (const EnvSetting& setting : SOFTWARE_RENDERING_ENV) g_setenv(setting.name, setting.value, FALSE);
    }
    if (sodium_init() < 0) {
        std::fprintf(stderr, "Impossible de démarrer Kelvor: libsodium\n");
        return 1;
    }
    shell = new Shell();
    shell->software_rendering = software;
    shell->options = options;
    shell->app = new App();
    shell->app->args = options.args;
    shell->app->paths = xdg_paths(build::APP_ID);

    // The configuration is built on a thread of its own with a large stack.
    {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
        pthread_t thread;
        auto body = [](void*) -> void* {
            auto context = build_app_context();
            if (!context) {
                std::fprintf(stderr, "La création de la configuration générée a échoué : %s\n", context.error().c_str());
                std::fflush(stderr);
                std::_Exit(101);
            }
            shell->context = *context;
            return nullptr;
        };
        if (pthread_create(&thread, &attr, body, nullptr) != 0) {
            std::fprintf(stderr, "Kelvor : impossible de créer le fil de configuration\n");
            return 1;
        }
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
    }

    unsigned char key[24];
    randombytes_buf(key, sizeof key);
    for (unsigned char b : key) shell->bridge_key += fmt::format("{:02x}", b);

    GApplicationFlags flags = options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
    shell->gtk_app = gtk_application_new(build::APP_ID, flags);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(shell->gtk_app), nullptr, &error)) {
        std::fprintf(stderr, "Impossible de démarrer Kelvor: %s\n", error ? error->message : "enregistrement");
        return 1;
    }
    if (g_application_get_is_remote(G_APPLICATION(shell->gtk_app))) {
        // Another instance runs: ask it to show its window, then leave.
        char* name[] = {const_cast<char*>("kelvor"), nullptr};
        return g_application_run(G_APPLICATION(shell->gtk_app), 1, name);
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "Impossible de démarrer Kelvor: aucun affichage disponible\n");
        return 1;
    }
    g_signal_connect(shell->gtk_app, "activate", G_CALLBACK(on_activate), nullptr);
    // Only the program name reaches GApplication's option parser ("--hidden" is ours).
    char* argv0[] = {const_cast<char*>(options.args.empty() ? "kelvor" : options.args[0].c_str()), nullptr};
    g_application_run(G_APPLICATION(shell->gtk_app), 1, argv0);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(shell->exit_code);
}

}  // namespace kelvor::gtk
