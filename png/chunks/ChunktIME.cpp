// The time chunk: seven payload bytes to fields and back.
#include "png/chunks/ChunktIME.h"

#include <cstring>

#include "png/PngErrors.h"
#include "png/PngLang.h"

namespace {

// Load decodes a payload of exactly seven bytes into the fields, and FieldBytes does the reverse.
// FieldState, RebuildsAsRead and Save share FieldBytes, so comparing and writing agree on the
// layout. Save rebuilds the payload only when WriteKeptPayload returns false.
constexpr std::uint32_t kPayloadSize = 7;

}  // namespace

bool TChunktIME::Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) {
  if (!TChunk::Load(stream, typeCode, size)) return false;
  if (size != kPayloadSize) return true;
  const unsigned char* bytes = Payload();
  // Big-endian: 0x07, 0xE8 gives 7 * 256 + 232 = 2024, which FieldBytes splits back into the same
  // two bytes.
  Year = static_cast<std::uint16_t>(bytes[0] * 256 + bytes[1]);
  Month = bytes[2];
  Day = bytes[3];
  Hour = bytes[4];
  Minute = bytes[5];
  Second = bytes[6];
  return true;
}

std::array<unsigned char, 7> TChunktIME::FieldBytes() const {
  return {static_cast<unsigned char>(Year >> 8), static_cast<unsigned char>(Year), Month, Day, Hour, Minute, Second};
}

std::string TChunktIME::FieldState() const {
  const std::array<unsigned char, 7> bytes = FieldBytes();
  return std::string(bytes.begin(), bytes.end());
}

bool TChunktIME::RebuildsAsRead() const {
  // The size test comes first so that memcmp never reads past a shorter payload.
  return PayloadSize() == kPayloadSize && std::memcmp(Payload(), FieldBytes().data(), kPayloadSize) == 0;
}

bool TChunktIME::Save(TStream& stream) {
  if (WriteKeptPayload(stream)) return true;
  ResizePayload(kPayloadSize);
  const std::array<unsigned char, 7> bytes = FieldBytes();
  std::memcpy(Payload(), bytes.data(), kPayloadSize);
  return WriteFramed(stream);
}

void TChunktIME::CopyFrom(const TChunk& source) {
  const auto* other = dynamic_cast<const TChunktIME*>(&source);
  if (other == nullptr) RaisePngError<EPngError>(PngLang::kChunksNotCompatible);
  TChunk::CopyFrom(source);
  Year = other->Year;
  Month = other->Month;
  Day = other->Day;
  Hour = other->Hour;
  Minute = other->Minute;
  Second = other->Second;
}
