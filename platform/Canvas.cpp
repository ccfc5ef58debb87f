// The canvas: its context, filling with the brush colour, pixels, and drawing graphics onto it.
#include "platform/Canvas.h"

#include "platform/SystemColors.h"

HDC TCanvas::Handle() {
  if (handle_ == nullptr) CreateHandle();
  return handle_;
}

void TCanvas::FillRect(const TRect& rect) {
  const HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(ResolveSystemColor(BrushColor)));
  const RECT area{rect.Left, rect.Top, rect.Right, rect.Bottom};
  static_cast<void>(::FillRect(Handle(), &area, brush));  // a canvas without a bitmap shows nothing
  static_cast<void>(DeleteObject(brush));
}

TColor TCanvas::Pixel(int x, int y) {
  const COLORREF color = GetPixel(Handle(), x, y);
  return color == CLR_INVALID ? -1 : static_cast<TColor>(color);
}

void TCanvas::SetPixel(int x, int y, TColor color) {
  static_cast<void>(::SetPixel(Handle(), x, y, static_cast<COLORREF>(ResolveSystemColor(color))));  // off the bitmap: nothing
}

void TCanvas::Draw(int x, int y, TGraphic& graphic) {
  graphic.DrawOnCanvas(*this, TRect{x, y, x + graphic.Width(), y + graphic.Height()});
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic& graphic) { graphic.DrawOnCanvas(*this, rect); }
