// The frame data chunk: a frame's run of fdAT chunks through the codec, sequence numbers checked
// on reading and given anew on writing.
#include "png/chunks/ChunkfdAT.h"

#include <string>

#include "platform/Streams.h"
#include "png/ByteOrder.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PngObject.h"
#include "png/chunks/ChunkfcTL.h"
#include "png/codec/ImageCodec.h"

namespace {

constexpr std::uint32_t kSequenceBytes = 4;

TChunkRun FrameDataRun() {
  TChunkRun run;
  run.Type = ChunkCodeOf(TChunkfdAT::kTypeText);
  run.PrefixBytes = kSequenceBytes;
  return run;
}

// The frame's storage, or EPngInvalidAnimation when the chunk has no frame to hold it.
TChunkIHDR& FramePlanes(const TChunkfdAT& chunk) {
  TChunkfcTL* control = chunk.Control();
  if (control == nullptr || control->Planes == nullptr) {
    RaisePngError<EPngInvalidAnimation>(PngLang::kFrameDataWithoutControl);
  }
  return *control->Planes;
}

}  // namespace

TChunkfcTL* TChunkfdAT::Control() const {
  const TPNGList& list = Owner()->ChunkList;
  const std::int32_t at = list.IndexOf(this);
  for (std::int32_t i = (at < 0 ? list.Count() : at) - 1; i >= 0; --i) {
    if (auto* control = dynamic_cast<TChunkfcTL*>(list.ItemAt(i))) return control;
  }
  return nullptr;
}

bool TChunkfdAT::Load(TStream& stream, const TChunkCode&, std::uint32_t size) {
  TChunkIHDR& planes = FramePlanes(*this);
  const TPNGObject& owner = *Owner();
  // The frame's fcTL took the number before the first fdAT's.
  const std::uint32_t first = Control()->SequenceNumber + 1;
  bool isOutOfOrder = false;
  TChunkRun run = FrameDataRun();
  run.TakesPrefix = [&](const std::uint8_t* prefix, std::uint32_t index) {
    if (index == 0) isOutOfOrder = false;  // a decode that starts over
    isOutOfOrder = ReadBigEndian32(prefix) != first + index;
    return !isOutOfOrder;
  };
  try {
    ChunksRead = DecodeImageData(stream, run, size, {planes, owner.InterlaceMode != 0, owner.GammaLUT});
  } catch (const EPNGMissingMultipleIDAT&) {
    if (isOutOfOrder) RaisePngError<EPngInvalidAnimation>(PngLang::kSequenceOutOfOrder);
    throw;
  }
  return true;
}

bool TChunkfdAT::Save(TStream& stream) {
  TChunkIHDR& planes = FramePlanes(*this);
  TPNGObject& owner = *Owner();
  // The header writes a 2-bit image as 4 unless every cell fits 2 bits; the frames follow it. The
  // storage of both depths is the same 4-bit cells.
  const TChunkIHDR& header = owner.Header();
  if ((planes.BitDepth == 2 && header.BitDepth == 4) || (planes.BitDepth == 4 && header.BitDepth == 2)) {
    planes.BitDepth = header.BitDepth;
  }
  TChunkRun run = FrameDataRun();
  run.MakePrefix = [&owner](std::uint8_t* prefix, std::uint32_t) {
    WriteBigEndian32(prefix, owner.NextSequenceNumber++);
  };
  if (!PreparedStream.empty()) {
    TChunkRunWriter output(stream, run, owner.IdatChunkLimit);
    output.Append(PreparedStream.data(), PreparedStream.size());
    output.Finish();
    PreparedStream.clear();
    return true;
  }
  EncodeImageData(stream, run, {planes, owner.InterlaceMode != 0, owner.InverseGammaLUT}, owner);
  return true;
}

std::vector<std::uint8_t> TChunkfdAT::EncodeStream() {
  TMemoryStream stream;
  TChunkRun run = FrameDataRun();
  run.PrefixBytes = 0;
  run.IsBare = true;
  const TPNGObject& owner = *Owner();
  EncodeImageData(stream, run, {FramePlanes(*this), owner.InterlaceMode != 0, owner.InverseGammaLUT}, owner);
  const std::vector<unsigned char>& bytes = stream.Bytes();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}
