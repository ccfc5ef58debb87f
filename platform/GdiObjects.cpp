// The table of live graphics handles and the records behind them.
#include "platform/GdiObjects.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "platform/Heap.h"

namespace {

using RecordTable = std::unordered_map<std::uintptr_t, std::unique_ptr<GdiRecord>>;

// The one program-wide table, shared by every thread. Its lock is held only while a record is
// added, looked up or removed: a call looks its handles up once, and pixel loops never lock. The
// record found stays valid while its handle lives, and a handle is used by one thread at a time.
struct HandleTable {
  std::shared_mutex mutex;
  RecordTable records;
  std::uintptr_t lastHandle = 0x1000;
  int stockCount = 0;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

std::uintptr_t AddRecord(std::unique_ptr<GdiRecord> record) {
  HandleTable& table = Handles();
  const bool isStock = record->IsStock;
  const std::lock_guard lock(table.mutex);
  // Counting up never reuses a value, unlike the record's address.
  const std::uintptr_t handle = ++table.lastHandle;
  table.records.emplace(handle, std::move(record));
  if (isStock) ++table.stockCount;
  return handle;
}

std::uintptr_t HandleValue(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

GdiRecord* FindIn(const RecordTable& records, std::uintptr_t handle, bool isDeviceContext) {
  const auto found = records.find(handle);
  if (found == records.end()) return nullptr;
  if ((found->second->Kind == GdiKind::DeviceContext) != isDeviceContext) return nullptr;
  return found->second.get();
}

GdiRecord* FindRecord(std::uintptr_t handle, bool isDeviceContext) {
  HandleTable& table = Handles();
  const std::shared_lock lock(table.mutex);
  return FindIn(table.records, handle, isDeviceContext);
}

bool RemoveRecord(std::uintptr_t handle, bool isDeviceContext) {
  HandleTable& table = Handles();
  std::unique_ptr<GdiRecord> removed;
  {
    const std::lock_guard lock(table.mutex);
    const auto found = table.records.find(handle);
    if (found == table.records.end() || found->second->IsStock ||
        (found->second->Kind == GdiKind::DeviceContext) != isDeviceContext) {
      return false;
    }
    removed = std::move(found->second);
    table.records.erase(found);
  }
  // Freeing the pixels happens outside the lock.
  return true;
}

template <class Record>
Record* FindObjectOfKind(HGDIOBJ object, GdiKind kind) {
  GdiRecord* record = FindRecord(HandleValue(object), false);
  return record != nullptr && record->Kind == kind ? static_cast<Record*>(record) : nullptr;
}

}  // namespace

HDC AddDeviceContext(std::unique_ptr<DeviceContextRecord> record) {
  return reinterpret_cast<HDC>(AddRecord(std::move(record)));
}

HGDIOBJ AddObject(std::unique_ptr<GdiRecord> record) {
  return reinterpret_cast<HGDIOBJ>(AddRecord(std::move(record)));
}

DeviceContextRecord* FindDeviceContext(HDC dc) {
  return static_cast<DeviceContextRecord*>(FindRecord(HandleValue(dc), true));
}

BitmapRecord* FindBitmap(HGDIOBJ object) { return FindObjectOfKind<BitmapRecord>(object, GdiKind::Bitmap); }

PaletteRecord* FindPalette(HGDIOBJ object) { return FindObjectOfKind<PaletteRecord>(object, GdiKind::Palette); }

BrushRecord* FindBrush(HGDIOBJ object) { return FindObjectOfKind<BrushRecord>(object, GdiKind::Brush); }

bool RemoveDeviceContext(HDC dc) { return RemoveRecord(HandleValue(dc), true); }

bool RemoveObject(HGDIOBJ object) { return RemoveRecord(HandleValue(object), false); }

int LiveRecordCount() {
  HandleTable& table = Handles();
  const std::shared_lock lock(table.mutex);
  return static_cast<int>(table.records.size()) - table.stockCount;
}

HBITMAP StockMonochromeBitmap() {
  // Made once, by whichever thread asks first; its pixel is never written (see IsStock).
  static const HBITMAP stock = [] {
    auto record = std::make_unique<BitmapRecord>();
    record->IsStock = true;
    record->IsDibSection = false;
    record->IsMonochrome = true;
    record->Width = 1;
    record->Height = 1;
    record->BitCount = 1;
    record->RowStride = 4;
    record->Format.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, 1, 1, 1, BI_RGB, 0, 0, 0, 0, 0};
    record->Format.bmiColors[1] = {255, 255, 255, 0};
    record->Pixels = MakeZeroedBlock(4);
    return AddObject(std::move(record));
  }();
  return stock;
}

bool BitmapRecord::AllocatePixels(std::int64_t planeBytes) {
  const auto bytes = static_cast<std::size_t>(planeBytes);
  Pixels.reset(static_cast<unsigned char*>(std::calloc(bytes == 0 ? 1 : bytes, 1)));
  if (Pixels == nullptr) return false;
  AdviseLargePages(Pixels.get(), bytes);
  return true;
}
