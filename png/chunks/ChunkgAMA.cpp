// The gamma chunk and the gamma tables built from it.
#include "png/chunks/ChunkgAMA.h"

#include <cmath>

#include "png/ByteOrder.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PngObject.h"

namespace {

// The display's exponent: tables map file samples to values for a 2.2 display.
constexpr long double kDisplayExponent = 2.2L;

}  // namespace

void BuildGammaTables(std::uint32_t gammaValue, std::uint8_t gammaLut[256], std::uint8_t inverseGammaLut[256]) {
  if (gammaValue == 0) return;
  // Extended precision and round-half-to-even (nearbyint in the default rounding mode).
  const long double exponent = 1.0L / ((static_cast<long double>(gammaValue) / 100000.0L) * kDisplayExponent);
  for (int i = 0; i < 256; ++i) {
    const long double x = i == 0 ? 0.0L : std::exp(exponent * std::log(static_cast<long double>(i) / 255.0L));
    const long double scaled = std::nearbyint(x * 255.0L);
    const int v = scaled < 0 ? 0 : (scaled > 255 ? 255 : static_cast<int>(scaled));
    gammaLut[i] = static_cast<std::uint8_t>(v);
    inverseGammaLut[v] = static_cast<std::uint8_t>(i);  // ascending i: the largest i per value stays
  }
}

bool IsIdentityTable(const std::uint8_t table[256]) {
  for (int i = 0; i < 256; ++i) {
    if (table[i] != i) return false;
  }
  return true;
}

TChunkgAMA::TChunkgAMA(TPNGObject* owner) : TChunk(owner, kTypeText) { SetGammaValue(1); }

std::uint32_t TChunkgAMA::GammaValue() {
  if (PayloadSize() == 4) return ReadBigEndian32(Payload());
  SetGammaValue(1);
  return 1;
}

void TChunkgAMA::SetGammaValue(std::uint32_t value) {
  if (PayloadSize() != 4) ResizePayload(4);
  WriteBigEndian32(Payload(), value);
}

bool TChunkgAMA::Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) {
  if (!TChunk::Load(stream, typeCode, size)) return false;
  TPNGObject* owner = Owner();
  // Exact samples: the tables stay the identity and the payload stays as read, malformed or not.
  if (owner->ExactSamples) return true;
  BuildGammaTables(GammaValue(), owner->GammaLUT, owner->InverseGammaLUT);
  return true;
}

void TChunkgAMA::CopyFrom(const TChunk& source) {
  const auto* other = dynamic_cast<const TChunkgAMA*>(&source);
  if (other == nullptr) RaisePngError<EPngError>(PngLang::kChunksNotCompatible);
  // GammaValue may rewrite a malformed payload, so read the source's value through a copy.
  std::uint32_t value = 1;
  if (other->PayloadSize() == 4) value = ReadBigEndian32(other->Payload());
  SetGammaValue(value);
}
