// Device-format and monochrome bitmaps, bitmap descriptions, and DIB pixels in and out of bitmaps.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "platform/GdiObjects.h"
#include "platform/Transfer.h"

namespace {

constexpr int kDeviceBitCount = 32;

// A zero-filled device-format or monochrome bitmap, rows top-down; null when it cannot be had.
HBITMAP MakeDeviceBitmap(std::int64_t width, std::int64_t height, int bitCount) {
  if (width < 1 || height < 1 || width > std::numeric_limits<LONG>::max() ||
      height > std::numeric_limits<LONG>::max()) {
    return nullptr;
  }
  const std::int64_t rowStride = DibRowStride(width, bitCount);
  if (rowStride > std::numeric_limits<std::int64_t>::max() / height) return nullptr;
  const std::int64_t planeBytes = rowStride * height;
  if (static_cast<std::uint64_t>(planeBytes) > std::numeric_limits<std::size_t>::max()) return nullptr;
  try {
    auto record = std::make_unique<BitmapRecord>();
    record->IsDibSection = false;
    record->IsMonochrome = bitCount == 1;
    record->Width = width;
    record->Height = height;
    record->BitCount = bitCount;
    record->RowStride = rowStride;
    record->IsTopDown = true;
    BITMAPINFOHEADER& header = record->Format.bmiHeader;
    header = {sizeof(BITMAPINFOHEADER), static_cast<LONG>(width), -static_cast<LONG>(height), 1,
              static_cast<WORD>(bitCount), BI_RGB, 0, 0, 0, 0, 0};
    if (bitCount == 1) FillStandardColorTable(1, record->Format.bmiColors);
    if (!record->AllocatePixels(planeBytes)) return nullptr;
    return AddObject(std::move(record));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A bitmap seen through its colour table, as the DIB conversions see it: a monochrome bitmap is
// black and white rather than the contexts' colours.
PixelSurface ConversionSurface(const BitmapRecord& bitmap) {
  PixelSurface surface = SurfaceOf(bitmap);
  surface.IsMonochrome = false;
  return surface;
}

// Copies scan lines start .. start + lines - 1, counted from the bottom row of the bitmap, to or from
// the DIB, whose own scan lines count from its bottom row too. The rows copied.
int CopyScanLines(const PixelSurface& dest, const PixelSurface& source, UINT start, UINT lines, bool destIsDib) {
  const PixelSurface& bitmap = destIsDib ? source : dest;
  const PixelSurface& dib = destIsDib ? dest : source;
  if (dest.Width != source.Width) return 0;
  int copied = 0;
  for (std::int64_t scan = start; scan < std::int64_t{start} + lines; ++scan) {
    const std::int64_t dibScan = scan - start;
    if (scan >= bitmap.Height || dibScan >= dib.Height) break;
    const std::int64_t bitmapRow = bitmap.Height - 1 - scan;
    const std::int64_t dibRow = dib.Height - 1 - dibScan;
    const TransferRect dibRect{0, dibRow, dib.Width, 1};
    const TransferRect bitmapRect{0, bitmapRow, bitmap.Width, 1};
    TransferPixels(dest, destIsDib ? dibRect : bitmapRect, source, destIsDib ? bitmapRect : dibRect, SRCCOPY,
                   TransferColors{});
    ++copied;
  }
  return copied;
}

}  // namespace

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != kDeviceBitCount)) return nullptr;
  const int bitCount = static_cast<int>(bitsPerPixel);
  HBITMAP handle = MakeDeviceBitmap(width, height, bitCount);
  BitmapRecord* record = FindBitmap(handle);
  if (record == nullptr || bits == nullptr) return handle;
  // The given rows are padded to 2 bytes, ours to 4.
  const std::int64_t givenStride = (std::int64_t{width} * bitCount + 15) / 16 * 2;
  const auto* given = static_cast<const unsigned char*>(bits);
  for (std::int64_t y = 0; y < height; ++y) {
    std::memcpy(record->Pixels.get() + y * record->RowStride, given + y * givenStride,
                static_cast<std::size_t>(givenStride));
  }
  return handle;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  if (FindDeviceContext(dc) == nullptr) return nullptr;
  return MakeDeviceBitmap(width, height, kDeviceBitCount);
}

HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage) {
  if (header == nullptr || (dc != nullptr && FindDeviceContext(dc) == nullptr)) return nullptr;
  PixelSurface source;
  const bool initialise = (init & CBM_INIT) != 0;
  if (initialise && (usage != DIB_RGB_COLORS || !SurfaceOfDib(info, bits, source))) return nullptr;
  const std::int64_t height = header->biHeight < 0 ? -std::int64_t{header->biHeight} : header->biHeight;
  HBITMAP handle = MakeDeviceBitmap(header->biWidth, height, kDeviceBitCount);
  const BitmapRecord* record = FindBitmap(handle);
  if (record == nullptr || !initialise) return handle;
  const PixelSurface dest = ConversionSurface(*record);
  TransferPixels(dest, {0, 0, dest.Width, dest.Height}, source, {0, 0, source.Width, source.Height}, SRCCOPY,
                 TransferColors{});
  return handle;
}

int GetObjectA(HGDIOBJ object, int size, void* description) {
  if (const BitmapRecord* bitmap = FindBitmap(object)) {
    if (description == nullptr) return sizeof(BITMAP);
    BITMAP info{};
    info.bmWidth = static_cast<LONG>(bitmap->Width);
    info.bmHeight = static_cast<LONG>(bitmap->IsDibSection && bitmap->IsTopDown ? -bitmap->Height : bitmap->Height);
    info.bmWidthBytes = static_cast<LONG>(bitmap->RowStride);
    info.bmPlanes = 1;
    info.bmBitsPixel = static_cast<WORD>(bitmap->BitCount);
    info.bmBits = bitmap->IsDibSection ? bitmap->Pixels.get() : nullptr;
    const int copied = size < 0 ? 0 : (size < static_cast<int>(sizeof info) ? size : static_cast<int>(sizeof info));
    std::memcpy(description, &info, static_cast<std::size_t>(copied));
    return copied;
  }
  if (const PaletteRecord* palette = FindPalette(object)) {
    // A palette tells its number of entries.
    if (description == nullptr) return sizeof(WORD);
    if (size < static_cast<int>(sizeof(WORD))) return 0;
    const auto count = static_cast<WORD>(palette->Entries.size());
    std::memcpy(description, &count, sizeof count);
    return sizeof count;
  }
  return 0;
}

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
  const BitmapRecord* record = FindBitmap(bitmap);
  if (FindDeviceContext(dc) == nullptr || record == nullptr || info == nullptr || usage != DIB_RGB_COLORS) return 0;
  BITMAPINFOHEADER& header = info->bmiHeader;
  // Without pixels and a depth, the caller asks for the bitmap's own format.
  if (bits == nullptr && header.biBitCount == 0) {
    header = {sizeof(BITMAPINFOHEADER), static_cast<LONG>(record->Width),
              static_cast<LONG>(record->IsTopDown && record->IsDibSection ? -record->Height : record->Height), 1,
              static_cast<WORD>(record->BitCount), BI_RGB, 0, 0, 0, 0, 0};
    return 1;
  }
  if (header.biBitCount <= 8) {
    // The bitmap's own table when it has one of this depth; a fixed one otherwise.
    const bool ownTable = record->IsDibSection && record->BitCount == header.biBitCount;
    if (ownTable) {
      const PixelSurface own = SurfaceOf(*record);
      std::memcpy(info->bmiColors, record->Format.bmiColors, sizeof(RGBQUAD) * static_cast<std::size_t>(own.ColorCount));
    } else {
      FillStandardColorTable(header.biBitCount, info->bmiColors);
    }
  }
  if (bits == nullptr) return static_cast<int>(lines);
  PixelSurface dest;
  if (!SurfaceOfDib(info, bits, dest)) return 0;
  PixelSurface source = ConversionSurface(*record);
  if (record->IsDibSection && record->BitCount == header.biBitCount && record->BitCount <= 8) {
    // Same depth and the table just copied: the indices stay as they are, unused entries included.
    source.ColorCount = dest.ColorCount;
    source.Colors = dest.Colors;
  }
  return CopyScanLines(dest, source, start, lines, true);
}

int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  const BitmapRecord* record = FindBitmap(bitmap);
  PixelSurface source;
  // The stock bitmap is shared by every context and never written.
  if ((dc != nullptr && FindDeviceContext(dc) == nullptr) || record == nullptr || record->IsStock ||
      usage != DIB_RGB_COLORS || !SurfaceOfDib(info, bits, source)) {
    return 0;
  }
  return CopyScanLines(ConversionSurface(*record), source, start, lines, false);
}
