// Logical palettes: creation, reading entries back, nearest-colour lookup.
#include <algorithm>
#include <memory>
#include <new>

#include "platform/GdiObjects.h"

HPALETTE CreatePalette(const LOGPALETTE* palette) {
  // An accepted palette has 1 to 256 entries, so GetNearestPaletteIndex has at least one
  // candidate.
  if (palette == nullptr || palette->palNumEntries == 0 || palette->palNumEntries > 256) return nullptr;
  try {
    auto record = std::make_unique<PaletteRecord>();
    // Copies palNumEntries entries, which the caller must have laid out from palPalEntry on; the
    // caller's block is not needed afterwards.
    record->Entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
    return AddObject(std::move(record));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries) {
  const PaletteRecord* record = FindPalette(palette);
  if (record == nullptr) return 0;
  const auto size = static_cast<UINT>(record->Entries.size());
  // A null buffer asks for the number of entries; start and count are then ignored.
  if (entries == nullptr) return size;
  if (start >= size) return 0;
  // start is below size here, so the subtraction cannot wrap: with 256 entries, start 250 and
  // count 10, 6 are copied.
  const UINT copied = std::min(count, size - start);
  std::copy_n(record->Entries.begin() + start, copied, entries);
  return copied;
}

UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF color) {
  const PaletteRecord* record = FindPalette(palette);
  if (record == nullptr) return CLR_INVALID;
  const int red = static_cast<int>(color & 0xFF);
  const int green = static_cast<int>((color >> 8) & 0xFF);
  const int blue = static_cast<int>((color >> 16) & 0xFF);
  UINT best = 0;
  // Negative means no entry has been measured yet; real distances run from 0 to 3 * 255 * 255 =
  // 195075, which fits an int.
  int bestDistance = -1;
  for (UINT i = 0; i < record->Entries.size(); ++i) {
    const PALETTEENTRY& entry = record->Entries[i];
    const int distance = (entry.peRed - red) * (entry.peRed - red) + (entry.peGreen - green) * (entry.peGreen - green) +
                         (entry.peBlue - blue) * (entry.peBlue - blue);
    if (bestDistance < 0 || distance < bestDistance) {  // strictly less: the lowest index wins a tie
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}
