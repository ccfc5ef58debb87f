// The transparency chunk: reading, writing and the key colour in both directions.
#include "png/chunks/ChunktRNS.h"

#include <algorithm>
#include <cstring>

#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PngObject.h"
#include "png/PixelFormat.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/chunks/ChunkPLTE.h"

namespace {

constexpr std::uint32_t kMaxPayload = 256;
constexpr std::uint8_t kOpaque = 255;

// Without a header the chunk acts as for an unknown colour type: no key colour is known.
constexpr int kNoColorType = -1;

int ColorTypeOf(const TChunk& chunk) {
  const TChunkIHDR* header = chunk.Header();
  return header == nullptr ? kNoColorType : header->ColorType;
}

TColor MakeColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<TColor>(red | (green << 8) | (blue << 16));
}

}  // namespace

bool TChunktRNS::Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) {
  if (!TChunk::Load(stream, typeCode, size)) return false;
  if (size > kMaxPayload) RaisePngError<EPNGInvalidPalette>(PngLang::kInvalidPalette);
  std::fill(std::begin(AlphaTable), std::end(AlphaTable), kOpaque);
  if (size > 0) std::memcpy(AlphaTable, Payload(), size);
  switch (ColorTypeOf(*this)) {
    case ctGray:
    case ctRgb: HasKeyColor = true; break;
    case ctPalette: {
      // One entry not fully opaque, whatever its alpha, counts as a key colour.
      const auto notOpaque = std::count_if(AlphaTable, AlphaTable + size, [](std::uint8_t a) { return a != kOpaque; });
      HasKeyColor = notOpaque == 1;
      break;
    }
    default: break;
  }
  return true;
}

bool TChunktRNS::Save(TStream& stream) {
  if (PayloadSize() <= kMaxPayload && PayloadSize() > 0) std::memcpy(Payload(), AlphaTable, PayloadSize());
  return WriteFramed(stream);
}

void TChunktRNS::CopyFrom(const TChunk& source) {
  const auto* other = dynamic_cast<const TChunktRNS*>(&source);
  if (other == nullptr) RaisePngError<EPngError>(PngLang::kChunksNotCompatible);
  std::memcpy(AlphaTable, other->AlphaTable, sizeof AlphaTable);
  HasKeyColor = other->HasKeyColor;
  TChunk::CopyFrom(source);
}

TColor TChunktRNS::KeyColor() const {
  switch (ColorTypeOf(*this)) {
    // Only the low-order byte of a 16-bit sample counts; samples below 8 bits stay unscaled.
    case ctGray: return MakeColor(AlphaTable[1], AlphaTable[1], AlphaTable[1]);
    case ctRgb: return MakeColor(AlphaTable[1], AlphaTable[3], AlphaTable[5]);
    case ctPalette: {
      // A payload rejected as too long is still held; the table covers only its first 256 bytes.
      const std::uint32_t entries = std::min(PayloadSize(), kMaxPayload);
      const std::uint8_t* transparent = std::find(AlphaTable, AlphaTable + entries, 0);
      if (transparent == AlphaTable + entries) return 0;
      // A palette image without a palette has no colours to give: black, as when no entry is transparent.
      const auto* palette = Owner()->ChunkList.FirstOfClass<TChunkPLTE>();
      if (palette == nullptr) return 0;
      const std::uint32_t rgb = palette->PaletteEntry(static_cast<std::uint8_t>(transparent - AlphaTable));
      return MakeColor(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                       static_cast<std::uint8_t>(rgb));
    }
    default: return 0;
  }
}

void TChunktRNS::ScaleGrayKey(std::uint32_t scale) {
  if (PayloadSize() < 2) return;
  const std::uint32_t key = (std::uint32_t{AlphaTable[0]} << 8) | AlphaTable[1];
  // A key beyond the old depth names no sample and, capped, names none at the new one either.
  const std::uint32_t scaled = std::min<std::uint32_t>(key * scale, 0xFFFF);
  AlphaTable[0] = static_cast<std::uint8_t>(scaled >> 8);
  AlphaTable[1] = static_cast<std::uint8_t>(scaled);
}

void TChunktRNS::SetKeyColor(TColor color) {
  std::fill(std::begin(AlphaTable), std::end(AlphaTable), std::uint8_t{0});
  HasKeyColor = true;
  const auto red = static_cast<std::uint8_t>(color);
  const auto green = static_cast<std::uint8_t>(color >> 8);
  const auto blue = static_cast<std::uint8_t>(color >> 16);
  switch (ColorTypeOf(*this)) {
    case ctGray:
      AlphaTable[1] = red;  // the red byte as a 16-bit big-endian sample
      ResizePayload(2);
      break;
    case ctRgb:
      AlphaTable[1] = red;
      AlphaTable[3] = green;
      AlphaTable[5] = blue;
      ResizePayload(6);
      break;
    case ctPalette: {
      // All 256 table entries are searched, not only the palette's; no match makes entry 0 the key.
      const RGBQUAD* table = Header()->DibInfo.bmiColors;
      std::uint32_t key = 0;
      for (std::uint32_t i = 0; i < 256; ++i) {
        if (table[i].rgbBlue == blue && table[i].rgbGreen == green && table[i].rgbRed == red) {
          key = i;
          break;
        }
      }
      std::fill(AlphaTable, AlphaTable + key, kOpaque);
      ResizePayload(key + 1);
      break;
    }
    default: break;
  }
}
