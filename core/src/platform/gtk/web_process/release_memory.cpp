// Loaded by WebKit into the window's web process. When the interface has come to rest, the shell asks
// this process to hand the free pages of its heap back to the system: painting, WebGL and the shader
// compiler free tens of megabytes in the middle of the heap, which the allocator otherwise keeps.
#include <malloc.h>

#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char* RELEASE_MEMORY = "release-memory";

gboolean on_user_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), RELEASE_MEMORY) != 0) return FALSE;
    malloc_trim(0);
    webkit_user_message_send_reply(message, webkit_user_message_new(RELEASE_MEMORY, nullptr));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
