// Transfers between bitmaps and from DIB memory: BitBlt, StretchBlt, StretchDIBits.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/GdiObjects.h"
#include "platform/Transfer.h"

namespace {

// Destination cell by source cell, as the colours of both sides say.
class CellConverter {
 public:
  CellConverter(const PixelSurface& dest, const PixelSurface& source, const TransferColors& colors)
      : dest_(dest), source_(source), colors_(colors) {
    sameTable_ = dest.BitCount <= 8 && dest.BitCount == source.BitCount && !dest.IsMonochrome &&
                 !source.IsMonochrome && dest.ColorCount == source.ColorCount &&
                 std::memcmp(dest.Colors, source.Colors, sizeof(RGBQUAD) * static_cast<std::size_t>(dest.ColorCount)) ==
                     0;
  }

  std::uint32_t Convert(std::uint32_t raw) {
    if (dest_.IsMonochrome) {
      if (source_.IsMonochrome) return raw;
      // Colour to monochrome: 1 exactly where the source shows its context's background colour.
      const PixelWord background = PixelWordOf(colors_.SourceBackground) & kRgbMask;
      return (source_.ColorOf(raw) & kRgbMask) == background ? 1 : 0;
    }
    if (source_.IsMonochrome) {
      // Monochrome to colour: 1 takes the background colour, 0 the text colour.
      return Nearest(PixelWordOf(raw != 0 ? colors_.DestBackground : colors_.DestText));
    }
    if (sameTable_ || (dest_.BitCount == 32 && source_.BitCount == 32)) return raw;
    return Nearest(source_.ColorOf(raw));
  }

 private:
  std::uint32_t Nearest(PixelWord color) {
    // Neighbouring pixels often share a colour; the palette search is the slow part.
    if (!hasCached_ || color != cachedColor_) {
      cachedColor_ = color;
      cachedRaw_ = dest_.RawOf(color);
      hasCached_ = true;
    }
    return cachedRaw_;
  }

  const PixelSurface& dest_;
  const PixelSurface& source_;
  const TransferColors& colors_;
  bool sameTable_ = false;
  bool hasCached_ = false;
  PixelWord cachedColor_ = 0;
  std::uint32_t cachedRaw_ = 0;
};

std::uint32_t Combine(DWORD rop, std::uint32_t dest, std::uint32_t source, std::uint32_t mask) {
  switch (rop) {
    case NOTSRCCOPY: return ~source & mask;
    case SRCAND: return dest & source;
    case SRCPAINT: return dest | source;
    default: return source;
  }
}

// Maps destination offset i (0 .. count - 1 along a span) to a source offset.
struct SpanMap {
  SpanMap(std::int64_t destStart, std::int64_t destSize, std::int64_t sourceStart, std::int64_t sourceSize) {
    destCount = destSize < 0 ? -destSize : destSize;
    destFirst = destSize < 0 ? destStart + destSize : destStart;
    sourceCount = sourceSize < 0 ? -sourceSize : sourceSize;
    sourceFirst = sourceSize < 0 ? sourceStart + sourceSize : sourceStart;
    mirrored = (destSize < 0) != (sourceSize < 0);
  }
  std::int64_t SourceAt(std::int64_t i) const {
    // The source pixel under the destination pixel's centre: stretching there and back again
    // lands every pixel where it started.
    const std::int64_t offset = (2 * i + 1) * sourceCount / (2 * destCount);
    return sourceFirst + (mirrored ? sourceCount - 1 - offset : offset);
  }
  std::int64_t destFirst, destCount, sourceFirst, sourceCount;
  bool mirrored;
};

bool Blit(HDC destDc, const TransferRect& destRect, HDC sourceDc, const TransferRect& sourceRect, DWORD rop) {
  if (!IsSupportedRasterOp(rop)) return false;
  PixelSurface dest;
  PixelSurface source;
  DeviceContextRecord* destContext = nullptr;
  DeviceContextRecord* sourceContext = nullptr;
  const bool hasDest = SelectedSurface(destDc, dest, SurfaceUse::Write, &destContext);
  const bool hasSource = SelectedSurface(sourceDc, source, SurfaceUse::Read, &sourceContext);
  if (destContext == nullptr || sourceContext == nullptr) return false;
  if (!hasDest || !hasSource) return true;  // a screen context draws nowhere
  // A bitmap copied onto itself reads from a copy, so overlapping rectangles come out right.
  std::vector<unsigned char> sourceCopy;
  if (source.Bits == dest.Bits) {
    sourceCopy.assign(source.Bits, source.Bits + source.RowStride * source.Height);
    source.Bits = sourceCopy.data();
  }
  const TransferColors colors{sourceContext->BkColor, destContext->BkColor, destContext->TextColor};
  TransferPixels(dest, destRect, source, sourceRect, rop, colors);
  return true;
}

}  // namespace

