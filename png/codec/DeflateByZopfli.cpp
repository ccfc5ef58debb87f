// Whole filtered image data deflated by Zopfli with a number of iterations.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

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
// Samples per round of moving a cut between its neighbours.
constexpr std::size_t kCutSamples = 8;
constexpr std::size_t kZopfliWindowBytes = 32768;
// Zopfli parses at most this many bytes at once (its master block), which bounds its memory.
constexpr std::size_t kZopfliMasterBlockBytes = 1000000;
// zlib's header for a 32 KiB window and the strongest compression, as Zopfli writes it.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0xDA};

// A greedy parse of data from start to end, the bytes before start its window.
class GreedyParse {
 public:
  GreedyParse(const ZopfliOptions& options, const std::vector<std::uint8_t>& data, std::size_t start,
              std::size_t end) {
    ZopfliInitBlockState(&options, start, end, /*add_lmc=*/0, &state_);
    ZopfliInitLZ77Store(data.data(), &store_);
    ZopfliAllocHash(kZopfliWindowBytes, &hash_);
    ZopfliLZ77Greedy(&state_, data.data(), start, end, &store_, &hash_);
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

// Where the blocks from start to end end, in bytes of data: of `candidates` evenly spaced cuts of a
// quick (greedy) parse, the subset whose blocks would take the fewest bits with their own codes,
// found exactly by a shortest path over the cuts, each cut then moved to its best place nearby.
// Zopfli's own splitting searches every symbol and costs more than all its iterations on icons;
// this finds nearly its blocks at a small part of that.
std::vector<std::size_t> BlockEnds(const ZopfliOptions& options, const std::vector<std::uint8_t>& data,
                                   std::size_t start, std::size_t end, std::size_t candidates) {
  const GreedyParse parse(options, data, start, end);
  const ZopfliLZ77Store& store = parse.Store();
  const std::size_t symbols = store.size;
  const std::size_t pieces = std::max<std::size_t>(1, std::min(candidates, symbols / kLeastSymbolsPerBlock));
  std::vector<std::size_t> cuts(pieces + 1);
  for (std::size_t i = 0; i <= pieces; ++i) cuts[i] = symbols * i / pieces;
  std::vector<double> leastBits(pieces + 1, std::numeric_limits<double>::infinity());
  std::vector<std::size_t> cameFrom(pieces + 1, 0);
  leastBits[0] = 0;
  for (std::size_t last = 1; last <= pieces; ++last) {
    for (std::size_t first = 0; first < last; ++first) {
      const double bits = leastBits[first] + ZopfliCalculateBlockSizeAutoType(&store, cuts[first], cuts[last]);
      if (bits < leastBits[last]) {
        leastBits[last] = bits;
        cameFrom[last] = first;
      }
    }
  }
  std::vector<std::size_t> chosen;  // in symbols, from 0 to the end
  for (std::size_t last = pieces; last > 0; last = cameFrom[last]) chosen.insert(chosen.begin(), cuts[last]);
  chosen.insert(chosen.begin(), 0);
  // The grid rarely meets the best cut itself: each one moves to where its two blocks take the
  // fewest bits, found by sampling between its neighbours and narrowing around the best sample.
  for (std::size_t j = 1; j + 1 < chosen.size(); ++j) {
    const auto twoBlocks = [&](std::size_t cut) {
      return ZopfliCalculateBlockSizeAutoType(&store, chosen[j - 1], cut) +
             ZopfliCalculateBlockSizeAutoType(&store, cut, chosen[j + 1]);
    };
    std::size_t low = chosen[j - 1] + 1;
    std::size_t high = chosen[j + 1] - 1;
    std::size_t best = chosen[j];
    double bestBits = twoBlocks(best);
    while (high > low + kCutSamples) {
      const std::size_t step = (high - low) / kCutSamples;
      for (std::size_t sample = low; sample <= high; sample += step) {
        const double bits = twoBlocks(sample);
        if (bits < bestBits) {
          bestBits = bits;
          best = sample;
        }
      }
      low = std::max(low, best > step ? best - step : 0);
      high = std::min(high, best + step);
    }
    chosen[j] = best;
  }
  std::vector<std::size_t> ends;
  for (std::size_t j = 1; j < chosen.size(); ++j) ends.push_back(j + 1 == chosen.size() ? end : store.pos[chosen[j]]);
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

// One deflate block as Zopfli writes it: its bytes, the first starting at bit firstBit (the bits
// below are 0), and the bits it fills of its last byte (0: all 8).
struct DeflatedBlock {
  std::unique_ptr<unsigned char, MallocFree> bytes;
  std::size_t length = 0;
  unsigned char firstBit = 0;
  unsigned char lastBits = 0;
};

DeflatedBlock DeflateBlock(const ZopfliOptions& options, const std::vector<std::uint8_t>& data, std::size_t start,
                           std::size_t end, unsigned char firstBit) {
  DeflatedBlock block;
  unsigned char* bytes = nullptr;
  block.firstBit = block.lastBits = firstBit;
  if (firstBit != 0) {
    // Zopfli grows its buffer by doubling from a power of two: one byte is such a start.
    bytes = static_cast<unsigned char*>(std::calloc(1, 1));
    if (bytes == nullptr) RaiseOutOfMemory();
    block.length = 1;
  }
  ZopfliDeflatePart(&options, /*btype=*/2, end == data.size() ? 1 : 0, data.data(), start, end, &block.lastBits,
                    &bytes, &block.length);
  block.bytes.reset(bytes);
  if (block.bytes == nullptr) RaiseOutOfMemory();
  return block;
}

// A stored block (type 0 in its header's bits 1 and 2) pads its header to a byte boundary, so its
// bytes depend on the bit it starts at; the other types are the same bits wherever they start.
bool IsStoredBlock(const DeflatedBlock& block) {
  return ((block.bytes.get()[0] >> (block.firstBit + 1)) & 3) == 0;
}

// Appends a block's bits after the totalBits bits of out, where it starts at bit totalBits % 8 or
// at its own firstBit of 0. Deflate packs bits from the lowest of each byte, so a block written from
// bit 0 moves up by the bits the last byte of out already holds.
void AppendBits(std::vector<std::uint8_t>& out, std::size_t& totalBits, const DeflatedBlock& block) {
  const unsigned shift = totalBits % 8;
  assert(block.firstBit == 0 || block.firstBit == shift);
  out.resize((totalBits + 7) / 8);
  const unsigned char* bytes = block.bytes.get();
  const std::size_t count = block.length;
  if (block.firstBit != 0) {
    out.back() = static_cast<std::uint8_t>(out.back() | bytes[0]);
    out.insert(out.end(), bytes + 1, bytes + count);
  } else if (shift == 0) {
    out.insert(out.end(), bytes, bytes + count);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      out.back() = static_cast<std::uint8_t>(out.back() | (bytes[i] << shift));
      out.push_back(static_cast<std::uint8_t>(bytes[i] >> (8 - shift)));
    }
  }
  totalBits += count * 8 - block.firstBit - (block.lastBits == 0 ? 0 : 8 - block.lastBits);
  out.resize((totalBits + 7) / 8);
}

}  // namespace

std::vector<std::uint8_t> DeflateByZopfli(const std::vector<std::uint8_t>& data, std::uint8_t iterations,
                                          std::uint8_t splitCandidates, unsigned threads) {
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
  // Each block is Zopfli's optimal parse of its bytes alone, the bytes before it its window: the
  // blocks do not depend on each other, and are joined bit by bit in their order.
  options.blocksplitting = 0;
  std::vector<std::pair<std::size_t, std::size_t>> blocks;
  for (std::size_t masterStart = 0; masterStart < data.size(); masterStart += kZopfliMasterBlockBytes) {
    const std::size_t masterEnd = std::min(data.size(), masterStart + kZopfliMasterBlockBytes);
    std::size_t start = masterStart;
    for (std::size_t end : BlockEnds(options, data, masterStart, masterEnd, splitCandidates)) {
      blocks.emplace_back(start, end);
      start = end;
    }
  }
  // Side by side every block is deflated from bit 0; a stored one that lands elsewhere is deflated
  // again where it lands. On one thread each is deflated where it lands.
  std::vector<DeflatedBlock> deflated(blocks.size());
  if (threads > 1 && blocks.size() > 1) {
    std::vector<std::exception_ptr> errors(blocks.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i = next++; i < blocks.size(); i = next++) {
        try {
          deflated[i] = DeflateBlock(options, data, blocks[i].first, blocks[i].second, 0);
        } catch (...) {
          errors[i] = std::current_exception();
        }
      }
    };
    {
      std::vector<std::jthread> helpers;
      const std::size_t helperCount = std::min<std::size_t>(threads, blocks.size()) - 1;
      for (std::size_t i = 0; i < helperCount; ++i) helpers.emplace_back(work);
      work();
    }  // every helper has stopped here
    for (const std::exception_ptr& error : errors) {
      if (error) std::rethrow_exception(error);
    }
  }
  std::vector<std::uint8_t> joined;
  std::size_t totalBits = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto shift = static_cast<unsigned char>(totalBits % 8);
    if (deflated[i].bytes == nullptr || (shift != 0 && IsStoredBlock(deflated[i]))) {
      deflated[i] = DeflateBlock(options, data, blocks[i].first, blocks[i].second, shift);
    }
    AppendBits(joined, totalBits, deflated[i]);
    deflated[i] = {};  // its bytes are joined
  }
  return ZlibStream(data, joined.data(), joined.size());
}
