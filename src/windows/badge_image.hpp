// The badge drawn on the main window's icon while the page reports something new: a red disc
// with a white rim on a transparent ground.
#pragma once

#include "webview/webview.hpp"

namespace vantrel {

inline constexpr int BADGE_IMAGE_SIZE = 32;

// 32 × 32 straight RGBA pixels, row by row; drawn once on first use (any thread may be first)
// and shared for the life of the process.
const webview::Image& badge_image();

}  // namespace vantrel
