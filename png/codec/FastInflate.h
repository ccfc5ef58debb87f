// The image data through a faster inflater than zlib, which hands every doubtful stream back to zlib.
#pragma once

#include <cstdint>

#include "platform/Heap.h"
#include "png/ImageDataStream.h"

// Whether the library was built with the fast inflater.
bool HasFastInflater();
// On by default where it was built; off sends all image data through zlib. Process-wide: for the
// tests and benchmarks that compare the two.
bool FastInflateEnabled();
void SetFastInflateEnabled(bool enabled);

// The answer of every step: Delivered, or HandToZlib when the data is anything but clean (a zlib
// header zlib would refuse, an inflater error, a wrong checksum or CRC, a stream or IDAT run that
// ends early, output beyond the image). Never raises for the data: zlib, reading again from the
// start, gives the verdict and its error.
enum class [[nodiscard]] FastInflateStatus { Delivered, HandToZlib };

// Inflates a chunk run's stream, read through reader as PullFromRun reads it.
class TFastRunInflater {
 public:
  explicit TFastRunInflater(TChunkRunReader& reader);
  ~TFastRunInflater();
  TFastRunInflater(const TFastRunInflater&) = delete;
  TFastRunInflater& operator=(const TFastRunInflater&) = delete;

  // Exactly count bytes of inflated image data to destination.
  FastInflateStatus Pull(std::uint8_t* destination, std::uint32_t count);
  // After the last row: the zlib stream ends with a correct checksum and without more output, the
  // rest of its chunk is read and its CRC checked. Then leaves the stream where the zlib reading
  // would have: after the CRC of the chunk the last row came from.
  FastInflateStatus Finish();

 private:
  FastInflateStatus Refill();
  struct State;
  HeapBlock stateBlock_;  // our allocation, so that running out of memory raises as everywhere
  State* state_ = nullptr;
  TChunkRunReader& reader_;
  // The data end and number of the chunk the last row came from.
  std::int64_t rowsChunkEnd_;
  std::uint32_t rowsChunkIndex_ = 0;
  bool isFirstRead_ = true;
};
