// Loaded by WebKit into the window's web process. When the interface has come to rest, the shell asks
// this process to give memory back to the system: a garbage collection of the page's script heap (at rest
// nothing allocates, so the engine would not start one, and the start-up's garbage would stay), then the
// free pages of the heap handed back (painting, WebGL and the shader compiler free tens of megabytes in
// the middle of the heap, which the allocator otherwise keeps).
#include <dlfcn.h>
#include <malloc.h>

#include <JavaScriptCore/JSBase.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/gtk/web_process/messages.h"

namespace {

using kelvor::gtk::RELEASE_MEMORY_MESSAGE;

// JavaScriptCore's synchronous collection is exported but not in its public headers: looked up at run
// time, so that a WebKit without it still loads this module and only skips the collection.
using CollectNow = void (*)(JSContextRef);

CollectNow collect_now() {
    static const auto collect = reinterpret_cast<CollectNow>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
    return collect;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), RELEASE_MEMORY_MESSAGE) != 0) return FALSE;
    if (auto collect = collect_now()) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        JSGlobalContextRef context = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (context) collect(context);
    }
    malloc_trim(0);
    webkit_user_message_send_reply(message, webkit_user_message_new(RELEASE_MEMORY_MESSAGE, nullptr));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
