// Icons: the executable's own icon group, and icons made from and read back into RGBA pixels.
#pragma once

#include "webview/webview.hpp"
#include "webview/win32/native_handles.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace vantrel::webview::win32 {

// The icon group of the executable that the windows and the tray show.
inline constexpr WORD APPLICATION_ICON_ID = 32512;

// The executable's application icon in the size nearest to `size` pixels square; empty when the
// executable carries none.
UniqueIcon load_application_icon(int size);

// An icon with a 32-bit colour DIB and the image's own alpha. An error text when the image is
// incomplete or the system refuses.
Result<UniqueIcon> icon_from_image(const Image& image);

struct RgbaPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // straight alpha, row by row from the top
};

// The pixels of an icon's colour image; empty when they cannot be read.
std::optional<RgbaPixels> icon_pixels(HICON icon);

}  // namespace vantrel::webview::win32
