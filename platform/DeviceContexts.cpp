// Device contexts: the screen context, selecting bitmaps, background and text colours.
#include <memory>
#include <new>

#include "platform/GdiObjects.h"

// Makes screen contexts and keeps the state that drawing reads from a context: the selected bitmap
// and two colours. Selection is recorded on both sides, in the context's SelectedBitmap and the
// bitmap's SelectedInto, so both must change together. Each operation looks its handles up first
// and reports failure by null, 0 or CLR_INVALID.
HDC GetDC(HWND window) {
  if (window != nullptr) return nullptr;  // there are no windows
  try {
    auto record = std::make_unique<DeviceContextRecord>();
    record->IsScreen = true;
    return AddDeviceContext(std::move(record));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int ReleaseDC(HWND window, HDC dc) {
  const DeviceContextRecord* context = FindDeviceContext(dc);
  if (window != nullptr || context == nullptr || !context->IsScreen) return 0;
  return RemoveDeviceContext(dc) ? 1 : 0;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  DeviceContextRecord* context = FindDeviceContext(dc);
  BitmapRecord* bitmap = FindBitmap(object);
  if (context == nullptr || context->IsScreen || bitmap == nullptr) return nullptr;
  // A bitmap lives in one context at a time; the stock bitmap is shared.
  if (!bitmap->IsStock && bitmap->SelectedInto != nullptr && bitmap->SelectedInto != dc) return nullptr;
  const HGDIOBJ previous = context->SelectedBitmap;
  // Unlinking comes before linking: when the selected bitmap is selected again, SelectedInto is
  // cleared here and set again below. In the reverse order it would end up null.
  if (BitmapRecord* old = FindBitmap(previous); old != nullptr && old->SelectedInto == dc) old->SelectedInto = nullptr;
  if (!bitmap->IsStock) bitmap->SelectedInto = dc;
  context->SelectedBitmap = object;
  return previous;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  DeviceContextRecord* context = FindDeviceContext(dc);
  if (context == nullptr) return CLR_INVALID;
  const COLORREF previous = context->BkColor;
  // Only the low 24 bits are kept, so 0xFF123456 is stored as 0x123456 and no colour set here can
  // equal CLR_INVALID.
  context->BkColor = color & 0x00FFFFFF;
  return previous;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  DeviceContextRecord* context = FindDeviceContext(dc);
  if (context == nullptr) return CLR_INVALID;
  const COLORREF previous = context->TextColor;
  // Blits from monochrome to colour paint 0 pixels in this colour and 1 pixels in BkColor.
  context->TextColor = color & 0x00FFFFFF;
  return previous;
}

COLORREF GetBkColor(HDC dc) {
  const DeviceContextRecord* context = FindDeviceContext(dc);
  return context == nullptr ? CLR_INVALID : context->BkColor;
}

COLORREF GetTextColor(HDC dc) {
  const DeviceContextRecord* context = FindDeviceContext(dc);
  return context == nullptr ? CLR_INVALID : context->TextColor;
}
