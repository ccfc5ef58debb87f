// Records behind the handles of the software graphics device interface, and the table of live ones.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Gdi.h"
#include "platform/Heap.h"

enum class GdiKind { DeviceContext, Bitmap };

struct GdiRecord {
  explicit GdiRecord(GdiKind kind) : Kind(kind) {}
  virtual ~GdiRecord() = default;
  GdiRecord(const GdiRecord&) = delete;
  GdiRecord& operator=(const GdiRecord&) = delete;

  const GdiKind Kind;
};

struct DeviceContextRecord : GdiRecord {
  DeviceContextRecord() : GdiRecord(GdiKind::DeviceContext) {}
};

// A DIB section: its format as created and the pixel memory it owns.
struct BitmapRecord : GdiRecord {
  BitmapRecord() : GdiRecord(GdiKind::Bitmap) {}

  // The header as given and the colour entries the format uses; the other entries are zero.
  BITMAPINFO Format{};
  std::int64_t Width = 0;      // pixels
  std::int64_t Height = 0;     // rows, always positive
  int BitCount = 0;
  std::int64_t RowStride = 0;  // bytes, a multiple of 4
  bool IsTopDown = false;      // a negative biHeight puts the top row first in memory
  HeapBlock Pixels;            // RowStride * Height bytes
};

// Records enter the table under a handle that is never handed out again, so a stale handle
// cannot name a later object. All return null or false for a handle of another kind.
HDC AddDeviceContext(std::unique_ptr<DeviceContextRecord> record);
HGDIOBJ AddObject(std::unique_ptr<GdiRecord> record);
DeviceContextRecord* FindDeviceContext(HDC dc);
BitmapRecord* FindBitmap(HGDIOBJ object);
bool RemoveDeviceContext(HDC dc);
// Any live object that is not a device context.
bool RemoveObject(HGDIOBJ object);
int LiveRecordCount();
