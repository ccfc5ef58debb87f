// The image data through a faster inflater than zlib, which hands every doubtful stream back to zlib.
#pragma once

#include <cstdint>

#include "platform/Heap.h"

class TStream;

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

// Reads the IDAT run from the current chunk's data on, as PullIdat does, checking each chunk's CRC.
class TFastIdatReader {
 public:
  // stream stands in the first IDAT chunk's data, which ends at idatDataEnd; crc covers its type.
  TFastIdatReader(TStream& stream, std::int64_t idatDataEnd, std::uint32_t crc);
  ~TFastIdatReader();
  TFastIdatReader(const TFastIdatReader&) = delete;
  TFastIdatReader& operator=(const TFastIdatReader&) = delete;

  // Exactly count bytes of inflated image data to destination.
  FastInflateStatus Pull(std::uint8_t* destination, std::uint32_t count);
  // After the last row: the zlib stream ends with a correct checksum and without more output, the
  // rest of its chunk is read and its CRC checked. Then leaves the stream where the zlib reading
  // would have: after the CRC of the chunk the last row came from, whose data IdatDataEnd ends.
  FastInflateStatus Finish();
  std::int64_t IdatDataEnd() const { return idatDataEnd_; }

 private:
  FastInflateStatus Refill();
  struct State;
  HeapBlock stateBlock_;  // our allocation, so that running out of memory raises as everywhere
  State* state_ = nullptr;
  TStream& stream_;
  std::int64_t idatDataEnd_;
  // The data end of the chunk the last row came from.
  std::int64_t rowsChunkEnd_;
  std::uint32_t crc_;
  bool isFirstRead_ = true;
};
