#pragma once
// How the web view draws when the only graphics device is a software rasteriser (a machine without a
// working GPU driver, a remote desktop, Xvfb). WebKit would paint its layers through OpenGL emulated on
// the processor, which costs far more memory than painting them with Skia's processor raster; the
// pages, the WebGL scene included, look the same either way.
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// `device_extensions` holds the EGL extension string of each graphics device found; none when the system
// could not list its devices. Answers true when no device is a real one (each is a software device, or
// names no DRM node), false when one is, and nothing when the devices could not be listed.
std::optional<bool> only_software_rendering(const std::optional<std::vector<std::string>>& device_extensions);

struct EnvSetting {
    const char* name;
    const char* value;
};

// The environment the web view's processes start with under software rendering: WebKit paints with the
// processor, and the web process keeps two malloc arenas instead of one per rasteriser thread. Blocks of
// 128 KiB and more (tiles and textures, which live in main memory here) are always mapped on their own,
// so each one goes back to the system when it is freed; by default malloc raises that bar to the largest
// block freed so far, and the next tiles are carved out of the heap, which then keeps their pages. A
// variable the user has set keeps its value.
inline constexpr EnvSetting SOFTWARE_RENDERING_ENV[] = {
    {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
    {"MALLOC_ARENA_MAX", "2"},
    {"MALLOC_MMAP_THRESHOLD_", "131072"},
};

}  // namespace kelvor
