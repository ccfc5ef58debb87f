// Software stand-in for the graphics device interface: handles, device contexts and DIB sections.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;

// Handles are opaque; every call checks them against the table of live objects.
struct HGDIOBJ__;
struct HDC__;
using HGDIOBJ = HGDIOBJ__*;
using HBITMAP = HGDIOBJ;
using HPALETTE = HGDIOBJ;
using HDC = HDC__*;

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

// Bytes of one DIB row: bits rounded up to a multiple of 32.
std::int64_t DibRowStride(std::int64_t width, int bitCount);

// A memory device context; the argument names a context to be compatible with (null: the screen).
HDC CreateCompatibleDC(HDC compatibleWith);
// Deletes a memory context; false for an unknown or already deleted handle.
bool DeleteDC(HDC dc);

// A DIB section of the size and format in info; *bits receives the zero-filled pixel memory.
// Null (and *bits null) when the format is not supported or the memory cannot be had.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD offset);

// Deletes a bitmap or palette; false for an unknown or already deleted handle.
bool DeleteObject(HGDIOBJ object);

// Live device contexts and objects, for tests that look for leaks.
int GdiLiveObjectCount();
