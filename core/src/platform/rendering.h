#pragma once
// Whether the web view should draw without accelerated compositing: when the only graphics device is a
// software rasteriser (a machine without a working GPU driver, a remote desktop, Xvfb), compositing
// through software OpenGL costs several times the memory and CPU of drawing the page directly, and
// every page, the WebGL scene included, draws without it.
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// `device_extensions` holds the EGL extension string of each graphics device found; none when the system
// could not list its devices. Answers true when no device is a real one (each is a software device, or
// names no DRM node), false when one is, and nothing when the devices could not be listed.
std::optional<bool> only_software_rendering(const std::optional<std::vector<std::string>>& device_extensions);

}  // namespace kelvor
