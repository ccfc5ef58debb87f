// Software stand-in for the graphics device interface: handles, bitmaps, device contexts, transfers, palettes.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;

// Handles are opaque; every call checks them against the table of live objects. Any thread may
// make, use and delete objects; one object is used by one thread at a time, except the stock
// bitmap, which never changes.
struct HGDIOBJ__;
struct HDC__;
struct HWND__;
using HGDIOBJ = HGDIOBJ__*;
using HBITMAP = HGDIOBJ;
using HPALETTE = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HDC = HDC__*;
using HWND = HWND__*;

// A colour as the device calls take it: red in bits 0-7, green 8-15, blue 16-23.
using COLORREF = DWORD;
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
constexpr COLORREF RGB(BYTE red, BYTE green, BYTE blue) {
  return COLORREF{red} | (COLORREF{green} << 8) | (COLORREF{blue} << 16);
}

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: bottom-up rows
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

// Header and a colour table that always has room for 256 entries.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[256];
};

inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr DWORD CBM_INIT = 4;

// What GetObjectA tells about a bitmap.
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;  // negative for a top-down DIB section
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;  // the pixels of a DIB section; null for other bitmaps
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct PALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
};

// A logical palette with room for 256 entries; palNumEntries says how many count.
struct LOGPALETTE {
  WORD palVersion;
  WORD palNumEntries;
  PALETTEENTRY palPalEntry[256];
};

// Raster operations: destination := f(destination, source).
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD NOTSRCCOPY = 0x00330008;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCPAINT = 0x00EE0086;

// Bytes of one DIB row: bits rounded up to a multiple of 32.
std::int64_t DibRowStride(std::int64_t width, int bitCount);

// A memory device context; the argument names a context to be compatible with (null: the screen).
// It starts with a 1 x 1 monochrome stock bitmap selected, white background and black text colour.
// Every context shares the stock bitmap, so nothing is drawn into it: drawing there goes nowhere.
HDC CreateCompatibleDC(HDC compatibleWith);
// Deletes a memory context and frees the bitmap selected into it for use elsewhere; false for an
// unknown or already deleted handle and for a screen context.
bool DeleteDC(HDC dc);
// A context for the screen (window must be null); it draws nowhere and takes no bitmap.
HDC GetDC(HWND window);
// 1 when the screen context was released, 0 for any other handle.
int ReleaseDC(HWND window, HDC dc);

// Selects a bitmap into a memory context and returns the one it replaces; null (and no change)
// for a bad handle, a screen context, or a bitmap selected into another context.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Set a context's colours and return the previous one; CLR_INVALID for a bad context.
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
COLORREF GetTextColor(HDC dc);
// One pixel of the selected bitmap; CLR_INVALID outside it or for a bad context.
COLORREF GetPixel(HDC dc, int x, int y);
// Sets one pixel to the colour nearest to color the bitmap can hold; returns that colour or CLR_INVALID.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);

// A DIB section of the size and format in info; *bits receives the zero-filled pixel memory.
// Null (and *bits null) when the format is not supported or the memory cannot be had.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD offset);

// A bitmap of planes x bitsPerPixel: 1 x 1 gives a monochrome bitmap (1 white, 0 black), 1 x 32 one
// in the device format (blue, green, red and a fourth byte). bits, if given, holds the rows top-down,
// each padded to 2 bytes. Null for other formats or sizes below 1.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
// A zero-filled bitmap in the device format.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// A bitmap in the device format of header's size; with CBM_INIT its pixels are bits described by info.
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage);
// Copies the description of a bitmap (at most size bytes of a BITMAP); the bytes copied, 0 for a bad handle.
int GetObjectA(HGDIOBJ object, int size, void* description);
// Rows start .. start + lines - 1 (counted from the bottom row) of the bitmap, converted into bits in
// the format of info; for 1, 4 and 8 bits per pixel the colour table of info is filled too: the
// bitmap's own when it is a DIB section of that depth, else a fixed table for the depth. With bits
// null only the table is filled. The rows copied, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
// The reverse: rows of bits in the format of info converted into the bitmap. The rows copied.
int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);

// Transfers; the source rectangle is stretched to the destination one by nearest neighbour, and
// negative sizes mirror. Colour to monochrome: 1 where the source equals the source context's
// background colour. Monochrome to colour: the destination context's background colour for 1 and
// its text colour for 0. Pixels outside either bitmap are left alone. False for a bad handle or an
// unknown raster operation.
bool BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop);
bool StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, int sourceWidth,
                int sourceHeight, DWORD rop);
// The same from pixels in memory described by info. The rows transferred, 0 on failure.
int StretchDIBits(HDC dest, int x, int y, int width, int height, int sourceX, int sourceY, int sourceWidth,
                  int sourceHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);

HBRUSH CreateSolidBrush(COLORREF color);
// Fills the rectangle (right and bottom excluded) with the brush's colour, or the nearest one the bitmap holds.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// A palette holding exactly the entries given (1 to 256).
HPALETTE CreatePalette(const LOGPALETTE* palette);
// Copies entries start .. start + count - 1 that exist; the number copied. With entries null, the
// palette's size.
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries);
// The entry of least squared distance to the colour, the lowest index on ties; CLR_INVALID for a bad handle.
UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF color);

// Deletes a bitmap, palette or brush; false for an unknown or already deleted handle, a stock
// object, or a bitmap still selected into a context.
bool DeleteObject(HGDIOBJ object);

// Live device contexts and objects, stock objects not counted, for tests that look for leaks.
int GdiLiveObjectCount();
