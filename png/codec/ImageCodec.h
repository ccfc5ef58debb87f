// The image data codec: a run of image-data chunks decoded into planes, planes encoded into one.
#pragma once

#include <cstdint>

#include "png/ImageDataStream.h"

class TStream;
class TChunkIHDR;
class TPNGObject;

// The planes the codec decodes into or encodes from: a header's storage, whose fields give the
// width, height, colour type and bit depth of the rows the stream holds.
struct TImagePlanes {
  TChunkIHDR& Storage;
  bool IsInterlaced = false;
  // Decoding: a stream's 8-bit colour sample to the stored one; encoding: the stored to the stream's.
  const std::uint8_t* GammaLut = nullptr;
  // Decoding: the DecodeThreads setting; more than one lets a helper thread undo the row filters of
  // a large plain image while the calling thread inflates and stores, to the same pixels.
  std::uint32_t DecodeThreads = 1;
};

// Decodes run's image data into planes, the stream standing at the start of the first chunk's data
// of firstLength bytes. The fast inflater reads the clean streams; zlib reads the others and gives
// the verdict on damaged ones. Leaves the stream after the CRC of the last chunk the data needed
// and returns how many chunks of the run that was.
std::uint32_t DecodeImageData(TStream& stream, const TChunkRun& run, std::uint32_t firstLength,
                              const TImagePlanes& planes);

// Encodes planes as run's chunks, with the encoding settings of settings: row filters and their
// choice, deflater and level, trials, threads and chunk size.
void EncodeImageData(TStream& stream, const TChunkRun& run, const TImagePlanes& planes, const TPNGObject& settings);
