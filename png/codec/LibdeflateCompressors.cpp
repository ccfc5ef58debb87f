// libdeflate's compressors, kept per thread and level.
#include "png/codec/LibdeflateCompressors.h"

#include <array>
#include <memory>

#include <libdeflate.h>

#include "platform/Exceptions.h"

namespace {

constexpr int kLevels = 13;

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

}  // namespace

libdeflate_compressor* ThreadLibdeflateCompressor(int level) {
  thread_local std::array<std::unique_ptr<libdeflate_compressor, CompressorFree>, kLevels> compressors;
  auto& compressor = compressors.at(static_cast<std::size_t>(level));
  if (compressor == nullptr) {
    compressor.reset(libdeflate_alloc_compressor(level));
    if (compressor == nullptr) RaiseOutOfMemory();  // a valid level fails only for memory
  }
  return compressor.get();
}
