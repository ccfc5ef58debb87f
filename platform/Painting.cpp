// Single pixels and solid fills on the bitmap selected into a context.
#include <algorithm>
#include <memory>
#include <new>

#include "platform/GdiObjects.h"
#include "platform/Transfer.h"

namespace {

// Fills and single pixels take the colour the bitmap's table comes nearest to; a monochrome
// bitmap is black and white here, whatever the context's colours.
bool PaintSurface(HDC dc, PixelSurface& surface, SurfaceUse use) {
  if (!SelectedSurface(dc, surface, use)) return false;
  surface.IsMonochrome = false;
  return true;
}

}  // namespace

COLORREF GetPixel(HDC dc, int x, int y) {
  PixelSurface surface;
  if (!PaintSurface(dc, surface, SurfaceUse::Read) || !surface.Contains(x, y)) return CLR_INVALID;
  return ColorRefOf(surface.ColorOf(surface.Raw(x, y)) & kRgbMask);
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  PixelSurface surface;
  if (!PaintSurface(dc, surface, SurfaceUse::Write) || !surface.Contains(x, y)) return CLR_INVALID;
  const std::uint32_t raw = surface.RawOf(PixelWordOf(color));
  surface.SetRaw(x, y, raw);
  return ColorRefOf(surface.ColorOf(raw) & kRgbMask);
}

HBRUSH CreateSolidBrush(COLORREF color) {
  try {
    auto record = std::make_unique<BrushRecord>();
    record->Color = color & 0x00FFFFFF;
    return AddObject(std::move(record));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  const BrushRecord* record = FindBrush(brush);
  PixelSurface surface;
  if (rect == nullptr || record == nullptr || FindDeviceContext(dc) == nullptr) return 0;
  if (!PaintSurface(dc, surface, SurfaceUse::Write)) return 1;  // the screen takes it and shows nothing
  const std::uint32_t raw = surface.RawOf(PixelWordOf(record->Color));
  const std::int64_t left = std::max<std::int64_t>(rect->left, 0);
  const std::int64_t right = std::min<std::int64_t>(rect->right, surface.Width);
  const std::int64_t top = std::max<std::int64_t>(rect->top, 0);
  const std::int64_t bottom = std::min<std::int64_t>(rect->bottom, surface.Height);
  for (std::int64_t y = top; y < bottom; ++y) {
    for (std::int64_t x = left; x < right; ++x) surface.SetRaw(x, y, raw);
  }
  return 1;
}
