// The table of live graphics handles and the records behind them.
#include "platform/GdiObjects.h"

#include <unordered_map>
#include <utility>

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

GdiRecord* FindRecord(std::uintptr_t handle, bool isDeviceContext) {
  const RecordTable& table = LiveRecords();
  const auto found = table.find(handle);
  if (found == table.end()) return nullptr;
  if ((found->second->Kind == GdiKind::DeviceContext) != isDeviceContext) return nullptr;
  return found->second.get();
}

bool RemoveRecord(std::uintptr_t handle, bool isDeviceContext) {
  if (FindRecord(handle, isDeviceContext) == nullptr) return false;
  LiveRecords().erase(handle);
  return true;
}

std::uintptr_t HandleValue(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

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

BitmapRecord* FindBitmap(HGDIOBJ object) {
  GdiRecord* record = FindRecord(HandleValue(object), false);
  return record != nullptr && record->Kind == GdiKind::Bitmap ? static_cast<BitmapRecord*>(record) : nullptr;
}

bool RemoveDeviceContext(HDC dc) { return RemoveRecord(HandleValue(dc), true); }

bool RemoveObject(HGDIOBJ object) { return RemoveRecord(HandleValue(object), false); }

int LiveRecordCount() { return static_cast<int>(LiveRecords().size()); }
