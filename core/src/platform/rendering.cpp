/*
 * Decides from EGL extension strings whether a real graphics device is present; one is enough to
 * settle it.
 */
#include "platform/rendering.h"

#include <sstream>

namespace kelvor {

namespace {

bool has_extension(const std::string& list, const std::string& name) {
    std::istringstream words(list);
    std::string word;
    // Compares whole words: "EGL_EXT_device_drm" also begins "EGL_EXT_device_drm_render_node",
    // which a substring search would confuse.
    while (words >> word) {
        if (word == name) return true;
    }
    return false;
}

}  // namespace

std::optional<bool> only_software_rendering(const std::optional<std::vector<std::string>>& device_extensions) {
    if (!device_extensions) return std::nullopt;
    for (const std::string& extensions : *device_extensions) {
        bool software = has_extension(extensions, "EGL_MESA_device_software");
        bool drm = has_extension(extensions, "EGL_EXT_device_drm") ||
                   has_extension(extensions, "EGL_EXT_device_drm_render_node");
        if (drm && !software) return false;
    }
    // An empty list ends here too.
    return true;
}

}  // namespace kelvor
