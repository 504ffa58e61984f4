// PNG and ICO files through the Windows Imaging Component: decode, high-quality
// downscale, and turn the pixels into a bitmap for painting or an icon for the tray.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/model/palette.h"
#include "ui/win32/kit/gdi.h"

namespace varto::ui {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;  // top-down rows, straight (not premultiplied) alpha
};

// Loads `path` and resizes it to width x height (Fant interpolation, which averages
// every source pixel that falls into a target pixel). Empty when the file is missing,
// unreadable or not an image. Needs COM initialised on the calling thread.
std::optional<Image> load_image(const std::string& path, int width, int height);

// An image of one colour.
Image solid_image(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

// A bitmap of `image` blended over `background`, for painting on that background.
Bitmap bitmap_over(const Image& image, Rgb background);

// A colour icon with the image's alpha.
Icon icon_from_image(const Image& image);

// Initialises COM (single-threaded apartment) for the current thread's scope.
class ComScope {
public:
    ComScope();
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool initialised_ = false;
};

}  // namespace varto::ui
