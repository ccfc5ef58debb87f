// The image data chunk: hands the image data to the codec, with the header's storage as its planes.
#include "png/chunks/ChunkIDAT.h"

#include "platform/Exceptions.h"
#include "png/PngObject.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/codec/ImageCodec.h"

namespace {

// The planes of the image: the header's storage, with the owner's interlacing and gamma table.
TImagePlanes PlanesOf(const TChunk& chunk, const std::uint8_t* gammaLut) {
  TChunkIHDR* header = chunk.Header();
  if (header == nullptr) RaiseInvalidCast();
  return {*header, chunk.Owner()->InterlaceMode != 0, gammaLut};
}

}  // namespace

const TChunkRun& TChunkIDAT::ImageDataRun() {
  static const TChunkRun run = PlainChunkRun(ChunkCodeOf(kTypeText));
  return run;
}

bool TChunkIDAT::Load(TStream& stream, const TChunkCode&, std::uint32_t size) {
  TImagePlanes planes = PlanesOf(*this, Owner()->GammaLUT);
  planes.DecodeThreads = Owner()->DecodeThreads;
  DecodeImageData(stream, ImageDataRun(), size, planes);
  return true;
}

bool TChunkIDAT::Save(TStream& stream) {
  const TPNGObject& settings = *Owner();
  EncodeImageData(stream, ImageDataRun(), PlanesOf(*this, settings.InverseGammaLUT), settings);
  return true;
}
