// The framework's bitmap: an owned bitmap handle with size, pixel format, transparency, canvas and clipboard data.
#pragma once

#include <memory>

#include "platform/Canvas.h"
#include "platform/Gdi.h"
#include "platform/Graphics.h"

// pfDevice is the device format; the others are DIB sections of that depth (pf1bit may also be
// a monochrome bitmap adopted as a handle).
enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf24bit, pf32bit };

class TBitmapCanvas;

class TBitmap : public TPersistent {
 public:
  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  const char* ClassName() const override { return "TBitmap"; }
  // Another bitmap is copied with its format and transparency; other sources give themselves.
  void AssignFrom(const TPersistent& source) override;

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return handle_ == nullptr; }
  // Resizing keeps the pixels that stay inside and paints new ones white; a side of 0 leaves no handle.
  void SetWidth(int width) { SetSize(width, height_); }
  void SetHeight(int height) { SetSize(width_, height); }
  void SetSize(int width, int height);

  // Still owned by the bitmap.
  HBITMAP Handle() const { return handle_; }
  // Adopts handle (frees it later) and takes size and format from it; the old handle is freed.
  void SetHandle(HBITMAP handle);
  // Gives the handle to the caller; the bitmap is empty afterwards.
  HBITMAP ReleaseHandle();

  TPixelFormat PixelFormat() const { return format_; }
  // Converts the pixels to the format. A palette depth takes the fixed table of that depth when the
  // colours are all in it, else the bitmap's own colours when few enough, else the fixed table.
  void SetPixelFormat(TPixelFormat format);

  // Until set, the colour of the bottom-left pixel (black for an empty bitmap).
  TColor TransparentColor() const;
  void SetTransparentColor(TColor color);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value) { transparent_ = value; }

  TCanvas& Canvas();

  // CF_BITMAP only: data is a bitmap that stays the caller's; its copy becomes this bitmap's
  // content. The palette is not needed: the bitmap carries its colours. Raises EInvalidGraphic
  // for another format or a bad handle.
  void LoadFromClipboardFormat(UINT format, HGDIOBJ data, HPALETTE palette);
  // A copy of the bitmap (null when empty) and, for a palette depth, a palette of its colour
  // table; both become the caller's.
  void SaveToClipboardFormat(UINT& format, HGDIOBJ& data, HPALETTE& palette) const;

 private:
  void ReplaceHandle(HBITMAP handle);

  HBITMAP handle_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  TPixelFormat format_ = TPixelFormat::pfDevice;
  TColor transparentColor_ = 0;
  bool hasTransparentColor_ = false;
  bool transparent_ = false;
  std::unique_ptr<TBitmapCanvas> canvas_;
};
