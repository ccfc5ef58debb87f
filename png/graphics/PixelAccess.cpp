// Single pixels as platform colours, the transparency kind and key colour, and the platform palette.
#include <algorithm>

#include "platform/SystemColors.h"
#include "png/PixelFormat.h"
#include "png/PngObject.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/chunks/ChunkPLTE.h"
#include "png/chunks/ChunktRNS.h"
#include "png/graphics/StorageCells.h"

namespace {

TColor MakeColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<TColor>(red | (green << 8) | (blue << 16));
}

std::uint8_t RedOf(TColor color) { return static_cast<std::uint8_t>(color); }
std::uint8_t GreenOf(TColor color) { return static_cast<std::uint8_t>(color >> 8); }
std::uint8_t BlueOf(TColor color) { return static_cast<std::uint8_t>(color >> 16); }

// Entry of least squared distance among the first count entries of the table, the lowest on ties.
std::uint32_t NearestEntry(const RGBQUAD* table, int count, TColor color) {
  std::uint32_t best = 0;
  int bestDistance = -1;
  for (int i = 0; i < count; ++i) {
    const int dr = table[i].rgbRed - RedOf(color);
    const int dg = table[i].rgbGreen - GreenOf(color);
    const int db = table[i].rgbBlue - BlueOf(color);
    const int distance = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || distance < bestDistance) {
      best = static_cast<std::uint32_t>(i);
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace

TTransparencyKind TPNGObject::TransparencyKind() const {
  const TChunkIHDR& header = Header();
  const TChunktRNS* transparency = ChunkList.FirstOfClass<TChunktRNS>();
  switch (header.ColorType) {
    case ctGray:
    case ctRgb: return transparency != nullptr ? tkKeyColor : tkNone;
    case ctPalette:
      if (transparency == nullptr) return tkNone;
      return transparency->HasKeyColor ? tkKeyColor : tkPartial;
    case ctGrayAlpha:
    case ctRgbAlpha: return tkPartial;
    default: return tkNone;
  }
}

TColor TPNGObject::KeyColor() const {
  const TChunktRNS* transparency = ChunkList.FirstOfClass<TChunktRNS>();
  return transparency != nullptr ? transparency->KeyColor() : 0;
}

TColor TPNGObject::PixelColor(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
  const TChunkIHDR& header = Header();
  const unsigned char* row = PixelRow(y);
  const int bitCount = header.DibInfo.bmiHeader.biBitCount;
  if (row == nullptr) return 0;  // a colour type without a colour plane
  switch (header.ColorType) {
    case ctGray:
    case ctPalette: {
      if (!IsCellDepth(bitCount)) return 0;
      const std::uint32_t cell = CellAt(row, bitCount, x);
      if (header.ColorType == ctPalette) {
        // A palette image without a palette has no colours: black.
        const TChunkPLTE* palette = ChunkList.FirstOfClass<TChunkPLTE>();
        if (palette == nullptr) return 0;
        const std::uint32_t entry = palette->PaletteEntry(static_cast<std::uint8_t>(cell));
        return MakeColor(GammaLUT[(entry >> 16) & 0xFF], GammaLUT[(entry >> 8) & 0xFF], GammaLUT[entry & 0xFF]);
      }
      const std::uint8_t gray = GammaLUT[cell * 255 / ((1u << bitCount) - 1)];
      return MakeColor(gray, gray, gray);
    }
    case ctGrayAlpha: {
      // Cells below 8 bits are read as cells: byte x would lie past the row.
      if (!IsCellDepth(bitCount)) return 0;
      const auto gray = static_cast<std::uint8_t>(CellAt(row, bitCount, x));
      return MakeColor(gray, gray, gray);
    }
    default: {
      if (bitCount != 24) return 0;
      const unsigned char* pixel = row + 3 * static_cast<std::int64_t>(x);
      return MakeColor(pixel[2], pixel[1], pixel[0]);
    }
  }
}

void TPNGObject::SetPixelColor(std::int32_t x, std::int32_t y, TColor color) {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return;
  const TChunkIHDR& header = Header();
  unsigned char* row = PixelRow(y);
  const int bitCount = header.DibInfo.bmiHeader.biBitCount;
  if (row == nullptr) return;
  // A kept 16-bit sample changed to the 8-bit value v becomes v x 257: its low byte is v too.
  unsigned char* low = LowByteRow(y);
  if (low != nullptr) low += static_cast<std::int64_t>(x) * header.LowBytesPerPixel;
  switch (header.ColorType) {
    case ctGray:
    case ctPalette: {
      if (!IsCellDepth(bitCount)) return;
      const TColor rgb = ResolveSystemColor(color);
      std::uint32_t index = GetNearestPaletteIndex(CurrentPalette(), static_cast<COLORREF>(rgb));
      // The 256-entry palette may answer with an entry the cell cannot hold or the palette lacks;
      // then the nearest among the entries the cell can name is taken.
      int usable = 1 << bitCount;
      if (header.ColorType == ctPalette) {
        const TChunkPLTE* palette = ChunkList.FirstOfClass<TChunkPLTE>();
        if (palette != nullptr && palette->EntryCount > 0) usable = std::min(usable, palette->EntryCount);
      }
      if (index >= static_cast<std::uint32_t>(usable)) index = NearestEntry(header.DibInfo.bmiColors, usable, rgb);
      SetCellAt(row, bitCount, x, index);
      if (low != nullptr) low[0] = static_cast<unsigned char>(index);
      break;
    }
    case ctGrayAlpha:
      if (!IsCellDepth(bitCount)) return;
      SetCellAt(row, bitCount, x, RedOf(color));
      if (low != nullptr) low[0] = RedOf(color);  // the grey sample; alpha stays
      break;
    default: {
      if (bitCount != 24) return;
      unsigned char* pixel = row + 3 * static_cast<std::int64_t>(x);
      pixel[0] = BlueOf(color);
      pixel[1] = GreenOf(color);
      pixel[2] = RedOf(color);
      if (low != nullptr) {
        // PNG sample order: red, green, blue (then alpha, which stays).
        low[0] = RedOf(color);
        low[1] = GreenOf(color);
        low[2] = BlueOf(color);
      }
      break;
    }
  }
}

HPALETTE TPNGObject::CurrentPalette() {
  const TChunkIHDR& header = Header();
  if (IsOneSampleType(header.ColorType) && PaletteHandle == nullptr) {
    // All 256 entries, whatever the palette's size.
    LOGPALETTE palette{};
    palette.palVersion = 0x300;
    palette.palNumEntries = 256;
    for (int i = 0; i < 256; ++i) {
      const RGBQUAD& entry = header.DibInfo.bmiColors[i];
      palette.palPalEntry[i] = {entry.rgbRed, entry.rgbGreen, entry.rgbBlue, 0};
    }
    PaletteHandle = CreatePalette(&palette);
  }
  return PaletteHandle;
}

void TPNGObject::AdoptPalette(HPALETTE palette) {
  TChunkIHDR& header = Header();
  if (!IsOneSampleType(header.ColorType)) return;
  PALETTEENTRY entries[256] = {};
  const UINT count = GetPaletteEntries(palette, 0, 256, entries);
  for (UINT i = 0; i < count; ++i) {
    RGBQUAD& entry = header.DibInfo.bmiColors[i];
    entry.rgbBlue = entries[i].peBlue;
    entry.rgbGreen = entries[i].peGreen;
    entry.rgbRed = entries[i].peRed;
  }
  // The next CurrentPalette builds from the changed table.
  if (PaletteHandle != nullptr) static_cast<void>(DeleteObject(PaletteHandle));  // ours; gone either way
  PaletteHandle = nullptr;
}
