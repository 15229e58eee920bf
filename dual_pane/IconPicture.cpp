/*
 * Turns an icon or an extracted bitmap into a square GDI bitmap painted over an opaque background.
 * Both routes start GDI+ through EnsureGdiplus, wrap the source as a GDI+ bitmap, draw it on a
 * canvas and hand out a new HBITMAP. IconBitmap decides an icon's transparency with
 * HasPartialAlpha, while FitPicture inspects the alpha bytes itself. Icons keep their size;
 * pictures are placed by FittedRect. The GDI+ token and its flag are shared by the process and
 * written once.
 */
#include "dual_pane/IconPicture.h"

#include <objidl.h>
#include <gdiplus.h>

#include <memory>
#include <mutex>
#include <new>

namespace trovana {

namespace {

ULONG_PTR g_gdiplusToken = 0;
bool g_gdiplusUp = false;

// The colour bitmap of the icon as GDI+ should see it: over its own pixels in 32-bit ARGB
// when they hold partial alpha, otherwise the platform's conversion of the icon (which
// applies the mask).
std::unique_ptr<Gdiplus::Bitmap> IconBitmap(HICON icon)
{
    // GetIconInfo creates new bitmaps for colour and mask, so both must be deleted before
    // returning, or each call leaks GDI handles.
    ICONINFO info = {};
    if (!::GetIconInfo(icon, &info))
        return nullptr;
    std::unique_ptr<Gdiplus::Bitmap> result;
    if (info.hbmColor) {
        BITMAP bm = {};
        if (::GetObjectW(info.hbmColor, sizeof(bm), &bm) && bm.bmBitsPixel >= 32 && bm.bmWidth > 0 &&
            bm.bmHeight > 0) {
            // Read the pixels top-down as 32-bit values.
            BITMAPINFO bi = {};
            bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
            bi.bmiHeader.biWidth = bm.bmWidth;
            // A negative height asks for top-down rows, so the first row in memory is the top one
            // and suits the positive stride given to GDI+.
            bi.bmiHeader.biHeight = -bm.bmHeight;
            bi.bmiHeader.biPlanes = 1;
            bi.bmiHeader.biBitCount = 32;
            bi.bmiHeader.biCompression = BI_RGB;
            const int stride = bm.bmWidth * 4;
            std::unique_ptr<BYTE[]> pixels(new BYTE[size_t(stride) * bm.bmHeight]);
            HDC dc = ::GetDC(nullptr);
            int lines = ::GetDIBits(dc, info.hbmColor, 0, bm.bmHeight, pixels.get(), &bi, DIB_RGB_COLORS);
            ::ReleaseDC(nullptr, dc);
            if (lines == bm.bmHeight && HasPartialAlpha(pixels.get(), bm.bmWidth, bm.bmHeight, stride)) {
                Gdiplus::Bitmap over(bm.bmWidth, bm.bmHeight, stride, PixelFormat32bppARGB, pixels.get());
                // A copy that owns its pixels, as the buffer goes with this scope.
                result.reset(over.Clone(0, 0, bm.bmWidth, bm.bmHeight, PixelFormat32bppARGB));
            }
        }
    }
    if (!result)
        result.reset(Gdiplus::Bitmap::FromHICON(icon));
    if (info.hbmColor)
        ::DeleteObject(info.hbmColor);
    if (info.hbmMask)
        ::DeleteObject(info.hbmMask);
    if (result && result->GetLastStatus() != Gdiplus::Ok)
        result.reset();
    return result;
}

}  // namespace

bool EnsureGdiplus()
{
    // The result of the one start is remembered: after a failure later calls return false without
    // trying again, and threads arriving during the start wait for it.
    static std::once_flag once;
    std::call_once(once, [] {
        Gdiplus::GdiplusStartupInput input;
        g_gdiplusUp = Gdiplus::GdiplusStartup(&g_gdiplusToken, &input, nullptr) == Gdiplus::Ok;
    });
    return g_gdiplusUp;
}

// Alpha is the fourth byte of each pixel. An image whose alphas are just 0 and 255 gives false, so
// IconBitmap leaves it to the platform's conversion.
bool HasPartialAlpha(const void* pixels, int width, int height, int stride)
{
    const BYTE* row = static_cast<const BYTE*>(pixels);
    for (int y = 0; y < height; ++y, row += stride)
        for (int x = 0; x < width; ++x) {
            BYTE alpha = row[x * 4 + 3];
            if (alpha != 0 && alpha != 255)
                return true;
        }
    return false;
}

HBITMAP RenderIconPicture(HICON icon, COLORREF background)
{
    if (!icon || !EnsureGdiplus())
        return nullptr;
    std::unique_ptr<Gdiplus::Bitmap> source = IconBitmap(icon);
    if (!source)
        return nullptr;
    // GDI+ cannot draw on an indexed bitmap, and fewer than 24 bits would coarsen the colours, so
    // such sources get a 32-bit canvas.
    Gdiplus::PixelFormat format = source->GetPixelFormat();
    if (Gdiplus::IsIndexedPixelFormat(format) || Gdiplus::GetPixelFormatSize(format) < 24)
        format = PixelFormat32bppARGB;
    Gdiplus::Bitmap canvas(THUMBNAIL_SIDE, THUMBNAIL_SIDE, format);
    if (canvas.GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    {
        // The inner block ends the Graphics before the canvas is read, so that drawing is finished
        // by then.
        Gdiplus::Graphics graphics(&canvas);
        graphics.Clear(Gdiplus::Color(255, GetRValue(background), GetGValue(background), GetBValue(background)));
        const int w = static_cast<int>(source->GetWidth());
        const int h = static_cast<int>(source->GetHeight());
        // Passing w and h keeps the icon at its pixel size; without them GDI+ would scale by the
        // image's resolution. A 32-pixel icon starts at (100 - 32) / 2 = 34; one wider than the
        // square starts at 0 and is clipped on the right.
        graphics.DrawImage(source.get(), CentredOffset(w), CentredOffset(h), w, h);
    }
    HBITMAP out = nullptr;
    if (canvas.GetHBITMAP(Gdiplus::Color(0, 255, 255, 255), &out) != Gdiplus::Ok)
        return nullptr;
    return out;
}

RECT FittedRect(int width, int height)
{
    RECT r = {0, 0, 0, 0};
    if (width <= 0 || height <= 0)
        return r;
    int w = width, h = height;
    if (w > THUMBNAIL_SIDE || h > THUMBNAIL_SIDE) {
        // The longer side fills the square; the other keeps the ratio, rounded.
        if (width >= height) {
            // Adding width before dividing by twice the width rounds to nearest: 300 x 200 gives
            // (40000 + 300) / 600 = 67, so top is 16 and bottom 83. The products are 64-bit
            // because they could overflow an int.
            h = static_cast<int>((static_cast<long long>(height) * THUMBNAIL_SIDE * 2 + width) / (2LL * width));
            w = THUMBNAIL_SIDE;
        } else {
            w = static_cast<int>((static_cast<long long>(width) * THUMBNAIL_SIDE * 2 + height) / (2LL * height));
            h = THUMBNAIL_SIDE;
        }
        // A very thin picture can round to nothing: 1000 x 2 gives 1400 / 2000 = 0, which would
        // leave an empty rectangle.
        if (w < 1)
            w = 1;
        if (h < 1)
            h = 1;
    }
    r.left = CentredOffset(w);
    r.top = CentredOffset(h);
    r.right = r.left + w;
    r.bottom = r.top + h;
    return r;
}

HBITMAP FitPicture(HBITMAP picture, COLORREF background)
{
    BITMAP bm = {};
    if (!picture || !::GetObjectW(picture, sizeof(bm), &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0 ||
        !EnsureGdiplus())
        return nullptr;
    const int width = bm.bmWidth;
    const int height = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
    // Computed in 64 bits and checked before anything is allocated; a size that passes also keeps
    // stride within an int.
    const unsigned long long bytes = static_cast<unsigned long long>(width) * 4u * static_cast<unsigned>(height);
    if (bytes > FIT_SOURCE_BYTES_MAX)
        return nullptr;
    // The pixels top-down as 32-bit values, whatever the picture's own depth.
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    const int stride = width * 4;
    const size_t size = static_cast<size_t>(bytes);
    // This runs on the pane's worker: no room for the copy means no thumbnail, not an end.
    std::unique_ptr<BYTE[]> pixels(new (std::nothrow) BYTE[size]);
    if (!pixels)
        return nullptr;
    HDC screen = ::GetDC(nullptr);
    const int lines = ::GetDIBits(screen, picture, 0, height, pixels.get(), &bi, DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, screen);
    if (lines != height)
        return nullptr;
    // Sources below 32 bits carry no alpha, and a 32-bit one may leave it all 0, which would draw
    // as fully transparent. In both cases each alpha is set to 255.
    bool anyAlpha = false;
    if (bm.bmBitsPixel == 32)
        for (size_t i = 3; i < size && !anyAlpha; i += 4)
            anyAlpha = pixels[i] != 0;
    if (!anyAlpha)
        for (size_t i = 3; i < size; i += 4)
            pixels[i] = 0xFF;

    // source reads straight from pixels without copying, so the buffer must outlive it; being
    // declared earlier, it is destroyed later.
    Gdiplus::Bitmap source(width, height, stride, PixelFormat32bppPARGB, pixels.get());
    Gdiplus::Bitmap canvas(THUMBNAIL_SIDE, THUMBNAIL_SIDE, PixelFormat32bppARGB);
    if (source.GetLastStatus() != Gdiplus::Ok || canvas.GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    const RECT at = FittedRect(width, height);
    const int w = at.right - at.left, h = at.bottom - at.top;
    {
        Gdiplus::Graphics graphics(&canvas);
        graphics.Clear(Gdiplus::Color(255, GetRValue(background), GetGValue(background), GetBValue(background)));
        // An unscaled picture is drawn pixel for pixel, as smoothing could only blur it.
        const bool scaled = w != width || h != height;
        graphics.SetInterpolationMode(scaled ? Gdiplus::InterpolationModeHighQualityBicubic
                                             : Gdiplus::InterpolationModeNearestNeighbor);
        graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
        // Mirrored edges, so the border pixels are not blended with the transparent outside.
        Gdiplus::ImageAttributes edges;
        edges.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
        if (graphics.DrawImage(&source, Gdiplus::Rect(at.left, at.top, w, h), 0, 0, width, height, Gdiplus::UnitPixel,
                               &edges) != Gdiplus::Ok)
            return nullptr;
    }
    HBITMAP out = nullptr;
    if (canvas.GetHBITMAP(Gdiplus::Color(255, GetRValue(background), GetGValue(background), GetBValue(background)),
                          &out) != Gdiplus::Ok)
        return nullptr;
    return out;
}

}  // namespace trovana
