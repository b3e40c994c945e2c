// Files taken into the program at build time (see embed_file.cmake).
#pragma once

#include <cstdint>
#include <span>

namespace vantrel::embedded {

// The application icon, resources/icons/hicolor/256x256/apps/vantrel.png.
extern const std::span<const std::uint8_t> window_icon_png;

}  // namespace vantrel::embedded
