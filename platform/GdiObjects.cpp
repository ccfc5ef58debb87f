// The table of live graphics handles and the records behind them.
#include "platform/GdiObjects.h"

#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "platform/Heap.h"

namespace {

using RecordTable = std::unordered_map<std::uintptr_t, std::unique_ptr<GdiRecord>>;

RecordTable& LiveRecords() {
  static RecordTable table;
  return table;
}

std::uintptr_t AddRecord(std::unique_ptr<GdiRecord> record) {
  // Counting up never reuses a value, unlike the record's address.
  static std::uintptr_t lastHandle = 0x1000;
  const std::uintptr_t handle = ++lastHandle;
  LiveRecords().emplace(handle, std::move(record));
  return handle;
}

std::uintptr_t HandleValue(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

GdiRecord* FindRecord(std::uintptr_t handle, bool isDeviceContext) {
  const RecordTable& table = LiveRecords();
  const auto found = table.find(handle);
  if (found == table.end()) return nullptr;
  if ((found->second->Kind == GdiKind::DeviceContext) != isDeviceContext) return nullptr;
  return found->second.get();
}

bool RemoveRecord(std::uintptr_t handle, bool isDeviceContext) {
  const GdiRecord* record = FindRecord(handle, isDeviceContext);
  if (record == nullptr || record->IsStock) return false;
  LiveRecords().erase(handle);
  return true;
}

int& StockRecordCount() {
  static int count = 0;
  return count;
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

int LiveRecordCount() { return static_cast<int>(LiveRecords().size()) - StockRecordCount(); }

HBITMAP StockMonochromeBitmap() {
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
    ++StockRecordCount();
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
