#include "webview/win32/icons.hpp"

#include <memory>
#include <type_traits>

namespace vantrel::webview::win32 {

namespace {

BITMAPINFO top_down_32_bit(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

struct DeviceContextDeleter {
    void operator()(HDC context) const { ::DeleteDC(context); }
};

}  // namespace

UniqueIcon load_application_icon(int size) {
    // The executable's resources, also when this code runs inside the window module.
    return UniqueIcon(
        static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(APPLICATION_ICON_ID),
                                        IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
}

Result<UniqueIcon> icon_from_image(const Image& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() < static_cast<std::size_t>(image.width) * image.height * 4)
        return std::unexpected(Error{"the icon image is incomplete"});
    BITMAPINFO info = top_down_32_bit(image.width, image.height);
    void* bits = nullptr;
    UniqueBitmap colour(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!colour || !bits) return std::unexpected(Error{"no memory for the icon"});
    // RGBA to the DIB's BGRA; icons take straight (not premultiplied) alpha.
    auto* out = static_cast<std::uint8_t*>(bits);
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        out[i * 4 + 0] = image.rgba[i * 4 + 2];
        out[i * 4 + 1] = image.rgba[i * 4 + 1];
        out[i * 4 + 2] = image.rgba[i * 4 + 0];
        out[i * 4 + 3] = image.rgba[i * 4 + 3];
    }
    // The AND mask is ignored where the colour image has alpha, but an icon needs one: all clear.
    // Rows of a monochrome bitmap are padded to 16 bits.
    const std::vector<std::uint8_t> clear_mask(
        static_cast<std::size_t>((image.width + 15) / 16 * 2) * image.height, 0);
    UniqueBitmap mask(::CreateBitmap(image.width, image.height, 1, 1, clear_mask.data()));
    if (!mask) return std::unexpected(Error{"no memory for the icon"});
    ICONINFO icon_info{};
    icon_info.fIcon = TRUE;
    icon_info.hbmMask = mask.get();
    icon_info.hbmColor = colour.get();
    UniqueIcon icon(::CreateIconIndirect(&icon_info));  // copies both bitmaps
    if (!icon) return std::unexpected(Error{"the system refused the icon"});
    return icon;
}

std::optional<RgbaPixels> icon_pixels(HICON icon) {
    ICONINFO info{};
    if (!icon || !::GetIconInfo(icon, &info)) return std::nullopt;
    UniqueBitmap colour(info.hbmColor);
    UniqueBitmap mask(info.hbmMask);
    if (!colour) return std::nullopt;
    BITMAP bitmap{};
    if (!::GetObjectW(colour.get(), sizeof bitmap, &bitmap) || bitmap.bmWidth <= 0 || bitmap.bmHeight <= 0)
        return std::nullopt;
    RgbaPixels pixels{bitmap.bmWidth, bitmap.bmHeight, {}};
    BITMAPINFO request = top_down_32_bit(pixels.width, pixels.height);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(pixels.width) * pixels.height * 4);
    std::unique_ptr<std::remove_pointer_t<HDC>, DeviceContextDeleter> context(::CreateCompatibleDC(nullptr));
    if (!context || ::GetDIBits(context.get(), colour.get(), 0, static_cast<UINT>(pixels.height), bgra.data(),
                                &request, DIB_RGB_COLORS) != pixels.height)
        return std::nullopt;
    bool has_alpha = false;
    for (std::size_t i = 3; i < bgra.size(); i += 4) has_alpha = has_alpha || bgra[i] != 0;
    // An icon without alpha takes its transparency from the mask: a set bit is transparent.
    std::vector<std::uint8_t> mask_bits;
    if (!has_alpha && mask) {
        mask_bits.resize(bgra.size());
        BITMAPINFO mask_request = top_down_32_bit(pixels.width, pixels.height);
        if (::GetDIBits(context.get(), mask.get(), 0, static_cast<UINT>(pixels.height), mask_bits.data(),
                        &mask_request, DIB_RGB_COLORS) != pixels.height)
            mask_bits.clear();
    }
    pixels.rgba.resize(bgra.size());
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        pixels.rgba[i + 0] = bgra[i + 2];
        pixels.rgba[i + 1] = bgra[i + 1];
        pixels.rgba[i + 2] = bgra[i + 0];
        pixels.rgba[i + 3] = has_alpha ? bgra[i + 3] : (mask_bits.empty() || mask_bits[i] == 0 ? 255 : 0);
    }
    return pixels;
}

}  // namespace vantrel::webview::win32