bool IsSupportedRasterOp(DWORD rop) { return rop == SRCCOPY || rop == NOTSRCCOPY || rop == SRCAND || rop == SRCPAINT; }

void TransferPixels(const PixelSurface& dest, const TransferRect& destRect, const PixelSurface& source,
                    const TransferRect& sourceRect, DWORD rop, const TransferColors& colors) {
  if (destRect.Width == 0 || destRect.Height == 0 || sourceRect.Width == 0 || sourceRect.Height == 0) return;
  const SpanMap columns(destRect.X, destRect.Width, sourceRect.X, sourceRect.Width);
  const SpanMap rows(destRect.Y, destRect.Height, sourceRect.Y, sourceRect.Height);
  CellConverter converter(dest, source, colors);
  const std::uint32_t mask = dest.RawMask();
  // Only the part of the destination span that lies on the surface is visited, so a huge
  // rectangle costs no more than the surface it lands on.
  const std::int64_t firstRow = std::max<std::int64_t>(0, -rows.destFirst);
  const std::int64_t endRow = std::min<std::int64_t>(rows.destCount, dest.Height - rows.destFirst);
  const std::int64_t firstColumn = std::max<std::int64_t>(0, -columns.destFirst);
  const std::int64_t endColumn = std::min<std::int64_t>(columns.destCount, dest.Width - columns.destFirst);
  for (std::int64_t j = firstRow; j < endRow; ++j) {
    const std::int64_t destY = rows.destFirst + j;
    const std::int64_t sourceY = rows.SourceAt(j);
    if (sourceY < 0 || sourceY >= source.Height) continue;
    for (std::int64_t i = firstColumn; i < endColumn; ++i) {
      const std::int64_t destX = columns.destFirst + i;
      const std::int64_t sourceX = columns.SourceAt(i);
      if (sourceX < 0 || sourceX >= source.Width) continue;
      const std::uint32_t value = converter.Convert(source.Raw(sourceX, sourceY));
      const std::uint32_t old = rop == SRCCOPY || rop == NOTSRCCOPY ? 0 : dest.Raw(destX, destY);
      dest.SetRaw(destX, destY, Combine(rop, old, value, mask));
    }
  }
}

bool SelectedSurface(HDC dc, PixelSurface& surface, SurfaceUse use, DeviceContextRecord** context) {
  surface = PixelSurface{};
  DeviceContextRecord* record = FindDeviceContext(dc);
  if (context != nullptr) *context = record;
  if (record == nullptr || record->IsScreen) return false;
  const BitmapRecord* bitmap = FindBitmap(record->SelectedBitmap);
  if (bitmap == nullptr || (use == SurfaceUse::Write && bitmap->IsStock)) return false;
  surface = SurfaceOf(*bitmap);
  return true;
}

bool BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) {
  return Blit(dest, {x, y, width, height}, source, {sourceX, sourceY, width, height}, rop);
}

bool StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, int sourceWidth,
                int sourceHeight, DWORD rop) {
  return Blit(dest, {x, y, width, height}, source, {sourceX, sourceY, sourceWidth, sourceHeight}, rop);
}

int StretchDIBits(HDC dest, int x, int y, int width, int height, int sourceX, int sourceY, int sourceWidth,
                  int sourceHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  PixelSurface source;
  if (usage != DIB_RGB_COLORS || !IsSupportedRasterOp(rop) || !SurfaceOfDib(info, bits, source)) return 0;
  PixelSurface surface;
  DeviceContextRecord* context = nullptr;
  const bool hasSurface = SelectedSurface(dest, surface, SurfaceUse::Write, &context);
  if (context == nullptr) return 0;
  // The source rectangle of a bottom-up DIB is measured from its bottom row.
  const std::int64_t top =
      source.IsTopDown ? sourceY : source.Height - std::int64_t{sourceY} - std::int64_t{sourceHeight};
  if (hasSurface) {
    const TransferColors colors{context->BkColor, context->BkColor, context->TextColor};
    TransferPixels(surface, {x, y, width, height}, source, {sourceX, top, sourceWidth, sourceHeight}, rop, colors);
  }
  return sourceHeight < 0 ? -sourceHeight : sourceHeight;
}
