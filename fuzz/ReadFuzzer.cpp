// Fuzz target: any bytes through ReadPng. The library's own errors are normal outcomes; a crash,
// a sanitizer report, a leak or any other exception is a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzHarness.h"
#include "png/PngImage.h"

namespace {

// Keeps the row reads from being optimised away.
volatile unsigned touchedBytes;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TPNGObject image;
  if (!PrepareAndLoad(image, data, size)) return 0;
  // A loaded image keeps its header first, and rows of the size it declares.
  FUZZ_CHECK(image.HasHeader(), "a loaded image has no header first");
  const TChunkIHDR& header = image.Header();
  FUZZ_CHECK(header.Width <= 65535 && header.Height <= 65535, "a loaded image exceeds 65535 pixels");
  // Touch the last byte of every storage row: the sanitizer catches planes shorter than declared.
  unsigned sum = 0;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    if (const unsigned char* colorRow = image.PixelRow(y); colorRow != nullptr && header.RowStride > 0) {
      sum += colorRow[header.RowStride - 1];
    }
    if (const unsigned char* alphaRow = image.AlphaRow(y); alphaRow != nullptr && header.Width > 0) {
      sum += alphaRow[header.Width - 1];
    }
  }
  touchedBytes = sum;
  return 0;
}
