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

// These do not declare their functions as C ones themselves, and deflate.h includes lz77.h.
extern "C" {
#include <zopfli/hash.h>
#include <zopfli/lz77.h>
#include <zopfli/tree.h>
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

}  // namespace

void PrefixCodeLengths(const std::size_t* counts, int n, int maxBits, unsigned* lengths) {
  std::fill(lengths, lengths + n, 0u);
  struct Node {
    std::size_t weight;
    int parent;
  };
  int leaves[ZOPFLI_NUM_LL];
  int used = 0;
  for (int i = 0; i < n; ++i) {
    if (counts[i] != 0) leaves[used++] = i;
  }
  if (used == 0) return;
  if (used == 1) {
    lengths[leaves[0]] = 1;
    return;
  }
  std::stable_sort(leaves, leaves + used, [&](int a, int b) { return counts[a] < counts[b]; });
  // Nodes 0..used-1 are the leaves in sorted order, then the joined nodes in the order made, whose
  // weights only grow: two queues give the two lightest at each step.
  Node nodes[2 * ZOPFLI_NUM_LL];
  for (int i = 0; i < used; ++i) nodes[i] = {counts[leaves[i]], -1};
  int nextLeaf = 0;
  int nextJoined = used;
  int made = used;
  const auto lightest = [&] {
    if (nextLeaf < used && (nextJoined == made || nodes[nextLeaf].weight <= nodes[nextJoined].weight)) return nextLeaf++;
    return nextJoined++;
  };
  while (made < 2 * used - 1) {
    const int a = lightest();
    const int b = lightest();
    nodes[made] = {nodes[a].weight + nodes[b].weight, -1};
    nodes[a].parent = nodes[b].parent = made;
    ++made;
  }
  int depth[2 * ZOPFLI_NUM_LL];
  depth[made - 1] = 0;
  int longest = 0;
  for (int i = made - 2; i >= 0; --i) {
    depth[i] = depth[nodes[i].parent] + 1;
    if (i < used) longest = std::max(longest, depth[i]);
  }
  if (longest > maxBits) {
    ZopfliCalculateBitLengths(counts, static_cast<std::size_t>(n), maxBits, lengths);
    return;
  }
  for (int i = 0; i < used; ++i) lengths[leaves[i]] = static_cast<unsigned>(depth[i]);
}

namespace {

// Bits of the code-length code and the code lengths of a dynamic block's header, runs of one
// length written by the repeat codes 16, 17 and 18.
double HeaderBits(const unsigned* litLengths, int litCount, const unsigned* distLengths, int distCount) {
  unsigned all[ZOPFLI_NUM_LL + ZOPFLI_NUM_D];
  std::copy(litLengths, litLengths + litCount, all);
  std::copy(distLengths, distLengths + distCount, all + litCount);
  const int total = litCount + distCount;
  std::size_t clCounts[19] = {};
  double extraBits = 0;
  for (int i = 0; i < total;) {
    const unsigned value = all[i];
    int run = 1;
    while (i + run < total && all[i + run] == value) ++run;
    i += run;
    if (value == 0) {
      for (; run >= 11; run -= std::min(run, 138)) ++clCounts[18], extraBits += 7;
      if (run >= 3) {
        ++clCounts[17];
        extraBits += 3;
        run = 0;
      }
    } else {
      ++clCounts[value];
      --run;
      for (; run >= 3; run -= std::min(run, 6)) ++clCounts[16], extraBits += 2;
    }
    clCounts[value] += static_cast<std::size_t>(run);
  }
  unsigned clLengths[19];
  PrefixCodeLengths(clCounts, 19, 7, clLengths);
  static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int clUsed = 4;
  for (int i = 0; i < 19; ++i) {
    if (clLengths[kOrder[i]] != 0) clUsed = std::max(clUsed, i + 1);
  }
  double bits = 14 + 3.0 * clUsed + extraBits;
  for (int i = 0; i < 19; ++i) bits += static_cast<double>(clCounts[i]) * clLengths[i];
  return bits;
}

// The extra bits of each length symbol (257 to 285) and distance symbol.
constexpr int kLengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDistExtraBits[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A dynamic block's header counts this much of the plain run-length code's bits: Zopfli writes
// headers that cost less, trading a few bits of the data's codes for longer runs. On 300 oxygen
// icons -O4 --reduce --strip with 0.8 the cuts gave the bytes Zopfli's own pricing gave
// (1,572,203 against 1,572,170), with 1.0 0.05 % more, with 0.6 0.17 % more.
constexpr double kHeaderWeight = 0.8;

// Bits of the symbols [lstart, lend) of a parse as one block: the least of a dynamic block with
// its own Huffman codes, a fixed one and a stored one, as Zopfli's own block size prices them but
// without its search for the code whose header runs best: pricing the cuts by that took a fifth
// of the top level's time (on 60 oxygen icons, 19 % against 3.5 % now).
double BlockBits(const ZopfliLZ77Store& store, std::size_t lstart, std::size_t lend) {
  std::size_t litCounts[ZOPFLI_NUM_LL];
  std::size_t distCounts[ZOPFLI_NUM_D];
  ZopfliLZ77GetHistogram(&store, lstart, lend, litCounts, distCounts);
  litCounts[256] = 1;  // the end of the block
  double extra = 0;
  for (int s = 257; s <= 285; ++s) extra += static_cast<double>(litCounts[s]) * kLengthExtraBits[s - 257];
  for (int s = 0; s < 30; ++s) extra += static_cast<double>(distCounts[s]) * kDistExtraBits[s];
  unsigned litLengths[ZOPFLI_NUM_LL];
  unsigned distLengths[ZOPFLI_NUM_D];
  PrefixCodeLengths(litCounts, ZOPFLI_NUM_LL, 15, litLengths);
  PrefixCodeLengths(distCounts, ZOPFLI_NUM_D, 15, distLengths);
  double dynamicBits = 3 + extra;
  double fixedBits = 3 + extra;
  for (int s = 0; s < ZOPFLI_NUM_LL; ++s) {
    const double count = static_cast<double>(litCounts[s]);
    dynamicBits += count * litLengths[s];
    fixedBits += count * (s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8);
  }
  for (int s = 0; s < ZOPFLI_NUM_D; ++s) {
    const double count = static_cast<double>(distCounts[s]);
    dynamicBits += count * distLengths[s];
    fixedBits += count * 5;
  }
  int litUsed = 257;
  for (int s = ZOPFLI_NUM_LL - 1; s >= 257; --s) {
    if (litLengths[s] != 0) {
      litUsed = s + 1;
      break;
    }
  }
  int distUsed = 1;
  for (int s = ZOPFLI_NUM_D - 1; s >= 1; --s) {
    if (distLengths[s] != 0) {
      distUsed = s + 1;
      break;
    }
  }
  dynamicBits += kHeaderWeight * HeaderBits(litLengths, litUsed, distLengths, distUsed);
  const std::size_t bytes = ZopfliLZ77GetByteRange(&store, lstart, lend);
  const std::size_t storedBlocks = std::max<std::size_t>(1, (bytes + 65534) / 65535);
  const double storedBits = static_cast<double>(storedBlocks) * 40 + static_cast<double>(bytes) * 8;
  return std::min({dynamicBits, fixedBits, storedBits});
}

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
      const double bits = leastBits[first] + BlockBits(store, cuts[first], cuts[last]);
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
      return BlockBits(store, chosen[j - 1], cut) + BlockBits(store, cut, chosen[j + 1]);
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
