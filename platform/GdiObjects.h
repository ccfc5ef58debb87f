// Records behind the handles of the software graphics device interface, and the table of live ones.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Gdi.h"
#include "platform/Heap.h"

enum class GdiKind { DeviceContext, Bitmap, Palette, Brush };

struct GdiRecord {
  explicit GdiRecord(GdiKind kind) : Kind(kind) {}
  virtual ~GdiRecord() = default;
  GdiRecord(const GdiRecord&) = delete;
  GdiRecord& operator=(const GdiRecord&) = delete;

  const GdiKind Kind;
  // Stock objects live for the whole process, cannot be deleted and are not counted as live.
  bool IsStock = false;
};

struct DeviceContextRecord : GdiRecord {
  DeviceContextRecord() : GdiRecord(GdiKind::DeviceContext) {}

  bool IsScreen = false;           // draws nowhere, takes no bitmap
  HBITMAP SelectedBitmap = nullptr;  // the stock bitmap in a new memory context
  COLORREF BkColor = RGB(255, 255, 255);
  COLORREF TextColor = RGB(0, 0, 0);
};

// A DIB section, a bitmap in the device format, or a monochrome bitmap; its format and pixels.
struct BitmapRecord : GdiRecord {
  BitmapRecord() : GdiRecord(GdiKind::Bitmap) {}

  // The header as given and the colour entries the format uses; the other entries are zero.
  // A monochrome bitmap holds black and white here.
  BITMAPINFO Format{};
  std::int64_t Width = 0;      // pixels
  std::int64_t Height = 0;     // rows, always positive
  int BitCount = 0;
  std::int64_t RowStride = 0;  // bytes, a multiple of 4
  bool IsTopDown = false;      // a negative biHeight puts the top row first in memory
  bool IsDibSection = true;    // false: device format or monochrome, made by the bitmap calls
  bool IsMonochrome = false;   // a 1-bit bitmap whose colours come from the contexts in transfers
  HDC SelectedInto = nullptr;  // the memory context holding it, if any
  HeapBlock Pixels;            // RowStride * Height bytes

  // Zero-filled pixel memory of planeBytes; false when it cannot be had. A huge plane costs
  // nothing until its rows are written.
  bool AllocatePixels(std::int64_t planeBytes);
};

struct PaletteRecord : GdiRecord {
  PaletteRecord() : GdiRecord(GdiKind::Palette) {}
  std::vector<PALETTEENTRY> Entries;
};

struct BrushRecord : GdiRecord {
  BrushRecord() : GdiRecord(GdiKind::Brush) {}
  COLORREF Color = 0;
};

// Records enter the table under a handle that is never handed out again, so a stale handle
// cannot name a later object. All return null or false for a handle of another kind. Any thread
// may call them; a record found stays valid until its handle is removed.
HDC AddDeviceContext(std::unique_ptr<DeviceContextRecord> record);
HGDIOBJ AddObject(std::unique_ptr<GdiRecord> record);
DeviceContextRecord* FindDeviceContext(HDC dc);
BitmapRecord* FindBitmap(HGDIOBJ object);
PaletteRecord* FindPalette(HGDIOBJ object);
BrushRecord* FindBrush(HGDIOBJ object);
bool RemoveDeviceContext(HDC dc);
// Any live object that is not a device context or a stock object.
bool RemoveObject(HGDIOBJ object);
int LiveRecordCount();
// The 1 x 1 monochrome bitmap a new memory context starts with.
HBITMAP StockMonochromeBitmap();
