/*
 * Checks how a list of EGL devices, each given as its space-separated extension names, is judged
 * to be software rendering only. One device with a DRM extension and no software mark is enough
 * for false; names must match whole, and the software mark outweighs a DRM one on the same device.
 */
#include <gtest/gtest.h>

#include "platform/rendering.h"

namespace kelvor {
namespace {

struct Case {
    const char* name;
    // No value means the devices could not be listed, which differs from an empty list.
    std::optional<std::vector<std::string>> devices;
    // No value means no verdict: an unknown list must not be reported as software.
    std::optional<bool> software_only;
};

TEST(Rendering, SoftwareOnlyWhenNoDeviceIsARealOne) {
    const std::string software = "EGL_MESA_device_software";
    const std::string gpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
    const Case cases[] = {
        {"devices not listed", std::nullopt, std::nullopt},
        {"no device at all", std::vector<std::string>{}, true},
        {"llvmpipe alone", std::vector<std::string>{software}, true},
        {"a GPU beside llvmpipe", std::vector<std::string>{software, gpu}, false},
        {"a render node only", std::vector<std::string>{"EGL_EXT_device_drm_render_node"}, false},
        {"a device naming a DRM node but software", std::vector<std::string>{"EGL_MESA_device_software EGL_EXT_device_drm"}, true},
        {"a name that only starts like the extension", std::vector<std::string>{"EGL_EXT_device_drmx"}, true},
        {"a device with no extensions", std::vector<std::string>{""}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(only_software_rendering(c.devices), c.software_only) << c.name;
    }
}

}  // namespace
}  // namespace kelvor
