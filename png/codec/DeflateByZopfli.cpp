// Whole filtered image data deflated by Zopfli with a number of iterations.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
#include "png/codec/DeflateSymbols.h"
#include "png/codec/MatchFinder.h"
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

// Above this many leaves the code's sort goes by the counts' bytes, below it by comparisons.
constexpr int kLeastLeavesByBytes = 48;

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
  // By count, and of equal counts by symbol. The leaves are in symbol order already, so a stable
  // sort by count gives that order: by the count's bytes from the lowest, as many as the largest
  // has, where there are many leaves; of a few, a plain sort of keys that are each unique.
  if (used > kLeastLeavesByBytes) {
    std::size_t largest = 0;
    for (int i = 0; i < used; ++i) largest = std::max(largest, counts[leaves[i]]);
    int sorted[ZOPFLI_NUM_LL];
    for (int shift = 0; shift == 0 || (largest >> shift) != 0; shift += 8) {
      int starts[257] = {};
      for (int i = 0; i < used; ++i) ++starts[((counts[leaves[i]] >> shift) & 255) + 1];
      for (int b = 0; b < 256; ++b) starts[b + 1] += starts[b];
      for (int i = 0; i < used; ++i) sorted[starts[(counts[leaves[i]] >> shift) & 255]++] = leaves[i];
      std::copy(sorted, sorted + used, leaves);
    }
  } else {
    std::uint64_t keys[ZOPFLI_NUM_LL];
    for (int i = 0; i < used; ++i) {
      keys[i] = static_cast<std::uint64_t>(counts[leaves[i]]) << 9 | static_cast<std::uint64_t>(leaves[i]);
    }
    std::sort(keys, keys + used);
    for (int i = 0; i < used; ++i) leaves[i] = static_cast<int>(keys[i] & 511);
  }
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

// The extra bits of each code-length symbol.
constexpr int kCodeLengthExtraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};


// How many literal/length codes (at least 257) and distance codes (at least 1) a dynamic block's
// header lists: up to the last of each with a length.
std::pair<int, int> UsedCodes(const unsigned* litLengths, const unsigned* distLengths) {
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
  return {litUsed, distUsed};
}

// A run of one code length, `run` times, as code-length symbols, emit(symbol, extra bits' value)
// for each in order, by the repeat codes the flags allow (16: the last length 3 to 6 times; 17, 18:
// zeros).
template <typename Emit>
void EmitLengthRun(unsigned value, int run, bool use16, bool use17, bool use18, const Emit& emit) {
  if (value == 0) {
    while (use18 && run >= 11) {
      const int take = std::min(run, 138);
      emit(18, take - 11);
      run -= take;
    }
    while (use17 && run >= 3) {
      const int take = std::min(run, 10);
      emit(17, take - 3);
      run -= take;
    }
  } else if (use16 && run >= 4) {
    emit(static_cast<int>(value), 0);
    --run;
    while (run >= 3) {
      const int take = std::min(run, 6);
      emit(16, take - 3);
      run -= take;
    }
  }
  for (; run > 0; --run) emit(static_cast<int>(value), 0);
}

// The runs of one length in the code lengths of a dynamic block's header, run(value, times) for
// each in order.
template <typename Run>
void ForEachLengthRun(const unsigned* lengths, int total, const Run& run) {
  for (int i = 0; i < total;) {
    int times = 1;
    while (i + times < total && lengths[i + times] == lengths[i]) ++times;
    run(lengths[i], times);
    i += times;
  }
}

// The code lengths of a dynamic block's header as code-length symbols, each run by EmitLengthRun.
template <typename Emit>
void ForEachLengthSymbol(const unsigned* lengths, int total, bool use16, bool use17, bool use18, const Emit& emit) {
  ForEachLengthRun(lengths, total,
                   [&](unsigned value, int times) { EmitLengthRun(value, times, use16, use17, use18, emit); });
}

// How many code-length codes a header lists (at least 4): up to the last with a length, in their order.
int CodeLengthCodesUsed(const unsigned* clLengths) {
  int used = 4;
  for (int i = 0; i < 19; ++i) {
    if (clLengths[kCodeLengthOrder[i]] != 0) used = std::max(used, i + 1);
  }
  return used;
}

// Bits of the code-length code and the code lengths of a dynamic block's header, every repeat code used.
double HeaderBits(const unsigned* litLengths, int litCount, const unsigned* distLengths, int distCount) {
  unsigned all[ZOPFLI_NUM_LL + ZOPFLI_NUM_D];
  std::copy(litLengths, litLengths + litCount, all);
  std::copy(distLengths, distLengths + distCount, all + litCount);
  std::size_t clCounts[19] = {};
  double extraBits = 0;
  ForEachLengthSymbol(all, litCount + distCount, true, true, true, [&](int symbol, int) {
    ++clCounts[symbol];
    extraBits += kCodeLengthExtraBits[symbol];
  });
  unsigned clLengths[19];
  PrefixCodeLengths(clCounts, 19, 7, clLengths);
  double bits = 14 + 3.0 * CodeLengthCodesUsed(clLengths) + extraBits;
  for (int i = 0; i < 19; ++i) bits += static_cast<double>(clCounts[i]) * clLengths[i];
  return bits;
}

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
    fixedBits += count * FixedLitLength(s);
  }
  for (int s = 0; s < ZOPFLI_NUM_D; ++s) {
    const double count = static_cast<double>(distCounts[s]);
    dynamicBits += count * distLengths[s];
    fixedBits += count * 5;
  }
  const auto [litUsed, distUsed] = UsedCodes(litLengths, distLengths);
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
// A cut block: where it ends in bytes of data, and the histogram of the quick parse's symbols in it.
struct BlockPlan {
  std::size_t end = 0;
  std::array<std::size_t, ZOPFLI_NUM_LL> litCounts{};
  std::array<std::size_t, ZOPFLI_NUM_D> distCounts{};
};

// The cuts in symbols of a parse, from 0 to its end.
std::vector<std::size_t> ChosenCuts(const ZopfliLZ77Store& store, std::size_t candidates) {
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
  return chosen;
}

