#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kelvor::gtk {

// The EGL extension string of each graphics device the system lists, or nothing when EGL cannot list
// its devices here.
std::optional<std::vector<std::string>> egl_device_extensions();

}  // namespace kelvor::gtk
