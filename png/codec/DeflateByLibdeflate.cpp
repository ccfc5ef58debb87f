// Whole filtered image data deflated by libdeflate, levels 0 to 12.
#include <libdeflate.h>

#include "png/PngZlib.h"
#include "png/codec/LibdeflateCompressors.h"
#include "png/codec/WholeDeflaters.h"
#include "png/codec/ZlibAdapter.h"

namespace {

constexpr int kLibdeflateMaxLevel = 12;

}  // namespace

std::vector<std::uint8_t> DeflateByLibdeflate(const std::vector<std::uint8_t>& data, std::uint8_t level) {
  // libdeflate refuses levels above 12 the way zlib refuses levels above 9.
  if (level > kLibdeflateMaxLevel) RaiseZlibError(Z_STREAM_ERROR);
  libdeflate_compressor* compressor = ThreadLibdeflateCompressor(level);
  std::vector<std::uint8_t> output(libdeflate_zlib_compress_bound(compressor, data.size()));
  const std::size_t length =
      libdeflate_zlib_compress(compressor, data.data(), data.size(), output.data(), output.size());
  // The bound always suffices; 0 would mean libdeflate broke its own promise.
  if (length == 0) RaiseZlibError(Z_BUF_ERROR);
  output.resize(length);
  return output;
}