// The blocks of the cuts, the last ending at end, each with its symbols' histogram.
std::vector<BlockPlan> PlansOf(const ZopfliLZ77Store& store, const std::vector<std::size_t>& chosen, std::size_t end) {
  std::vector<BlockPlan> plans(chosen.size() - 1);
  for (std::size_t j = 1; j < chosen.size(); ++j) {
    BlockPlan& plan = plans[j - 1];
    plan.end = j + 1 == chosen.size() ? end : store.pos[chosen[j]];
    ZopfliLZ77GetHistogram(&store, chosen[j - 1], chosen[j], plan.litCounts.data(), plan.distCounts.data());
  }
  return plans;
}

std::vector<BlockPlan> BlockEnds(const ZopfliOptions& options, const std::vector<std::uint8_t>& data,
                                 std::size_t start, std::size_t end, std::size_t candidates) {
  const GreedyParse parse(options, data, start, end);
  return PlansOf(parse.Store(), ChosenCuts(parse.Store(), candidates), end);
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

// The length symbol (257 to 285) of each match length.
int LengthSymbol(int length) {
  static const std::array<std::uint8_t, ZOPFLI_MAX_MATCH + 1> kSymbols = [] {
    std::array<std::uint8_t, ZOPFLI_MAX_MATCH + 1> symbols{};
    for (int s = 0; s < 29; ++s) {
      for (int l = kLengthBase[s]; l <= ZOPFLI_MAX_MATCH && (s == 28 || l < kLengthBase[s + 1]); ++l) {
        symbols[static_cast<std::size_t>(l)] = static_cast<std::uint8_t>(s);
      }
    }
    symbols[ZOPFLI_MAX_MATCH] = 28;
    return symbols;
  }();
  return 257 + kSymbols[static_cast<std::size_t>(length)];
}


// Deflate's bits from the lowest of each byte; a Huffman code goes in from its highest bit.
class BitWriter {
 public:
  void Add(unsigned value, int count) {
    for (int i = 0; i < count; ++i) AddBit((value >> i) & 1);
  }
  void AddCode(unsigned code, unsigned length) {
    for (unsigned i = length; i-- > 0;) AddBit((code >> i) & 1);
  }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  unsigned char LastBits() const { return static_cast<unsigned char>(bit_); }

 private:
  void AddBit(unsigned bit) {
    if (bit_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (bit << bit_));
    bit_ = (bit_ + 1) & 7;
  }
  std::vector<std::uint8_t> bytes_;
  unsigned bit_ = 0;
};

// A dynamic block's header: the code lengths as code-length symbols by the cheapest use of the
// repeat codes (useRepeats: bit 0 for 16, 1 for 17, 2 for 18), the code-length code, and its bits.
struct Header {
  int litUsed = 257;
  int distUsed = 1;
  int useRepeats = 0;
  std::array<unsigned, 19> clLengths{};
  int clUsed = 4;
  double bits = std::numeric_limits<double>::infinity();
};

// The code lengths a header lists, the literal/length codes' then the distance codes'; returns their number.
int ListedLengths(const Header& header, const unsigned* litLengths, const unsigned* distLengths, unsigned* lengths) {
  std::copy(litLengths, litLengths + header.litUsed, lengths);
  std::copy(distLengths, distLengths + header.distUsed, lengths + header.litUsed);
  return header.litUsed + header.distUsed;
}

Header PlanHeader(const unsigned* litLengths, const unsigned* distLengths) {
  Header header;
  std::tie(header.litUsed, header.distUsed) = UsedCodes(litLengths, distLengths);
  unsigned lengths[ZOPFLI_NUM_LL + ZOPFLI_NUM_D];
  const int total = ListedLengths(header, litLengths, distLengths, lengths);
  // The runs found once for the eight uses of the repeat codes; a use whose symbols some use before
  // it already counted gives the same code and bits, never fewer.
  std::pair<unsigned, int> runs[ZOPFLI_NUM_LL + ZOPFLI_NUM_D];
  int runCount = 0;
  ForEachLengthRun(lengths, total, [&](unsigned value, int times) { runs[runCount++] = {value, times}; });
  std::array<std::size_t, 19> countsOfUse[8];
  for (int flags = 0; flags < 8; ++flags) {
    std::array<std::size_t, 19>& counts = countsOfUse[flags];
    counts = {};
    for (int r = 0; r < runCount; ++r) {
      EmitLengthRun(runs[r].first, runs[r].second, flags & 1, flags & 2, flags & 4,
                    [&](int symbol, int) { ++counts[static_cast<std::size_t>(symbol)]; });
    }
    if (std::find(countsOfUse, countsOfUse + flags, counts) != countsOfUse + flags) continue;
    std::array<unsigned, 19> clLengths{};
    PrefixCodeLengths(counts.data(), 19, 7, clLengths.data());
    // A code of one symbol is incomplete, which inflaters refuse for the code-length code: a
    // second symbol of length 1 completes it.
    if (std::count(clLengths.begin(), clLengths.end(), 0u) == 18) clLengths[clLengths[0] == 0 ? 0 : 1] = 1;
    const int used = CodeLengthCodesUsed(clLengths.data());
    double bits = 14 + 3.0 * used;
    for (int i = 0; i < 19; ++i) bits += static_cast<double>(counts[i]) * (clLengths[static_cast<std::size_t>(i)] + kCodeLengthExtraBits[i]);
    if (bits < header.bits) {
      header.bits = bits;
      header.useRepeats = flags;
      header.clLengths = clLengths;
      header.clUsed = used;
    }
  }
  return header;
}

// Bits of the symbols counted (the end symbol among them) by these lengths, extra bits included.
double DataBits(const std::size_t* litCounts, const std::size_t* distCounts, const unsigned* litLengths,
                const unsigned* distLengths) {
  double bits = 0;
  for (int s = 0; s < ZOPFLI_NUM_LL; ++s) {
    bits += static_cast<double>(litCounts[s]) * (litLengths[s] + (s > 256 && s < 286 ? kLengthExtraBits[s - 257] : 0));
  }
  for (int s = 0; s < 30; ++s) bits += static_cast<double>(distCounts[s]) * (distLengths[s] + kDistExtraBits[s]);
  return bits;
}

// A block of the parse's symbols [0, store.size) with the given lengths (288 then 32): a dynamic
// block with its header, or with `fixed` none.
void WriteBlock(BitWriter& out, const ZopfliLZ77Store& store, const unsigned* litLengths, const unsigned* distLengths,
                const Header* header, bool final) {
  out.Add(final ? 1 : 0, 1);
  out.Add(header == nullptr ? 1 : 2, 2);
  if (header != nullptr) {
    out.Add(static_cast<unsigned>(header->litUsed - 257), 5);
    out.Add(static_cast<unsigned>(header->distUsed - 1), 5);
    out.Add(static_cast<unsigned>(header->clUsed - 4), 4);
    for (int i = 0; i < header->clUsed; ++i) out.Add(header->clLengths[static_cast<std::size_t>(kCodeLengthOrder[i])], 3);
    std::array<unsigned, 19> clCodes{};
    ZopfliLengthsToSymbols(header->clLengths.data(), 19, 7, clCodes.data());
    unsigned lengths[ZOPFLI_NUM_LL + ZOPFLI_NUM_D];
    const int total = ListedLengths(*header, litLengths, distLengths, lengths);
    const int flags = header->useRepeats;
    ForEachLengthSymbol(lengths, total, flags & 1, flags & 2, flags & 4, [&](int symbol, int extra) {
      out.AddCode(clCodes[static_cast<std::size_t>(symbol)], header->clLengths[static_cast<std::size_t>(symbol)]);
      out.Add(static_cast<unsigned>(extra), kCodeLengthExtraBits[symbol]);
    });
  }
  unsigned litCodes[ZOPFLI_NUM_LL];
  unsigned distCodes[ZOPFLI_NUM_D];
  ZopfliLengthsToSymbols(litLengths, ZOPFLI_NUM_LL, 15, litCodes);
  ZopfliLengthsToSymbols(distLengths, ZOPFLI_NUM_D, 15, distCodes);
  for (std::size_t i = 0; i < store.size; ++i) {
    const int litLen = store.litlens[i];
    const int dist = store.dists[i];
    if (dist == 0) {
      out.AddCode(litCodes[litLen], litLengths[litLen]);
      continue;
    }
    const int lengthSymbol = LengthSymbol(litLen);
    out.AddCode(litCodes[lengthSymbol], litLengths[lengthSymbol]);
    out.Add(static_cast<unsigned>(litLen - kLengthBase[lengthSymbol - 257]), kLengthExtraBits[lengthSymbol - 257]);
    const int distSymbol = DistanceSymbol(dist);
    out.AddCode(distCodes[distSymbol], distLengths[distSymbol]);
    out.Add(static_cast<unsigned>(dist - kDistBase[distSymbol]), kDistExtraBits[distSymbol]);
  }
  out.AddCode(litCodes[256], litLengths[256]);
}

// Counts made alike where they are nearly so, that the code gives them one length and the header
// writes that length as a run: each stretch of non-zero counts within `tolerance` of its mean (and
// with fillZeros the zeros inside it) takes the mean. The code it gives is priced against the true
// counts; it only stands in where the header it saves is worth more than the data's bits it costs.
void Smoothed(const std::size_t* counts, int n, double tolerance, double absolute, bool fillZeros,
              std::size_t* smoothed) {
  std::copy(counts, counts + n, smoothed);
  constexpr int kLeastStretch = 4;
  for (int i = 0; i < n;) {
    if (counts[i] == 0) {
      ++i;
      continue;
    }
    double sum = 0;
    int members = 0;
    int j = i;
    for (; j < n; ++j) {
      if (counts[j] == 0) {
        if (fillZeros && j + 1 < n && counts[j + 1] != 0) continue;
        break;
      }
      const double mean = members == 0 ? static_cast<double>(counts[j]) : sum / members;
      if (std::abs(static_cast<double>(counts[j]) - mean) > std::max(tolerance * mean, absolute)) break;
      sum += static_cast<double>(counts[j]);
      ++members;
    }
    if (j - i >= kLeastStretch) {
      const std::size_t mean = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(sum / members)));
      std::fill(smoothed + i, smoothed + j, mean);
    }
    i = std::max(j, i + 1);
  }
}

