// Whole filtered image data deflated by zlib at any level, strategy and memory level.
#include <algorithm>
#include <cstddef>
#include <limits>

#include "png/PngZlib.h"
#include "png/codec/WholeDeflaters.h"
#include "png/codec/ZlibAdapter.h"

namespace {

constexpr int kZlibWindowBits = 15;

// A guard for one call.
struct ZlibDeflateGuard {
  z_stream z{};
  bool isOpen = false;
  ~ZlibDeflateGuard() {
    if (isOpen) static_cast<void>(deflateEnd(&z));  // Z_DATA_ERROR only says the stream was unfinished
  }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> DeflateByZlib(const std::vector<std::uint8_t>& data,
                                                       const TZlibSettings& settings, std::size_t outputLimit) {
  ZlibDeflateGuard guard;
  // A level, strategy or memory level zlib does not know fails here (Z_STREAM_ERROR), as in StartDeflate.
  const int initResult = deflateInit2_(&guard.z, settings.Level, Z_DEFLATED, kZlibWindowBits, settings.MemLevel,
                                       settings.Strategy, kZlibVersionText, static_cast<int>(sizeof(z_stream)));
  if (initResult != Z_OK) RaiseZlibError(initResult);
  guard.isOpen = true;
  // What zlib has written is the start of the whole stream: once past the limit, the rest cannot
  // bring it back under.
  std::vector<std::uint8_t> output(std::min<std::size_t>(deflateBound(&guard.z, data.size()), outputLimit));
  z_stream& z = guard.z;
  const std::uint8_t* next = data.data();
  std::size_t remaining = data.size();
  z.next_out = output.data();
  z.avail_out = static_cast<uInt>(std::min<std::size_t>(output.size(), std::numeric_limits<uInt>::max()));
  for (;;) {
    // zlib counts in uInt; a longer buffer is handed over in pieces.
    if (z.avail_in == 0 && remaining > 0) {
      const std::size_t piece = std::min<std::size_t>(remaining, std::numeric_limits<uInt>::max());
      z.next_in = const_cast<Bytef*>(next);  // zlib only reads its input
      z.avail_in = static_cast<uInt>(piece);
      next += piece;
      remaining -= piece;
    }
    if (z.avail_out == 0) {
      const std::size_t used = static_cast<std::size_t>(z.next_out - output.data());
      if (used >= outputLimit) return std::nullopt;
      output.resize(std::min(outputLimit, output.size() + std::max<std::size_t>(output.size() / 2, 1024)));
      z.next_out = output.data() + used;
      z.avail_out = static_cast<uInt>(std::min<std::size_t>(output.size() - used, std::numeric_limits<uInt>::max()));
    }
    const int result = deflate(&z, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (result == Z_STREAM_END) break;
    if (result != Z_OK && result != Z_BUF_ERROR) RaiseZlibError(result);
  }
  output.resize(static_cast<std::size_t>(z.next_out - output.data()));
  return output;
}
