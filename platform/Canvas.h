// The drawing surface of the graphics framework: a device context with a brush colour and pixel access.
#pragma once

#include "platform/Gdi.h"
#include "platform/Graphics.h"

class TCanvas {
 public:
  TCanvas() = default;
  // A canvas over a context it does not own.
  explicit TCanvas(HDC dc) : handle_(dc) {}
  virtual ~TCanvas() = default;
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  // The context to draw into; a canvas that makes its own makes it here.
  HDC Handle();
  void SetHandle(HDC dc) { handle_ = dc; }

  // The colour FillRect paints with; system colours allowed.
  TColor BrushColor = 0xFFFFFF;
  // Right and bottom excluded.
  void FillRect(const TRect& rect);
  // -1 outside the bitmap.
  TColor Pixel(int x, int y);
  void SetPixel(int x, int y, TColor color);
  // The graphic at its own size with its top-left corner at (x, y), or stretched to rect.
  void Draw(int x, int y, TGraphic& graphic);
  void StretchDraw(const TRect& rect, TGraphic& graphic);

 protected:
  virtual void CreateHandle() {}
  HDC handle_ = nullptr;
};
