/* The reference for the window benchmark: a bare WebKitGTK 4.1 window of Kelvor's size showing a
 * trivial page, with nothing else. It can be driven by WebKitWebDriver (--automation), like Kelvor's
 * test build, so that both are started and timed the same way. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* Styles are inline and nothing external is referenced, so showing the page needs no network or
   file access. */
static const char *PAGE =
    "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Bare</title></head>"
    "<body style=\"margin:0;background:#09080b;color:#f4efe6;font:16px sans-serif\">"
    "<main style=\"padding:3rem\"><h1>Fenêtre nue</h1><p>Une page triviale, pour comparer.</p></main>"
    "</body></html>";

/* Kept at file level because on_create_view must return this view and show this window, and its
   arguments carry neither. */
static WebKitWebView *view;
static GtkWidget *window;

/* Answers the driver's request for a view with the one main() has already made, so the session
   drives the window being timed and no second one opens. */
static WebKitWebView *on_create_view(WebKitAutomationSession *session, gpointer data) {
    (void)session;
    (void)data;
    gtk_widget_show_all(window);
    return view;
}

static void on_automation_started(WebKitWebContext *context, WebKitAutomationSession *session, gpointer data) {
    (void)context;
    (void)data;
    /* The name and version describe this program to the driver. The session keeps its own
       reference, so the local one is released. */
    WebKitApplicationInfo *info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Bare");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), NULL);
}

int main(int argc, char **argv) {
    gboolean automation = FALSE;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
    }
    gtk_init(&argc, &argv);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1240, 820);
    /* Closing the window ends gtk_main(), and with it the process. */
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    WebKitWebContext *context = webkit_web_context_new();
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
    }
    /* Both properties can only be set at construction, hence g_object_new. A view created without
       the automation flag could not be handed to a session later. */
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                        automation, NULL));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, PAGE, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