// Counts made alike for the header's repeat codes another way: runs already long (5 zeros, 7 of
// one count) kept, and each other stretch whose counts stay within 4 of the mean of its first four
// takes its mean (at least 1 where any was counted), where it is 4 long, or 3 of zeros.
void RunFriendly(const std::size_t* counts, int n, std::size_t* friendly) {
  std::copy(counts, counts + n, friendly);
  while (n > 0 && counts[n - 1] == 0) --n;
  if (n == 0) return;
  assert(n <= ZOPFLI_NUM_LL);
  bool isLongRun[ZOPFLI_NUM_LL] = {};
  for (int i = 0; i < n;) {
    int j = i;
    while (j < n && counts[j] == counts[i]) ++j;
    if ((counts[i] == 0 && j - i >= 5) || (counts[i] != 0 && j - i >= 7)) {
      std::fill(isLongRun + i, isLongRun + j, true);
    }
    i = j;
  }
  const auto meanOfFour = [&](int i) -> std::size_t {
    if (i + 3 < n) return (counts[i] + counts[i + 1] + counts[i + 2] + counts[i + 3] + 2) / 4;
    return i < n ? counts[i] : 0;
  };
  std::size_t limit = meanOfFour(0);
  std::size_t sum = 0;
  int stride = 0;
  for (int i = 0; i <= n; ++i) {
    const bool ends = i == n || isLongRun[i] ||
                      (counts[i] > limit ? counts[i] - limit : limit - counts[i]) >= 4;
    if (ends) {
      if (stride >= 4 || (stride >= 3 && sum == 0)) {
        const auto strideCount = static_cast<std::size_t>(stride);
        const std::size_t mean = sum == 0 ? 0 : std::max<std::size_t>(1, (sum + strideCount / 2) / strideCount);
        std::fill(friendly + i - stride, friendly + i, mean);
      }
      stride = 0;
      sum = 0;
      limit = meanOfFour(i);
    }
    ++stride;
    if (i < n) sum += counts[i];
  }
}

