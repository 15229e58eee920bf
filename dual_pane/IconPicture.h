// The picture of an item without an extracted thumbnail: its large icon at its own size,
// centred on a 100 x 100 square of the window colour. GDI+ is started once per process, on
// the first picture, and stays up for the process's life.
#pragma once

#include <windows.h>

namespace trovana {

const int THUMBNAIL_SIDE = 100;

// Where a side of the given length starts when centred on the picture (0 when it fills it).
inline int CentredOffset(int side)
{
    return side >= THUMBNAIL_SIDE ? 0 : (THUMBNAIL_SIDE - side) / 2;
}

// True once GDI+ is up (started by the first call).
bool EnsureGdiplus();

// A new 100 x 100 bitmap of the icon centred on background; null on failure. The caller
// deletes it. The icon stays the caller's.
HBITMAP RenderIconPicture(HICON icon, COLORREF background);

// Whether any pixel of 32-bit pixels has an alpha strictly between 0 and 255 (the icon's
// colour bitmap then carries real transparency, which the platform's conversion would lose).
bool HasPartialAlpha(const void* pixels, int width, int height, int stride);

}  // namespace trovana
