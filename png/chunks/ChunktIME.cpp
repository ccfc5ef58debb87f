// The time chunk: seven payload bytes to fields and back.
#include "png/chunks/ChunktIME.h"

#include "png/PngErrors.h"
#include "png/PngLang.h"

namespace {

constexpr std::uint32_t kPayloadSize = 7;

}  // namespace

bool TChunktIME::Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) {
  if (!TChunk::Load(stream, typeCode, size)) return false;
  if (size != kPayloadSize) return true;
  const unsigned char* bytes = Payload();
  Year = static_cast<std::uint16_t>(bytes[0] * 256 + bytes[1]);
  Month = bytes[2];
  Day = bytes[3];
  Hour = bytes[4];
  Minute = bytes[5];
  Second = bytes[6];
  return true;
}

bool TChunktIME::Save(TStream& stream) {
  ResizePayload(kPayloadSize);
  unsigned char* bytes = Payload();
  bytes[0] = static_cast<unsigned char>(Year >> 8);
  bytes[1] = static_cast<unsigned char>(Year);
  bytes[2] = Month;
  bytes[3] = Day;
  bytes[4] = Hour;
  bytes[5] = Minute;
  bytes[6] = Second;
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
