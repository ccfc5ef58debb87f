// The palette chunk: reading into and writing from the header's colour table.
#include "png/chunks/ChunkPLTE.h"

#include <cassert>
#include <cstring>

#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PngObject.h"
#include "png/chunks/ChunkIHDR.h"

namespace {

// An index of one byte reaches 255 at most, so the largest accepted payload is 256 x 3 = 768
// bytes.
constexpr std::uint32_t kMaxEntries = 256;

// The colour table lives in the header; a palette cannot exist without one.
RGBQUAD* ColorTableOf(const TChunk& chunk) {
  TChunkIHDR* header = chunk.Header();
  if (header == nullptr) RaisePngError<EPNGHeaderNotPresent>(PngLang::kHeaderNotPresent);
  return header->DibInfo.bmiColors;
}

}  // namespace

bool TChunkPLTE::Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) {
  if (!TChunk::Load(stream, typeCode, size)) return false;
  // Checked before anything changes, so a rejected palette leaves the table and EntryCount alone.
  if (size % 3 != 0 || size / 3 > kMaxEntries) RaisePngError<EPNGInvalidPalette>(PngLang::kInvalidPalette);
  // Raises when there is no header, still before EntryCount changes.
  RGBQUAD* table = ColorTableOf(*this);
  const std::uint8_t* gammaLut = Owner()->GammaLUT;
  EntryCount = static_cast<std::int32_t>(size / 3);
  const unsigned char* rgb = Payload();
  // The table keeps colours after gamma, in the form the bitmap shows; entries past EntryCount are
  // left as they were.
  for (std::int32_t i = 0; i < EntryCount; ++i, rgb += 3) {
    table[i].rgbRed = gammaLut[rgb[0]];
    table[i].rgbGreen = gammaLut[rgb[1]];
    table[i].rgbBlue = gammaLut[rgb[2]];
    table[i].rgbReserved = 0;
  }
  return true;
}

// Works from the header's current table, not from the payload read, so colours edited there are
// what gets written. InverseGammaLUT undoes the mapping made in Load; where GammaLUT gives two
// samples the same value, only one of them can come back.
std::string TChunkPLTE::RebuiltBytes() const {
  assert(EntryCount >= 0 && EntryCount <= static_cast<std::int32_t>(kMaxEntries));
  const RGBQUAD* table = ColorTableOf(*this);
  const std::uint8_t* inverseGammaLut = Owner()->InverseGammaLUT;
  std::string rgb(static_cast<std::size_t>(EntryCount) * 3, '\0');
  for (std::int32_t i = 0; i < EntryCount; ++i) {
    rgb[3 * i] = static_cast<char>(inverseGammaLut[table[i].rgbRed]);
    rgb[3 * i + 1] = static_cast<char>(inverseGammaLut[table[i].rgbGreen]);
    rgb[3 * i + 2] = static_cast<char>(inverseGammaLut[table[i].rgbBlue]);
  }
  return rgb;
}

bool TChunkPLTE::RebuildsAsRead() const {
  const std::string rgb = RebuiltBytes();
  return PayloadSize() == rgb.size() && std::memcmp(Payload(), rgb.data(), rgb.size()) == 0;
}

bool TChunkPLTE::Save(TStream& stream) {
  if (WriteKeptPayload(stream)) return true;
  const std::string rgb = RebuiltBytes();
  ResizePayload(static_cast<std::uint32_t>(rgb.size()));
  if (!rgb.empty()) std::memcpy(Payload(), rgb.data(), rgb.size());
  return WriteFramed(stream);
}

// Takes over the count only. The colours live in the header and move with TChunkIHDR::CopyFrom, so
// both chunks must be copied for the palette to be complete.
void TChunkPLTE::CopyFrom(const TChunk& source) {
  const auto* other = dynamic_cast<const TChunkPLTE*>(&source);
  if (other == nullptr) RaisePngError<EPngError>(PngLang::kChunksNotCompatible);
  EntryCount = other->EntryCount;
}

// Gives the colour after gamma as 0xRRGGBB: red 255, green 128, blue 0 return 0xFF8000. With
// EntryCount 0 every index raises, since even 0 > -1.
std::uint32_t TChunkPLTE::PaletteEntry(std::uint8_t index) const {
  if (static_cast<std::int32_t>(index) > EntryCount - 1) RaisePngError<EPngError>(PngLang::kNoSuchPaletteEntry);
  const RGBQUAD& entry = ColorTableOf(*this)[index];
  return (std::uint32_t{entry.rgbRed} << 16) | (std::uint32_t{entry.rgbGreen} << 8) | entry.rgbBlue;
}
