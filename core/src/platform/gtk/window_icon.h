#pragma once
// The window's icon: the 256 x 256 application icon as PNG bytes, built into the executable from
// core/icons/128x128@2x.png. A PNG is read by GdkPixbuf itself, where an SVG would load the SVG
// renderer (several megabytes) into the process for one picture.
#include <span>

namespace kelvor::gtk {

std::span<const unsigned char> window_icon_png();

}  // namespace kelvor::gtk
