// Memory device contexts, DIB sections and deletion of the software graphics device interface.
#include "platform/Gdi.h"

#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "platform/GdiObjects.h"

namespace {

bool IsSupportedBitCount(int bitCount) {
  return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 24 || bitCount == 32;
}

bool IsSupportedFormat(const BITMAPINFOHEADER& header) {
  return header.biSize == sizeof(BITMAPINFOHEADER) && header.biWidth > 0 && header.biHeight != 0 &&
         header.biPlanes == 1 && IsSupportedBitCount(header.biBitCount) && header.biCompression == BI_RGB;
}

// Entries of the colour table a format reads: all 2^bits unless biClrUsed names fewer.
DWORD UsedColorCount(const BITMAPINFOHEADER& header) {
  if (header.biBitCount > 8) return 0;
  const DWORD full = DWORD{1} << header.biBitCount;
  return header.biClrUsed != 0 && header.biClrUsed < full ? header.biClrUsed : full;
}

}  // namespace

std::int64_t DibRowStride(std::int64_t width, int bitCount) {
  return ((width * bitCount + 31) & ~std::int64_t{31}) / 8;
}

HDC CreateCompatibleDC(HDC compatibleWith) {
  if (compatibleWith != nullptr && FindDeviceContext(compatibleWith) == nullptr) return nullptr;
  try {
    auto record = std::make_unique<DeviceContextRecord>();
    record->SelectedBitmap = StockMonochromeBitmap();
    return AddDeviceContext(std::move(record));
  } catch (const std::bad_alloc&) {
    return nullptr;  // a failed creation answers null, as the real call does
  }
}

bool DeleteDC(HDC dc) {
  const DeviceContextRecord* context = FindDeviceContext(dc);
  if (context == nullptr || context->IsScreen) return false;
  // The bitmap it held may now be selected elsewhere or deleted.
  if (BitmapRecord* bitmap = FindBitmap(context->SelectedBitmap); bitmap != nullptr && bitmap->SelectedInto == dc) {
    bitmap->SelectedInto = nullptr;
  }
  return RemoveDeviceContext(dc);
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD offset) {
  if (bits != nullptr) *bits = nullptr;
  if (info == nullptr || !IsSupportedFormat(info->bmiHeader)) return nullptr;
  // Only colour tables of RGB values and memory of our own are supported.
  if (usage != DIB_RGB_COLORS || section != nullptr || offset != 0) return nullptr;
  if (dc != nullptr && FindDeviceContext(dc) == nullptr) return nullptr;

  const BITMAPINFOHEADER& header = info->bmiHeader;
  const std::int64_t rowStride = DibRowStride(header.biWidth, header.biBitCount);
  const std::int64_t rows = header.biHeight < 0 ? -std::int64_t{header.biHeight} : header.biHeight;
  // The widest row is about 2^33 bytes and there may be 2^31 rows: the product can overflow.
  if (rowStride > std::numeric_limits<std::int64_t>::max() / rows) return nullptr;
  const std::int64_t planeBytes = rowStride * rows;
  if (static_cast<std::uint64_t>(planeBytes) > std::numeric_limits<std::size_t>::max()) return nullptr;

  try {
    auto record = std::make_unique<BitmapRecord>();
    record->Format.bmiHeader = header;
    const DWORD colorCount = UsedColorCount(header);
    for (DWORD i = 0; i < colorCount; ++i) record->Format.bmiColors[i] = info->bmiColors[i];
    record->Width = header.biWidth;
    record->Height = rows;
    record->BitCount = header.biBitCount;
    record->RowStride = rowStride;
    record->IsTopDown = header.biHeight < 0;
    if (!record->AllocatePixels(planeBytes)) return nullptr;
    void* pixels = record->Pixels.get();
    HBITMAP bitmap = AddObject(std::move(record));
    if (bits != nullptr) *bits = pixels;
    return bitmap;
  } catch (const std::bad_alloc&) {
    return nullptr;  // a failed creation answers null, as the real call does
  }
}

bool DeleteObject(HGDIOBJ object) {
  // A bitmap still selected into a context stays, as the real call keeps it: the leak shows.
  if (const BitmapRecord* bitmap = FindBitmap(object); bitmap != nullptr && bitmap->SelectedInto != nullptr) {
    return false;
  }
  return RemoveObject(object);
}

int GdiLiveObjectCount() { return LiveRecordCount(); }
