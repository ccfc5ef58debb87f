// The pixel transfer shared by the blits and the DIB conversions: stretching, colour rules, raster operations.
#pragma once

#include <cstdint>

#include "platform/Gdi.h"
#include "platform/PixelSurface.h"

struct DeviceContextRecord;

// The context colours a transfer between colour and monochrome uses.
struct TransferColors {
  COLORREF SourceBackground = RGB(255, 255, 255);
  COLORREF DestBackground = RGB(255, 255, 255);
  COLORREF DestText = RGB(0, 0, 0);
};

struct TransferRect {
  std::int64_t X = 0;
  std::int64_t Y = 0;       // from the top
  std::int64_t Width = 0;   // negative mirrors
  std::int64_t Height = 0;
};

bool IsSupportedRasterOp(DWORD rop);

// Stretches source's rectangle onto dest's by nearest neighbour (the source pixel under the centre
// of each destination pixel), converting colours and combining by rop. Pixels outside either
// surface are skipped. The surfaces must not share memory.
void TransferPixels(const PixelSurface& dest, const TransferRect& destRect, const PixelSurface& source,
                    const TransferRect& sourceRect, DWORD rop, const TransferColors& colors);

enum class SurfaceUse { Read, Write };

// The bitmap selected into a memory context as a surface; false for a bad or screen context, and
// for writing into the stock bitmap: every context shares it, so it draws nowhere, as the screen.
bool SelectedSurface(HDC dc, PixelSurface& surface, SurfaceUse use, DeviceContextRecord** context = nullptr);
