// Whole filtered image data deflated by Zopfli with a number of iterations.
#include <cstdlib>
#include <limits>
#include <memory>

// These two do not declare their functions as C ones themselves, and deflate.h includes lz77.h.
extern "C" {
#include <zopfli/hash.h>
#include <zopfli/lz77.h>
}
#include <zopfli/deflate.h>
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

// A stretch of the quick parse shorter than this many symbols is not worth a block header of its own.
constexpr std::size_t kLeastSymbolsPerBlock = 256;
constexpr std::size_t kZopfliWindowBytes = 32768;
// zlib's header for a 32 KiB window and the strongest compression, as Zopfli writes it.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0xDA};

class GreedyParse {
 public:
  GreedyParse(const ZopfliOptions& options, const std::vector<std::uint8_t>& data) {
    ZopfliInitBlockState(&options, 0, data.size(), /*add_lmc=*/0, &state_);
    ZopfliInitLZ77Store(data.data(), &store_);
    ZopfliAllocHash(kZopfliWindowBytes, &hash_);
    ZopfliLZ77Greedy(&state_, data.data(), 0, data.size(), &store_, &hash_);
  }
  ~GreedyParse() {
    ZopfliCleanHash(&hash_);
    ZopfliCleanLZ77Store(&store_);
    ZopfliCleanBlockState(&state_);
  }
  GreedyParse(const GreedyParse&) = delete;
  GreedyParse& operator=(const GreedyParse&) = delete;

  const ZopfliLZ77Store& Store() const { return store_; }

 private:
  ZopfliBlockState state_{};
  ZopfliLZ77Store store_{};
  ZopfliHash hash_{};
};

// Where the blocks end, in bytes of data: of `candidates` evenly spaced cuts of a quick (greedy)
// parse, the subset whose blocks would take the fewest bits with their own codes, found exactly by
// a shortest path over the cuts. Zopfli's own splitting searches every symbol and costs more than
// its iterations on icons; the cuts find nearly its blocks at a small part of that.
std::vector<std::size_t> BlockEnds(const ZopfliOptions& options, const std::vector<std::uint8_t>& data,
                                   std::size_t candidates) {
  const GreedyParse parse(options, data);
  const ZopfliLZ77Store& store = parse.Store();
  const std::size_t symbols = store.size;
  const std::size_t pieces = std::max<std::size_t>(1, std::min(candidates, symbols / kLeastSymbolsPerBlock));
  std::vector<std::size_t> cuts(pieces + 1);
  for (std::size_t i = 0; i <= pieces; ++i) cuts[i] = symbols * i / pieces;
  std::vector<double> leastBits(pieces + 1, std::numeric_limits<double>::infinity());
  std::vector<std::size_t> cameFrom(pieces + 1, 0);
  leastBits[0] = 0;
  for (std::size_t end = 1; end <= pieces; ++end) {
    for (std::size_t start = 0; start < end; ++start) {
      const double bits = leastBits[start] + ZopfliCalculateBlockSizeAutoType(&store, cuts[start], cuts[end]);
      if (bits < leastBits[end]) {
        leastBits[end] = bits;
        cameFrom[end] = start;
      }
    }
  }
  std::vector<std::size_t> ends;
  for (std::size_t end = pieces; end > 0; end = cameFrom[end]) {
    ends.insert(ends.begin(), end == pieces ? data.size() : store.pos[cuts[end]]);
  }
  return ends;
}

std::vector<std::uint8_t> ZlibStream(const std::vector<std::uint8_t>& data, const unsigned char* deflated,
                                     std::size_t deflatedLength) {
  std::vector<std::uint8_t> stream;
  stream.reserve(sizeof kZlibHeader + deflatedLength + 4);
  for (std::uint8_t byte : kZlibHeader) stream.push_back(byte);
  stream.insert(stream.end(), deflated, deflated + deflatedLength);
  uLong adler = adler32(0, nullptr, 0);
  for (std::size_t done = 0; done < data.size();) {
    const std::size_t part = std::min<std::size_t>(data.size() - done, std::numeric_limits<uInt>::max());
    adler = adler32(adler, data.data() + done, static_cast<uInt>(part));
    done += part;
  }
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<std::uint8_t>(adler >> shift));
  return stream;
}

}  // namespace

std::vector<std::uint8_t> DeflateByZopfli(const std::vector<std::uint8_t>& data, std::uint8_t iterations,
                                          std::uint8_t splitCandidates) {
  // Zero iterations would leave Zopfli nothing to search with.
  if (iterations == 0) RaiseZlibError(Z_STREAM_ERROR);
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.numiterations = iterations;
  unsigned char* bytes = nullptr;
  std::size_t length = 0;
  if (splitCandidates == 0 || data.empty()) {
    ZopfliCompress(&options, ZOPFLI_FORMAT_ZLIB, data.data(), data.size(), &bytes, &length);
    const std::unique_ptr<unsigned char, MallocFree> owned(bytes);
    if (owned == nullptr) RaiseOutOfMemory();
    return std::vector<std::uint8_t>(owned.get(), owned.get() + length);
  }
  const std::vector<std::size_t> ends = BlockEnds(options, data, splitCandidates);
  // Each block is Zopfli's optimal parse of its bytes alone, the bytes before it its window.
  options.blocksplitting = 0;
  unsigned char bitPointer = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const int isFinal = i + 1 == ends.size() ? 1 : 0;
    ZopfliDeflatePart(&options, /*btype=*/2, isFinal, data.data(), start, ends[i], &bitPointer, &bytes, &length);
    start = ends[i];
  }
  const std::unique_ptr<unsigned char, MallocFree> owned(bytes);
  if (owned == nullptr) RaiseOutOfMemory();
  return ZlibStream(data, owned.get(), length);
}
