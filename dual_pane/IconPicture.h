// The pictures of the thumbnail view, all 100 x 100: an item's large icon at its own size
// centred on a square of the window colour, or an extracted picture of any size fitted into
// the square (proportions kept, centred). GDI+ is started once per process, on the first
// picture, and stays up for the process's life.
#pragma once

#include <windows.h>

namespace trovana {

const int THUMBNAIL_SIDE = 100;

// An extracted picture is copied whole as 32-bit pixels before it is scaled. Extractors may
// hand out a picture of any size whatever was asked for; past this (a 4096 x 4096 picture)
// it gets no thumbnail rather than a copy a 32-bit process may find no room for.
const unsigned long long FIT_SOURCE_BYTES_MAX = 64ull * 1024 * 1024;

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

// Where a picture of width x height goes in the square: its own size when it fits, else
// scaled down to fit with its proportions kept (at least one pixel a side); centred.
RECT FittedRect(int width, int height);

// A new 100 x 100 bitmap of picture fitted into the square (FittedRect) on background; null
// on failure, also for a picture past FIT_SOURCE_BYTES_MAX as 32-bit pixels or one there is
// no memory for. Extractors hand out pictures of any size and depth: 32-bit pixels
// are taken as premultiplied alpha unless every alpha is 0 (then the picture is opaque).
// The caller deletes the result; the picture stays the caller's.
HBITMAP FitPicture(HBITMAP picture, COLORREF background);

// Whether any pixel of 32-bit pixels has an alpha strictly between 0 and 255 (the icon's
// colour bitmap then carries real transparency, which the platform's conversion would lose).
bool HasPartialAlpha(const void* pixels, int width, int height, int stride);

}  // namespace trovana
