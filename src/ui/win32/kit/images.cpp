/*
 * Decodes image files through the Windows Imaging Component and turns raw BGRA pixels into GDI
 * bitmaps and icons. A ComScope must be alive, or COM otherwise initialised, on the thread that
 * decodes, since the imaging factory is a COM object. The bitmap and icon paths both start from a
 * 32-bit top-down DIB whose byte layout equals that of the Image pixels, so one index serves
 * source and target. Failures come back as an empty optional, bitmap or icon.
 */
#include "ui/win32/kit/images.h"

#include <wincodec.h>

#include <algorithm>
#include <cstring>

#include "platform/win32/com_ptr.h"
#include "ui/win32/kit/win32_text.h"

namespace varto::ui {

// S_FALSE, meaning COM was already initialised in this mode, also passes SUCCEEDED and must be
// balanced by CoUninitialize like a first call.
ComScope::ComScope() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // RPC_E_CHANGED_MODE: COM already runs here in another mode; nothing to undo then.
    initialised_ = SUCCEEDED(hr);
}

// Has to run on the thread that ran the constructor, because COM counts initialisations per
// thread.
ComScope::~ComScope() {
    if (initialised_) CoUninitialize();
}

std::optional<Image> load_image(const std::string& path, int width, int height) {
    // Refused before the casts below, where a negative size would turn into a huge unsigned one.
    if (width <= 0 || height <= 0) return std::nullopt;
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.put()))))
        return std::nullopt;
    const std::wstring wpath = wide(path);
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromFilename(wpath.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                  decoder.put())))
        return std::nullopt;
    ComPtr<IWICBitmapFrameDecode> frame;
    // Only the first frame is used, even when the file holds several.
    if (FAILED(decoder->GetFrame(0, frame.put()))) return std::nullopt;
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(converter.put()))) return std::nullopt;
    // Scaling premultiplied pixels keeps transparent edges from bleeding dark colour.
    if (FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
        return std::nullopt;
    ComPtr<IWICBitmapScaler> scaler;
    if (FAILED(factory->CreateBitmapScaler(scaler.put()))) return std::nullopt;
    if (FAILED(scaler->Initialize(converter.get(), static_cast<UINT>(width), static_cast<UINT>(height),
                                  WICBitmapInterpolationModeFant)))
        return std::nullopt;
    // Rows have no padding: 32 x 32 pixels take a stride of 128 and 4096 bytes. The cast makes the
    // product a size_t before it can overflow int.
    Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    if (FAILED(scaler->CopyPixels(nullptr, static_cast<UINT>(width * 4), static_cast<UINT>(image.bgra.size()),
                                  image.bgra.data())))
        return std::nullopt;
    // Back to straight alpha: each colour becomes colour * 255 / a, with a / 2 added to round. A
    // stored 64 at alpha 128 gives (16320 + 64) / 128 = 128.
    for (std::size_t i = 0; i < image.bgra.size(); i += 4) {
        const unsigned a = image.bgra[i + 3];
        // Alpha 255 needs no change, and alpha 0 would divide by zero.
        if (a == 0 || a == 255) continue;
        for (int c = 0; c < 3; ++c) {
            // The clamp catches a colour above its alpha: 130 at alpha 128 would give 259 and wrap
            // in a byte.
            image.bgra[i + c] = static_cast<std::uint8_t>(std::min(255u, (image.bgra[i + c] * 255u + a / 2) / a));
        }
    }
    return image;
}

Image solid_image(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (std::size_t i = 0; i < image.bgra.size(); i += 4) {
        image.bgra[i] = b;
        image.bgra[i + 1] = g;
        image.bgra[i + 2] = r;
        image.bgra[i + 3] = a;
    }
    return image;
}

namespace {

// A top-down 32-bit DIB section; `bits` receives its pixel memory.
Bitmap make_dib(int width, int height, void** bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first in memory, as in Image.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    WindowDc screen(nullptr);
    return Bitmap(CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, bits, nullptr, 0));
}

}  // namespace

Bitmap bitmap_over(const Image& image, Rgb background) {
    void* bits = nullptr;
    Bitmap bitmap = make_dib(image.width, image.height, &bits);
    if (!bitmap || !bits) return Bitmap();
    auto* out = static_cast<std::uint8_t*>(bits);
    // The lowest byte of Rgb is blue: 0x102030 splits into 0x30, 0x20, 0x10.
    const unsigned bg[3] = {background & 0xFF, (background >> 8) & 0xFF, (background >> 16) & 0xFF};  // B, G, R
    for (std::size_t i = 0; i < image.bgra.size(); i += 4) {
        const unsigned a = image.bgra[i + 3];
        for (int c = 0; c < 3; ++c) {
            // Weighted mean, rounded by the 127: 200 at alpha 128 over 100 gives (25600 + 12700 +
            // 127) / 255 = 150.
            out[i + c] = static_cast<std::uint8_t>((image.bgra[i + c] * a + bg[c] * (255 - a) + 127) / 255);
        }
        out[i + 3] = 255;
    }
    return bitmap;
}

Icon icon_from_image(const Image& image) {
    void* bits = nullptr;
    Bitmap color = make_dib(image.width, image.height, &bits);
    if (!color || !bits) return Icon();
    // Copies straight alpha as it is; `bgra` must hold exactly width * height * 4 bytes.
    std::memcpy(bits, image.bgra.data(), image.bgra.size());
    // The mask is ignored for 32-bit colour with alpha, but must exist.
    Bitmap mask(CreateBitmap(image.width, image.height, 1, 1, nullptr));
    if (!mask) return Icon();
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color.get();
    info.hbmMask = mask.get();
    // The system copies both bitmaps into the icon, so `color` and `mask` may be freed on return.
    return Icon(CreateIconIndirect(&info));
}

}  // namespace varto::ui