// At least two distance codes: some decoders refuse fewer, so symbols 0 and 1 fill the code up.
void AtLeastTwoDistCodes(unsigned* distLengths) {
  const auto distUsed = std::count_if(distLengths, distLengths + 30, [](unsigned l) { return l != 0; });
  if (distUsed == 0) {
    distLengths[0] = distLengths[1] = 1;
  } else if (distUsed == 1) {
    distLengths[distLengths[0] != 0 ? 1 : 0] = 1;
  }
}

void BlockLengths(const std::size_t* litCounts, const std::size_t* distCounts, unsigned* litLengths,
                  unsigned* distLengths) {
  PrefixCodeLengths(litCounts, ZOPFLI_NUM_LL, 15, litLengths);
  PrefixCodeLengths(distCounts, ZOPFLI_NUM_D, 15, distLengths);
  AtLeastTwoDistCodes(distLengths);
}

// Each position's matches, found once: for each, the runs of lengths that one distance (the least
// that reaches them) serves, as (the run's last length, distance). The 32 KiB before start are the
// window.
class MatchCandidates {
 public:
  MatchCandidates(const std::vector<std::uint8_t>& data, std::size_t start, std::size_t end)
      : offsets_(end - start + 1, 0) {
    const std::size_t windowStart = start > kZopfliWindowBytes ? start - kZopfliWindowBytes : 0;
    TMatchFinder finder(data.data(), windowStart, end);
    while (finder.Position() < start) finder.Skip();
    TMatchRun found[TMatchFinder::kMaxRuns];
    for (std::size_t i = start; i < end; ++i) {
      const std::size_t count = finder.Next(found);
      for (std::size_t k = 0; k < count; ++k) runs_.push_back({found[k].lastLength, found[k].dist});
      offsets_[i - start + 1] = static_cast<std::uint32_t>(runs_.size());
    }
  }

  struct Run {
    std::uint16_t lastLength;
    std::uint16_t dist;
  };
  const Run* Begin(std::size_t i) const { return runs_.data() + offsets_[i]; }
  const Run* End(std::size_t i) const { return runs_.data() + offsets_[i + 1]; }

 private:
  std::vector<std::uint32_t> offsets_;  // a block is at most a master block: its runs fit
  std::vector<Run> runs_;
};

// The working arrays of ParseByPrices, kept across a block's iterations rather than allocated for each.
struct ParseScratch {
  std::vector<double> cost;
  std::vector<std::uint16_t> stepLength;
  std::vector<std::size_t> path;
};

// Each length of [length, lastLength] of one match from a position: where the match's price (its
// distance's, distCost, and the length's) reaches that length's end more cheaply than before, the
// end takes it, and the step its length. reach and reachStep start at the position. Returns the
// first length past lastLength.
struct PlainLengths {
  int operator()(double distCost, const double* lengthCost, double* reach, std::uint16_t* reachStep, int length,
                 int lastLength) const {
    for (; length <= lastLength; ++length) {
      const double total = distCost + lengthCost[length];
      if (total < reach[length]) {
        reach[length] = total;
        reachStep[length] = static_cast<std::uint16_t>(length);
      }
    }
    return length;
  }
};

#if defined(__x86_64__)
// The same four lengths at a time: most ends are already reached more cheaply, and four are
// compared at once (the same sums and comparisons as one at a time, so the same parse).
struct Avx2Lengths {
  __attribute__((target("avx2"))) int operator()(double distCost, const double* lengthCost, double* reach,
                                                 std::uint16_t* reachStep, int length, int lastLength) const {
    const __m256d price = _mm256_set1_pd(distCost);
    for (; length + 3 <= lastLength; length += 4) {
      const __m256d total = _mm256_add_pd(price, _mm256_loadu_pd(lengthCost + length));
      const __m256d before = _mm256_loadu_pd(reach + length);
      const int cheaper = _mm256_movemask_pd(_mm256_cmp_pd(total, before, _CMP_LT_OQ));
      if (cheaper == 0) continue;
      _mm256_storeu_pd(reach + length, _mm256_min_pd(total, before));  // total where it is less
      for (int lane = 0; lane < 4; ++lane) {
        if ((cheaper >> lane) & 1) reachStep[length + lane] = static_cast<std::uint16_t>(length + lane);
      }
    }
    return PlainLengths{}(distCost, lengthCost, reach, reachStep, length, lastLength);
  }
};
#endif

