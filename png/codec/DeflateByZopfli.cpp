// Whole filtered image data deflated by Zopfli with a number of iterations.
#include <cstdlib>
#include <memory>

#include <zopfli/zopfli.h>

#include "platform/Exceptions.h"
#include "png/PngZlib.h"
#include "png/codec/WholeDeflaters.h"
#include "png/codec/ZlibAdapter.h"

namespace {

// Zopfli hands its output over in a malloc'ed buffer.
struct MallocFree {
  void operator()(unsigned char* bytes) const { std::free(bytes); }
};

}  // namespace

std::vector<std::uint8_t> DeflateByZopfli(const std::vector<std::uint8_t>& data, std::uint8_t iterations) {
  // Zero iterations would leave Zopfli nothing to search with.
  if (iterations == 0) RaiseZlibError(Z_STREAM_ERROR);
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.numiterations = iterations;
  unsigned char* bytes = nullptr;
  std::size_t length = 0;
  ZopfliCompress(&options, ZOPFLI_FORMAT_ZLIB, data.data(), data.size(), &bytes, &length);
  const std::unique_ptr<unsigned char, MallocFree> owned(bytes);
  if (owned == nullptr) RaiseOutOfMemory();
  return std::vector<std::uint8_t>(owned.get(), owned.get() + length);
}
