#pragma once

// The messages the shell sends to the module it has WebKit load into the window's web process.
namespace kelvor::gtk {

// Give the memory no longer used back to the system; answered once done.
inline constexpr const char* RELEASE_MEMORY_MESSAGE = "release-memory";

}  // namespace kelvor::gtk
