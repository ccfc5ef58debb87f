// The animation control chunk: eight payload bytes to two counts and back.
#include "png/chunks/ChunkacTL.h"

#include <string>

#include "png/ByteOrder.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"

namespace {

// Load has the base class read the payload, then decodes two big-endian counts from it; Save
// rebuilds the payload from the fields before framing it, so changed counts reach the stream.
constexpr std::uint32_t kPayloadSize = 8;

}  // namespace

bool TChunkacTL::Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) {
  if (!TChunk::Load(stream, typeCode, size)) return false;
  // This test must come before the reads, since the second one touches bytes 4 to 7. A throw here
  // leaves both counts unchanged.
  if (size != kPayloadSize) {
    RaisePngError<EPngInvalidAnimation>(FormatMessage(PngLang::kChunkLengthWrong, "acTL", std::to_string(size)));
  }
  FrameCount = ReadBigEndian32(Payload());
  PlayCount = ReadBigEndian32(Payload() + 4);
  return true;
}

bool TChunkacTL::Save(TStream& stream) {
  ResizePayload(kPayloadSize);
  WriteBigEndian32(Payload(), FrameCount);
  WriteBigEndian32(Payload() + 4, PlayCount);
  return WriteFramed(stream);
}

void TChunkacTL::CopyFrom(const TChunk& source) {
  const auto* other = dynamic_cast<const TChunkacTL*>(&source);
  if (other == nullptr) RaisePngError<EPngError>(PngLang::kChunksNotCompatible);
  TChunk::CopyFrom(source);
  FrameCount = other->FrameCount;
  PlayCount = other->PlayCount;
}
