/*
 * Asks EGL, without opening a display, for its devices and collects their extension strings.
 * Client extensions are checked before the two entry points are fetched by name; a gap at either
 * step gives nullopt, whereas an empty vector means that the listing worked and found no device.
 */
#include "platform/gtk/graphics.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

namespace kelvor::gtk {

std::optional<std::vector<std::string>> egl_device_extensions() {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto offers = [client](const char* name) { return client && std::strstr(client, name); };
    bool listing = offers("EGL_EXT_device_base") ||
                   (offers("EGL_EXT_device_enumeration") && offers("EGL_EXT_device_query"));
    if (!listing) return std::nullopt;
    auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto query_string =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    if (!query_devices || !query_string) return std::nullopt;
    constexpr EGLint MAX_DEVICES = 16;
    EGLDeviceEXT devices[MAX_DEVICES];
    EGLint count = 0;
    if (query_devices(MAX_DEVICES, devices, &count) != EGL_TRUE || count < 0) return std::nullopt;
    std::vector<std::string> out;
    for (EGLint i = 0; i < count && i < MAX_DEVICES; ++i) {
        const char* extensions = query_string(devices[i], EGL_EXTENSIONS);
        // A device without a string keeps an empty entry, so the result has one element per device
        // read.
        out.emplace_back(extensions ? extensions : "");
    }
    return out;
}

}  // namespace kelvor::gtk
