// Guards for the device contexts and bitmaps a drawing or conversion call makes and must release.
#pragma once

#include "platform/Gdi.h"

// A memory context, deleted at the end of the call; null when none could be made.
class MemoryContext {
 public:
  explicit MemoryContext(HDC compatibleWith) : dc_(CreateCompatibleDC(compatibleWith)) {}
  ~MemoryContext() {
    if (dc_ != nullptr) static_cast<void>(DeleteDC(dc_));  // can't report here
  }
  MemoryContext(const MemoryContext&) = delete;
  MemoryContext& operator=(const MemoryContext&) = delete;
  HDC Get() const { return dc_; }

 private:
  HDC dc_;
};

// The screen context, released at the end of the call.
class ScreenContext {
 public:
  ScreenContext() : dc_(GetDC(nullptr)) {}
  ~ScreenContext() {
    if (dc_ != nullptr) static_cast<void>(ReleaseDC(nullptr, dc_));  // can't report here
  }
  ScreenContext(const ScreenContext&) = delete;
  ScreenContext& operator=(const ScreenContext&) = delete;
  HDC Get() const { return dc_; }

 private:
  HDC dc_;
};

// A bitmap made for one call and selected into a context; at the end the context's previous
// bitmap goes back and this one is deleted. A null bitmap is held and selected by nobody.
class SelectedBitmap {
 public:
  SelectedBitmap(HDC dc, HBITMAP bitmap) : dc_(dc), bitmap_(bitmap) {
    if (bitmap_ != nullptr) previous_ = SelectObject(dc_, bitmap_);
  }
  ~SelectedBitmap() {
    // Results can't be reported here; a failed restore leaves the delete to fail harmlessly.
    if (previous_ != nullptr) static_cast<void>(SelectObject(dc_, previous_));
    if (bitmap_ != nullptr) static_cast<void>(DeleteObject(bitmap_));
  }
  SelectedBitmap(const SelectedBitmap&) = delete;
  SelectedBitmap& operator=(const SelectedBitmap&) = delete;
  HBITMAP Get() const { return bitmap_; }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ previous_ = nullptr;
};
