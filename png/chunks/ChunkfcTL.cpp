// The frame control chunk: 26 payload bytes to fields and back, and the frame's own storage.
#include "png/chunks/ChunkfcTL.h"

#include <cstring>
#include <string>

#include "png/ByteOrder.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PngObject.h"

namespace {

// Load decodes a fixed big-endian layout into the fields, and Save lays them out again at the same
// offsets, except that the sequence number comes from a counter on the owner. MakePlanes gives the
// frame its own pixel storage, sized from Width and Height, so those must be set before it is
// called. CopyFrom takes the fields and a separate copy of that storage.
constexpr std::uint32_t kPayloadSize = 26;

// The high byte comes first: 0x01, 0x2C gives 256 + 44 = 300.
std::uint16_t ReadBigEndian16(const unsigned char* bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

void WriteBigEndian16(unsigned char* bytes, std::uint16_t value) {
  bytes[0] = static_cast<unsigned char>(value >> 8);
  bytes[1] = static_cast<unsigned char>(value);
}

}  // namespace

bool TChunkfcTL::Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) {
  if (!TChunk::Load(stream, typeCode, size)) return false;
  if (size != kPayloadSize) {
    RaisePngError<EPngInvalidAnimation>(FormatMessage(PngLang::kChunkLengthWrong, "fcTL", std::to_string(size)));
  }
  const unsigned char* bytes = Payload();
  SequenceNumber = ReadBigEndian32(bytes);
  Width = ReadBigEndian32(bytes + 4);
  Height = ReadBigEndian32(bytes + 8);
  XOffset = ReadBigEndian32(bytes + 12);
  YOffset = ReadBigEndian32(bytes + 16);
  DelayNumerator = ReadBigEndian16(bytes + 20);
  DelayDenominator = ReadBigEndian16(bytes + 22);
  DisposeOp = bytes[24];
  BlendOp = bytes[25];
  return true;
}

bool TChunkfcTL::Save(TStream& stream) {
  ResizePayload(kPayloadSize);
  unsigned char* bytes = Payload();
  // Each Save uses up one number of the counter that the fdAT chunks also draw from, so chunks
  // must be saved in the order they take in the stream. SequenceNumber keeps its old value.
  WriteBigEndian32(bytes, Owner()->NextSequenceNumber++);
  WriteBigEndian32(bytes + 4, Width);
  WriteBigEndian32(bytes + 8, Height);
  WriteBigEndian32(bytes + 12, XOffset);
  WriteBigEndian32(bytes + 16, YOffset);
  WriteBigEndian16(bytes + 20, DelayNumerator);
  WriteBigEndian16(bytes + 22, DelayDenominator);
  bytes[24] = DisposeOp;
  bytes[25] = BlendOp;
  return WriteFramed(stream);
}

TChunkIHDR& TChunkfcTL::MakePlanes(const TChunkIHDR& image) {
  // Storage from an earlier call is freed here, so references to it dangle.
  Planes = std::make_unique<TChunkIHDR>(Owner());
  TChunkIHDR& planes = *Planes;
  planes.Width = Width;
  planes.Height = Height;
  planes.BitDepth = image.BitDepth;
  planes.ColorType = image.ColorType;
  planes.InterlaceMethod = image.InterlaceMethod;
  planes.AllocateImage();
  // Palette and grey frames show their cells through the image's colour table.
  std::memcpy(planes.DibInfo.bmiColors, image.DibInfo.bmiColors, sizeof planes.DibInfo.bmiColors);
  return planes;
}

void TChunkfcTL::CopyFrom(const TChunk& source) {
  const auto* other = dynamic_cast<const TChunkfcTL*>(&source);
  if (other == nullptr) RaisePngError<EPngError>(PngLang::kChunksNotCompatible);
  TChunk::CopyFrom(source);
  SequenceNumber = other->SequenceNumber;
  Width = other->Width;
  Height = other->Height;
  XOffset = other->XOffset;
  YOffset = other->YOffset;
  DelayNumerator = other->DelayNumerator;
  DelayDenominator = other->DelayDenominator;
  DisposeOp = other->DisposeOp;
  BlendOp = other->BlendOp;
  // Resetting first leaves Planes null when the source has none; otherwise a new header is made
  // for this chunk's own owner, not the source's.
  Planes.reset();
  if (other->Planes != nullptr) {
    Planes = std::make_unique<TChunkIHDR>(Owner());
    Planes->CopyFrom(*other->Planes);
  }
}