// The cheapest parse of data [start, end) by the symbols' prices: a shortest path over the
// positions, each step a literal or a match of the candidates, found from candidatesStart on over
// data that may go on past end (their matches are cut at end).
template <typename Lengths>
[[gnu::always_inline]] inline void ParseByPricesWith(const Lengths& lengths, const std::vector<std::uint8_t>& data,
                                                     std::size_t start, std::size_t end,
                                                     const MatchCandidates& candidates, std::size_t candidatesStart,
                                                     const double* litBits, const double* distBits,
                                                     ParseScratch& scratch, ZopfliLZ77Store& store) {
  const std::size_t offset = start - candidatesStart;
  const std::size_t n = end - start;
  double lengthCost[ZOPFLI_MAX_MATCH + 1] = {};
  for (int k = ZOPFLI_MIN_MATCH; k <= ZOPFLI_MAX_MATCH; ++k) {
    const int symbol = LengthSymbol(k);
    lengthCost[k] = litBits[symbol] + kLengthExtraBits[symbol - 257];
  }
  scratch.cost.assign(n + 1, std::numeric_limits<double>::infinity());
  scratch.stepLength.assign(n + 1, 0);
  double* const cost = scratch.cost.data();
  std::uint16_t* const stepLength = scratch.stepLength.data();
  cost[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double here = cost[i];
    const double literal = here + litBits[data[start + i]];
    if (literal < cost[i + 1]) {
      cost[i + 1] = literal;
      stepLength[i + 1] = 1;
    }
    int length = ZOPFLI_MIN_MATCH;
    const MatchCandidates::Run* first = candidates.Begin(offset + i);
    const MatchCandidates::Run* last = candidates.End(offset + i);
    const int limit = static_cast<int>(std::min<std::size_t>(n - i, ZOPFLI_MAX_MATCH));
    // Deep in a repeat, where this position and the one before both reach the longest match by one
    // distance, only that longest match steps on: the shorter ones, which land inside the repeat,
    // rarely pay (on 300 oxygen icons -O4 --reduce --strip 0.003 % more bytes for 5 % less time).
    if (i > 0 && limit == ZOPFLI_MAX_MATCH && first != last && last[-1].lastLength == ZOPFLI_MAX_MATCH &&
        candidates.Begin(offset + i - 1) != candidates.End(offset + i - 1) &&
        candidates.End(offset + i - 1)[-1].lastLength == ZOPFLI_MAX_MATCH &&
        candidates.End(offset + i - 1)[-1].dist == last[-1].dist) {
      first = last - 1;
      length = ZOPFLI_MAX_MATCH;
    }
    double* const reach = cost + i;
    std::uint16_t* const reachStep = stepLength + i;
    for (const MatchCandidates::Run* run = first; run != last; ++run) {
      const int symbol = DistanceSymbol(run->dist);
      const double distCost = here + distBits[symbol] + kDistExtraBits[symbol];
      const int lastLength = std::min<int>(run->lastLength, limit);
      length = lengths(distCost, lengthCost, reach, reachStep, length, lastLength);
      if (length > limit) break;
    }
  }
  std::vector<std::size_t>& path = scratch.path;  // positions where steps end, from the end back
  path.clear();
  for (std::size_t j = n; j > 0; j -= stepLength[j]) path.push_back(j);
  for (std::size_t p = path.size(); p-- > 0;) {
    const std::size_t j = path[p];
    const std::size_t length = stepLength[j];
    const std::size_t from = j - length;
    if (length == 1) {
      ZopfliStoreLitLenDist(data[start + from], 0, start + from, &store);
      continue;
    }
    // A length's distance is that of the first run reaching it, as the search above took it.
    const MatchCandidates::Run* run = candidates.Begin(offset + from);
    while (run->lastLength < length) ++run;
    ZopfliStoreLitLenDist(static_cast<unsigned short>(length), run->dist, start + from, &store);
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void ParseByPricesAvx2(const std::vector<std::uint8_t>& data, std::size_t start,
                                                       std::size_t end, const MatchCandidates& candidates,
                                                       std::size_t candidatesStart, const double* litBits,
                                                       const double* distBits, ParseScratch& scratch,
                                                       ZopfliLZ77Store& store) {
  ParseByPricesWith(Avx2Lengths{}, data, start, end, candidates, candidatesStart, litBits, distBits, scratch, store);
}
#endif

void ParseByPrices(const std::vector<std::uint8_t>& data, std::size_t start, std::size_t end,
                   const MatchCandidates& candidates, std::size_t candidatesStart, const double* litBits,
                   const double* distBits, ParseScratch& scratch, ZopfliLZ77Store& store) {
#if defined(__x86_64__)
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  if (hasAvx2) {
    ParseByPricesAvx2(data, start, end, candidates, candidatesStart, litBits, distBits, scratch, store);
    return;
  }
#endif
  ParseByPricesWith(PlainLengths{}, data, start, end, candidates, candidatesStart, litBits, distBits, scratch, store);
}

// A parse's store, freed however its scope is left.
struct OwnedStore {
  explicit OwnedStore(const std::vector<std::uint8_t>& data) { ZopfliInitLZ77Store(data.data(), &store); }
  ~OwnedStore() { ZopfliCleanLZ77Store(&store); }
  OwnedStore(const OwnedStore&) = delete;
  OwnedStore& operator=(const OwnedStore&) = delete;
  ZopfliLZ77Store store{};
};

// A quick parse's 3-byte match from farther than this costs about what its literals would, and
// counted as a match it skews the cuts' prices: on 1,300 oxygen icons -O4 --reduce --strip 1024
// gave 496 bytes fewer than 4096 and 845 fewer than taking every such match.
constexpr std::uint16_t kFarShortMatch = 1024;

// A quick parse of [start, end) from the candidates (found from start on), for placing the cuts:
// at each position its longest match, unless the next position's is longer, which then goes first
// after a literal (the lazy step of gzip's and Zopfli's greedy parses); a match of 3 bytes from
// farther than kFarShortMatch stays literals.
void GreedyParseOf(const std::vector<std::uint8_t>& data, std::size_t start, std::size_t end,
                   const MatchCandidates& candidates, ZopfliLZ77Store& store) {
  const auto longest = [&](std::size_t i) {
    const MatchCandidates::Run* first = candidates.Begin(i - start);
    const MatchCandidates::Run* last = candidates.End(i - start);
    MatchCandidates::Run run = first == last ? MatchCandidates::Run{0, 0} : last[-1];
    if (run.lastLength == ZOPFLI_MIN_MATCH && run.dist > kFarShortMatch) run.lastLength = 0;
    return run;
  };
  MatchCandidates::Run here = start < end ? longest(start) : MatchCandidates::Run{0, 0};
  for (std::size_t i = start; i < end;) {
    const MatchCandidates::Run next = i + 1 < end ? longest(i + 1) : MatchCandidates::Run{0, 0};
    if (here.lastLength < ZOPFLI_MIN_MATCH || next.lastLength > here.lastLength) {
      ZopfliStoreLitLenDist(data[i], 0, i, &store);
      ++i;
      here = next;
      continue;
    }
    ZopfliStoreLitLenDist(here.lastLength, here.dist, i, &store);
    i += here.lastLength;
    if (i < end) here = longest(i);
  }
}

// BlockEnds' cuts, from the candidates' quick parse of the master block [start, end).
std::vector<BlockPlan> BlockEnds(const std::vector<std::uint8_t>& data, std::size_t start, std::size_t end,
                                 const MatchCandidates& matches, std::size_t candidates) {
  OwnedStore parse(data);
  GreedyParseOf(data, start, end, matches, parse.store);
  return PlansOf(parse.store, ChosenCuts(parse.store, candidates), end);
}

// Prices in bits of the literal/length and distance symbols by their counts (the end symbol counted once).
void PricesOf(std::array<std::size_t, ZOPFLI_NUM_LL> litCounts, const std::array<std::size_t, ZOPFLI_NUM_D>& distCounts,
              double* litBits, double* distBits) {
  litCounts[256] = 1;
  ZopfliCalculateEntropy(litCounts.data(), ZOPFLI_NUM_LL, litBits);
  ZopfliCalculateEntropy(distCounts.data(), ZOPFLI_NUM_D, distBits);
}

// Prices in bits by the lengths of the Huffman codes the counts give, as the block will be written;
// a symbol not counted costs what its entropy price would.
void HuffmanPricesOf(std::array<std::size_t, ZOPFLI_NUM_LL> litCounts, const std::array<std::size_t, ZOPFLI_NUM_D>& distCounts,
                     double* litBits, double* distBits) {
  litCounts[256] = 1;
  double entropyLit[ZOPFLI_NUM_LL];
  double entropyDist[ZOPFLI_NUM_D];
  ZopfliCalculateEntropy(litCounts.data(), ZOPFLI_NUM_LL, entropyLit);
  ZopfliCalculateEntropy(distCounts.data(), ZOPFLI_NUM_D, entropyDist);
  unsigned litLengths[ZOPFLI_NUM_LL];
  unsigned distLengths[ZOPFLI_NUM_D];
  PrefixCodeLengths(litCounts.data(), ZOPFLI_NUM_LL, 15, litLengths);
  PrefixCodeLengths(distCounts.data(), ZOPFLI_NUM_D, 15, distLengths);
  for (int s = 0; s < ZOPFLI_NUM_LL; ++s) litBits[s] = litLengths[s] != 0 ? litLengths[s] : entropyLit[s];
  for (int s = 0; s < ZOPFLI_NUM_D; ++s) distBits[s] = distLengths[s] != 0 ? distLengths[s] : entropyDist[s];
}

// The smoothings tried for each block's code: how far a count may be from its stretch's mean,
// as a part of the mean and in counts, the larger of the two counting.
constexpr double kSmoothingTolerances[] = {0.0, 0.1, 0.2, 0.35, 0.5, 0.75, 1.0};
constexpr double kSmoothingAbsolute[] = {0.5, 1, 2, 3, 4, 6, 8, 12};
// Iterations in a row that gain nothing before a block's parse stops: one stopped too soon (on
// 300 oxygen icons -O4 --reduce --strip 0.06 % more bytes than Zopfli's 10 iterations), three
// gave Zopfli's bytes in three quarters of its time; with the faster match search five and up to
// 20 iterations are worth their time (see OptimizationLevels.cpp).
constexpr int kPatience = 5;
// A block of at most this many bytes is parsed twice, its iterations started once from the quick
// parse's counts and once from the fixed code's prices, and the smaller written kept: a small
// block's parse can settle where its start puts it. It took the place of Zopfli's own iterations
// on the small blocks, which clear Zopfli's hash on every iteration whatever the block's size. On
// -O4 --reduce --strip, one process, side by side (bytes, CPU ms per file): tango's 688 icons
// 642,218 in 9.8 with Zopfli's own up to 2 KiB, 642,498 in 6.0 with neither, 642,116 in 8.0 with
// this; 1,000 oxygen icons 5,137,612 in 87.4, 5,137,056 in 87.2 with this. Up to 2 KiB this gave
// 642,239 on tango, up to 16 KiB what 8 KiB gave; a parse by the fixed prices alone, written
// beside, 0.005 % fewer bytes for a tenth more time on tango.
constexpr std::size_t kTwoStartsBytes = 8192;
// Iterations priced by the Huffman codes after those priced by entropy, which price a symbol by
// its share alone: the code written gives whole bits, and a parse fitted to them saves a few.
constexpr int kHuffmanIterations = 2;

// A cut block parsed by iterations over the candidates (found from candidatesStart on), each priced
// by the last one's symbols (the first by the given prices), stopping after kPatience that gain nothing;
// then up to kHuffmanIterations more priced by the lengths of the Huffman codes the last one's
// counts give, as the block will be written, stopping at the first that gains nothing. The
// cheapest parse, as Zopfli prices a block, goes to cheapest.
void ParseBlock(const std::vector<std::uint8_t>& data, std::size_t start, std::size_t end,
                const MatchCandidates& candidates, std::size_t candidatesStart, const double* startLitBits,
                const double* startDistBits, int iterations, ZopfliLZ77Store& cheapest) {
  double litBits[ZOPFLI_NUM_LL];
  double distBits[ZOPFLI_NUM_D];
  std::copy(startLitBits, startLitBits + ZOPFLI_NUM_LL, litBits);
  std::copy(startDistBits, startDistBits + ZOPFLI_NUM_D, distBits);
  OwnedStore best(data);
  ParseScratch scratch;
  double bestBits = std::numeric_limits<double>::infinity();
  const auto iterate = [&](int rounds, int patience, bool byHuffmanCodes) {
    for (int iteration = 0, misses = 0; iteration < rounds && misses < patience; ++iteration) {
      OwnedStore parse(data);
      ParseByPrices(data, start, end, candidates, candidatesStart, litBits, distBits, scratch, parse.store);
      const double bits = ZopfliCalculateBlockSize(&parse.store, 0, parse.store.size, 2);
      std::array<std::size_t, ZOPFLI_NUM_LL> litCounts{};
      std::array<std::size_t, ZOPFLI_NUM_D> distCounts{};
      ZopfliLZ77GetHistogram(&parse.store, 0, parse.store.size, litCounts.data(), distCounts.data());
      if (byHuffmanCodes) {
        HuffmanPricesOf(litCounts, distCounts, litBits, distBits);
      } else {
        PricesOf(litCounts, distCounts, litBits, distBits);
      }
      if (bits < bestBits) {
        std::swap(best.store, parse.store);
        bestBits = bits;
        misses = 0;
      } else {
        ++misses;
      }
    }
  };
  iterate(iterations, kPatience, false);
  std::array<std::size_t, ZOPFLI_NUM_LL> litCounts{};
  std::array<std::size_t, ZOPFLI_NUM_D> distCounts{};
  ZopfliLZ77GetHistogram(&best.store, 0, best.store.size, litCounts.data(), distCounts.data());
  HuffmanPricesOf(litCounts, distCounts, litBits, distBits);
  iterate(kHuffmanIterations, 1, true);
  std::swap(best.store, cheapest);
}

// A parsed block written with its own codes (the fewest bits of the true counts' code, the smoothed
// ones and the length-limited ones), or the fixed code; by Zopfli where a stored block would take
// fewer bits.
DeflatedBlock WriteParsedBlock(const ZopfliOptions& options, const std::vector<std::uint8_t>& data,
                               std::size_t start, std::size_t end, const ZopfliLZ77Store& parsed) {
  std::array<std::size_t, ZOPFLI_NUM_LL> litCounts{};
  std::array<std::size_t, ZOPFLI_NUM_D> distCounts{};
  ZopfliLZ77GetHistogram(&parsed, 0, parsed.size, litCounts.data(), distCounts.data());
  litCounts[256] = 1;
  // The code of the true counts, then the codes of counts made alike each way: the fewest bits wins.
  unsigned litLengths[ZOPFLI_NUM_LL];
  unsigned distLengths[ZOPFLI_NUM_D];
  BlockLengths(litCounts.data(), distCounts.data(), litLengths, distLengths);
  Header header = PlanHeader(litLengths, distLengths);
  double leastBits = header.bits + DataBits(litCounts.data(), distCounts.data(), litLengths, distLengths);
  const auto tryLengths = [&](const unsigned* tryLit, const unsigned* tryDist) {
    const Header tryHeader = PlanHeader(tryLit, tryDist);
    const double bits = tryHeader.bits + DataBits(litCounts.data(), distCounts.data(), tryLit, tryDist);
    if (bits < leastBits) {
      leastBits = bits;
      header = tryHeader;
      std::copy(tryLit, tryLit + ZOPFLI_NUM_LL, litLengths);
      std::copy(tryDist, tryDist + ZOPFLI_NUM_D, distLengths);
    }
  };
  // Many smoothings give counts already priced, whose code would be the same: each set is priced
  // once (found by a hash of the counts, then compared whole).
  using Counts = std::array<std::size_t, ZOPFLI_NUM_LL + ZOPFLI_NUM_D>;
  std::vector<Counts> priced(1);
  std::vector<std::uint64_t> pricedHashes;
  const auto hashOf = [](const Counts& counts) {
    std::uint64_t hash = 0;
    for (std::size_t count : counts) hash = (hash ^ count) * 0x9E3779B97F4A7C15ull;
    return hash;
  };
  std::copy(litCounts.begin(), litCounts.end(), priced[0].begin());
  std::copy(distCounts.begin(), distCounts.end(), priced[0].begin() + ZOPFLI_NUM_LL);
  pricedHashes.push_back(hashOf(priced[0]));
  const auto trySmoothed = [&](double tolerance, double absolute, bool fillZeros) {
    Counts smoothed;
    std::size_t* const lit = smoothed.data();
    std::size_t* const dist = smoothed.data() + ZOPFLI_NUM_LL;
    Smoothed(litCounts.data(), ZOPFLI_NUM_LL, tolerance, absolute, fillZeros, lit);
    Smoothed(distCounts.data(), ZOPFLI_NUM_D, tolerance, absolute, fillZeros, dist);
    const std::uint64_t hash = hashOf(smoothed);
    for (std::size_t k = 0; k < priced.size(); ++k) {
      if (pricedHashes[k] == hash && priced[k] == smoothed) return;
    }
    priced.push_back(smoothed);
    pricedHashes.push_back(hash);
    unsigned tryLit[ZOPFLI_NUM_LL];
    unsigned tryDist[ZOPFLI_NUM_D];
    BlockLengths(lit, dist, tryLit, tryDist);
    tryLengths(tryLit, tryDist);
  };
  for (bool fillZeros : {false, true}) {
    for (double tolerance : kSmoothingTolerances) {
      for (double absolute : kSmoothingAbsolute) trySmoothed(tolerance, absolute, fillZeros);
    }
  }
  // Zopfli's length-limited codes, of the true counts and of run-friendly ones: of the same data
  // bits as a Huffman code's, their lengths can run better in the header. These took most of what
  // Zopfli's own iterations won on the small blocks (on tango's 688 icons at -O4 --reduce --strip
  // 2,207 of their bytes fell to 595).
  const auto tryLimited = [&](const std::size_t* lit, const std::size_t* dist) {
    unsigned tryLit[ZOPFLI_NUM_LL];
    unsigned tryDist[ZOPFLI_NUM_D];
    ZopfliCalculateBitLengths(lit, ZOPFLI_NUM_LL, 15, tryLit);
    ZopfliCalculateBitLengths(dist, ZOPFLI_NUM_D, 15, tryDist);
    AtLeastTwoDistCodes(tryDist);
    tryLengths(tryLit, tryDist);
  };
  tryLimited(litCounts.data(), distCounts.data());
  std::size_t friendlyLit[ZOPFLI_NUM_LL];
  std::size_t friendlyDist[ZOPFLI_NUM_D];
  RunFriendly(litCounts.data(), ZOPFLI_NUM_LL, friendlyLit);
  RunFriendly(distCounts.data(), ZOPFLI_NUM_D, friendlyDist);
  tryLimited(friendlyLit, friendlyDist);
  const bool final = end == data.size();
  BitWriter dynamic;
  WriteBlock(dynamic, parsed, litLengths, distLengths, &header, final);
  unsigned fixedLit[ZOPFLI_NUM_LL];
  unsigned fixedDist[ZOPFLI_NUM_D];
  for (int s = 0; s < ZOPFLI_NUM_LL; ++s) fixedLit[s] = FixedLitLength(s);
  std::fill(fixedDist, fixedDist + ZOPFLI_NUM_D, 5u);
  BitWriter fixedBlock;
  WriteBlock(fixedBlock, parsed, fixedLit, fixedDist, nullptr, final);
  BitWriter& smaller = fixedBlock.Bytes().size() < dynamic.Bytes().size() ? fixedBlock : dynamic;
  const std::size_t storedBytes = (end - start) + 5 * ((end - start + 65534) / 65535) + 1;
  if (smaller.Bytes().size() > storedBytes) return DeflateBlock(options, data, start, end, 0);
  DeflatedBlock block;
  unsigned char* bytes = static_cast<unsigned char*>(std::malloc(std::max<std::size_t>(1, smaller.Bytes().size())));
  if (bytes == nullptr) RaiseOutOfMemory();
  std::copy(smaller.Bytes().begin(), smaller.Bytes().end(), bytes);
  block.bytes.reset(bytes);
  block.length = smaller.Bytes().size();
  block.firstBit = 0;
  block.lastBits = smaller.LastBits();
  return block;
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

// Runs work(i) for each of count blocks on up to `threads` threads; the first error raised is
// raised again once all have stopped.
template <typename Work>
void ForEachBlock(std::size_t count, unsigned threads, const Work& work) {
  std::vector<std::exception_ptr> errors(count);
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        work(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    const std::size_t helperCount = std::min<std::size_t>(std::max(threads, 1u), count) - 1;
    for (std::size_t i = 0; i < helperCount; ++i) helpers.emplace_back(run);
    run();
  }  // every helper has stopped here
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

std::size_t BitsOf(const DeflatedBlock& block) {
  return block.length * 8 - block.firstBit - (block.lastBits == 0 ? 0 : 8 - block.lastBits);
}

// The cut blocks of one master block, placed by a quick parse of the candidates and each parsed by
// iterations over them (found once for the whole master block: the blocks share the window their
// matches reach into) and written with its own codes, appended to blocks and deflated. A block of
// at most kTwoStartsBytes is parsed again from the fixed code's prices, and the smaller kept.
void CutMasterBlock(const ZopfliOptions& options, const std::vector<std::uint8_t>& data, std::size_t masterStart,
                    std::size_t masterEnd, std::size_t splitCandidates, int iterations, unsigned threads,
                    std::vector<std::pair<std::size_t, std::size_t>>& blocks, std::vector<DeflatedBlock>& deflated) {
  const MatchCandidates candidates(data, masterStart, masterEnd);
  const std::vector<BlockPlan> plans = BlockEnds(data, masterStart, masterEnd, candidates, splitCandidates);
  const std::size_t first = blocks.size();
  std::size_t start = masterStart;
  for (const BlockPlan& plan : plans) {
    blocks.emplace_back(start, plan.end);
    start = plan.end;
  }
  deflated.resize(blocks.size());
  ForEachBlock(plans.size(), threads, [&](std::size_t i) {
    const std::size_t begin = blocks[first + i].first;
    const std::size_t end = blocks[first + i].second;
    const auto parsedFrom = [&](const double* litBits, const double* distBits) {
      OwnedStore parse(data);
      ParseBlock(data, begin, end, candidates, masterStart, litBits, distBits, iterations, parse.store);
      return WriteParsedBlock(options, data, begin, end, parse.store);
    };
    double litBits[ZOPFLI_NUM_LL];
    double distBits[ZOPFLI_NUM_D];
    PricesOf(plans[i].litCounts, plans[i].distCounts, litBits, distBits);
    DeflatedBlock block = parsedFrom(litBits, distBits);
    if (end - begin <= kTwoStartsBytes) {
      for (int s = 0; s < ZOPFLI_NUM_LL; ++s) litBits[s] = FixedLitLength(s);
      std::fill(distBits, distBits + ZOPFLI_NUM_D, 5.0);
      DeflatedBlock fromFixed = parsedFrom(litBits, distBits);
      if (BitsOf(fromFixed) < BitsOf(block)) block = std::move(fromFixed);
    }
    deflated[first + i] = std::move(block);
  });
}

}  // namespace

std::vector<std::uint8_t> DeflateByZopfli(const std::vector<std::uint8_t>& data, std::uint8_t iterations,
                                          std::uint8_t splitCandidates, unsigned threads, bool stopsEarly) {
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
  std::vector<DeflatedBlock> deflated;
  if (stopsEarly) {
    for (std::size_t masterStart = 0; masterStart < data.size(); masterStart += kZopfliMasterBlockBytes) {
      const std::size_t masterEnd = std::min(data.size(), masterStart + kZopfliMasterBlockBytes);
      CutMasterBlock(options, data, masterStart, masterEnd, splitCandidates, iterations, threads, blocks, deflated);
    }
  } else {
    for (std::size_t masterStart = 0; masterStart < data.size(); masterStart += kZopfliMasterBlockBytes) {
      const std::size_t masterEnd = std::min(data.size(), masterStart + kZopfliMasterBlockBytes);
      std::size_t start = masterStart;
      for (const BlockPlan& plan : BlockEnds(options, data, masterStart, masterEnd, splitCandidates)) {
        blocks.emplace_back(start, plan.end);
        start = plan.end;
      }
    }
    // Side by side every block is deflated from bit 0; a stored one that lands elsewhere is deflated
    // again where it lands. On one thread each is deflated where it lands.
    deflated.resize(blocks.size());
    if (threads > 1 && blocks.size() > 1) {
      ForEachBlock(blocks.size(), threads, [&](std::size_t i) {
        deflated[i] = DeflateBlock(options, data, blocks[i].first, blocks[i].second, 0);
      });
    }
  }
  std::vector<std::uint8_t> joined;
  std::size_t totalBits = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto shift = static_cast<unsigned char>(totalBits % 8);
    if (deflated[i].bytes == nullptr) deflated[i] = DeflateBlock(options, data, blocks[i].first, blocks[i].second, shift);
    if (shift != 0 && deflated[i].firstBit != shift && IsStoredBlock(deflated[i])) {
      deflated[i] = DeflateBlock(options, data, blocks[i].first, blocks[i].second, shift);
    }
    AppendBits(joined, totalBits, deflated[i]);
    deflated[i] = {};  // its bytes are joined
  }
  return ZlibStream(data, joined.data(), joined.size());
}
