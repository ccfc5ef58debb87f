// Row filters chosen again by a shortest-path parse of each candidate row under a stream's codes.
#include "png/codec/StreamPricedFilters.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "png/RowFilterSet.h"
#include "png/codec/AdaptiveFilter.h"
#include "png/codec/DeflateSymbols.h"
#include "png/codec/MatchSearch.h"

namespace {

// How many earlier positions of a hash each position tries: on 286 oxygen icons 8 gave 0.05 % more
// bytes for 7 % less of level 4's time, 48 nothing more than 24.
constexpr int kChainDepth = 24;
// A match this long is taken at its whole length only: trying each shorter length costs a step per
// length on the long runs of flat icons, and on 286 oxygen icons 16 priced rows better than 64 or 8
// (0.015 % and 0.02 % fewer bytes).
constexpr std::uint32_t kLongMatch = 16;
// How many positions a candidate's parse takes between looks at whether it can still beat the best.
constexpr std::size_t kBoundStep = 32;

// A block's prices in bits: each literal, each match length with its extra bits, each distance
// symbol with its extra bits. A symbol the block's code leaves out costs one bit more than its
// alphabet's longest code, about what a code made anew for a few more symbols would give it (the
// longest itself, or three more, priced rows worse on 286 oxygen icons).
struct BlockPrices {
  std::array<std::uint32_t, 256> literal{};
  std::array<std::uint32_t, kMaxMatchLength + 1> length{};
  std::array<std::uint32_t, 30> distance{};

  explicit BlockPrices(const TBlockCodes& codes) {
    const auto longest = [](const auto& lengths) {
      return std::uint32_t{*std::max_element(lengths.begin(), lengths.end())};
    };
    const std::uint32_t absentLiteral = longest(codes.litLengths) + 1;
    const std::uint32_t absentDistance = longest(codes.distLengths) + 1;
    const auto price = [](std::uint8_t bits, std::uint32_t absent) { return bits != 0 ? std::uint32_t{bits} : absent; };
    for (int byte = 0; byte < 256; ++byte) literal[byte] = price(codes.litLengths[byte], absentLiteral);
    for (int code = 0; code < 29; ++code) {
      const std::uint32_t last = code == 28 ? kMaxMatchLength : kLengthBase[code + 1] - 1u;
      const std::uint32_t bits = price(codes.litLengths[257 + code], absentLiteral) + kLengthExtraBits[code];
      for (std::uint32_t l = kLengthBase[code]; l <= last && l <= kMaxMatchLength; ++l) length[l] = bits;
    }
    for (int code = 0; code < 30; ++code) {
      distance[code] = price(codes.distLengths[code], absentDistance) + kDistExtraBits[code];
    }
  }
};

// The filtered data chosen so far with its hash chains, which price candidate rows as its next bytes.
class RowPricer {
 public:
  // longestSpan: the most bytes priced at once.
  RowPricer(std::size_t dataBytes, std::size_t longestSpan)
      : data_(dataBytes), head_(std::size_t{1} << kChainHashBits, -1),
        previous_(std::bit_ceil(kMatchWindow + longestSpan + kMaxMatchLength + 1) * 2, 0),
        mask_(previous_.size() - 1), costs_(longestSpan + 1), inserted_(longestSpan + kMinMatchLength) {}

  // Room for the row at position, filter-type byte first: a candidate is written here to be priced.
  std::uint8_t* RowAt(std::size_t position) { return data_.data() + position; }
  const std::vector<std::uint8_t>& Data() const { return data_; }

  // The fewest bits of the count bytes at position as the next of the data before it; where that
  // cannot be below limit, some number of bits from limit up.
  std::uint32_t Price(std::size_t position, std::size_t count, const BlockPrices& prices, std::uint32_t limit) {
    std::uint32_t* costs = costs_.data();
    std::fill_n(costs, count + 1, std::numeric_limits<std::uint32_t>::max());
    costs[0] = 0;
    const std::size_t end = position + count;
    const std::uint8_t* bytes = data_.data();
    Inserted* inserted = inserted_.data();
    std::size_t insertedCount = 0;
    const auto insert = [&](std::size_t at, std::uint32_t hash) {
      const std::int64_t replaced = head_[hash];
      previous_[at & mask_] = LinkTo(at, replaced);
      head_[hash] = static_cast<std::int64_t>(at);
      inserted[insertedCount++] = {replaced, hash};
    };
    // The last positions of the rows before, which need this row's bytes for their hash.
    for (std::size_t at = hashed_; at < position; ++at) {
      if (at + kMinMatchLength <= end) insert(at, ChainHash(bytes + at));
    }
    // The distance price of the nearest match of each length below kLongMatch; a longer one is only
    // taken at the whole length of the best, whose distance is kept alone.
    std::uint32_t distancePrices[kLongMatch];
    // Undone newest first, each head back to the position it held.
    const auto undo = [&] {
      for (std::size_t i = insertedCount; i-- > 0;) head_[inserted[i].hash] = inserted[i].replaced;
    };
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t at = position + k;
      const std::uint32_t here = costs[k];
      if (k % kBoundStep == 0 && k != 0) {
        // Every parse reaches some position from k on by a step from before k, at no less than the
        // bits that position has so far, and prices are never negative.
        const std::uint32_t* const reached = costs + k;
        const std::size_t reachable = std::min<std::size_t>(count - k, kMaxMatchLength) + 1;
        std::uint32_t bound = std::numeric_limits<std::uint32_t>::max();
        for (std::size_t j = 0; j < reachable; ++j) bound = std::min(bound, reached[j]);
        if (bound >= limit) {
          undo();
          return bound;
        }
      }
      costs[k + 1] = std::min(costs[k + 1], here + prices.literal[bytes[at]]);
      if (at + kMinMatchLength > end) continue;
      const std::uint32_t longest = static_cast<std::uint32_t>(std::min<std::size_t>(kMaxMatchLength, end - at));
      const std::uint8_t* const atBytes = bytes + at;
      std::uint32_t bestLength = kMinMatchLength - 1;
      std::size_t bestDistance = 0;
      const std::uint32_t hash = ChainHash(atBytes);
      std::int64_t match = head_[hash];
      for (int depth = kChainDepth; depth > 0 && match >= 0; --depth) {
        const std::size_t from = static_cast<std::size_t>(match);
        const std::size_t distance = at - from;
        if (distance > kMatchWindow) break;
        const std::uint8_t* const fromBytes = bytes + from;
        if (fromBytes[bestLength] == atBytes[bestLength]) {
          const std::uint32_t length = CommonLength(fromBytes, atBytes, longest);
          if (length > bestLength) {
            // The nearest match of each length: the chains run from near to far.
            const std::uint32_t distancePrice = prices.distance[DistanceSymbol(distance)];
            for (std::uint32_t l = bestLength + 1; l <= length && l < kLongMatch; ++l) distancePrices[l] = distancePrice;
            bestLength = length;
            bestDistance = distance;
            if (bestLength == longest) break;
          }
        }
        const std::uint16_t link = previous_[from & mask_];
        if (link == 0) break;
        match -= link;
      }
      insert(at, hash);
      if (bestLength < kMinMatchLength) continue;
      if (bestLength >= kLongMatch) {
        const std::uint32_t bits = here + prices.length[bestLength] + prices.distance[DistanceSymbol(bestDistance)];
        costs[k + bestLength] = std::min(costs[k + bestLength], bits);
        continue;
      }
      for (std::uint32_t l = kMinMatchLength; l <= bestLength; ++l) {
        const std::uint32_t bits = here + prices.length[l] + distancePrices[l];
        costs[k + l] = std::min(costs[k + l], bits);
      }
    }
    undo();
    return costs[count];
  }

  // The row at position, count bytes, is chosen: its positions join the chains for good.
  void Keep(std::size_t position, std::size_t count) {
    const std::size_t end = position + count;
    for (; hashed_ + kMinMatchLength <= end; ++hashed_) {
      const std::uint32_t hash = ChainHash(data_.data() + hashed_);
      previous_[hashed_ & mask_] = LinkTo(hashed_, head_[hash]);
      head_[hash] = static_cast<std::int64_t>(hashed_);
    }
  }

 private:
  struct Inserted {
    std::int64_t replaced;  // the head before
    std::uint32_t hash;
  };
  // The link from at to the earlier position of its hash, as their distance: none (0) where that is
  // farther than a match can reach, as a walk stops there anyway.
  static std::uint16_t LinkTo(std::size_t at, std::int64_t earlier) {
    if (earlier < 0 || at - static_cast<std::size_t>(earlier) > kMatchWindow) return 0;
    return static_cast<std::uint16_t>(at - static_cast<std::size_t>(earlier));
  }
  std::vector<std::uint8_t> data_;
  std::vector<std::int64_t> head_;
  std::vector<std::uint16_t> previous_;  // by position modulo its size, a power of two
  std::size_t mask_;
  std::size_t hashed_ = 0;  // positions below it are in the chains for good
  std::vector<std::uint32_t> costs_;
  std::vector<Inserted> inserted_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> RefilterByBlockCodes(const TPackedRows& rows,
                                                               const std::vector<std::uint8_t>& filtered,
                                                               const std::vector<TBlockCodes>& blocks,
                                                               std::uint32_t pixelStep) {
  if (blocks.empty() || blocks.back().end != filtered.size() || FilteredByteCount(rows) != filtered.size()) {
    return std::nullopt;
  }
  std::uint32_t longestRow = 0;
  for (const TPackedRows::Run& run : rows.Runs()) longestRow = std::max(longestRow, run.rowLength + 1);
  RowPricer pricer(filtered.size(), 2 * std::size_t{longestRow});  // a candidate is priced with the row after it
  const TRowFilters all{rfNone, rfSub, rfUp, rfAverage, rfPaeth};
  std::size_t blockIndex = 0;
  std::optional<BlockPrices> prices;
  bool changed = false;
  std::size_t position = 0;
  for (const TPackedRows::Run& run : rows.Runs()) {
    // Every run starts against a zero row.
    std::vector<std::uint8_t> candidateBytes(std::size_t{5} * run.rowLength, 0);
    std::uint8_t* candidates[5];
    for (int type = 0; type < 5; ++type) candidates[type] = candidateBytes.data() + static_cast<std::size_t>(type) * run.rowLength;
    const std::uint8_t* raw = rows.Bytes() + run.offset;
    const std::size_t count = std::size_t{run.rowLength} + 1;
    for (std::uint32_t row = 0; row < run.rowCount; ++row, raw += run.rowLength, position += count) {
      std::uint8_t* target = pricer.RowAt(position);
      if (run.rowLength == 0) {
        *target = rfNone;
        pricer.Keep(position, count);
        continue;
      }
      while (blocks[blockIndex].end <= position) {
        ++blockIndex;
        prices.reset();
      }
      if (!prices) prices.emplace(blocks[blockIndex]);
      FillFilterCandidates(raw, candidates, run.rowLength, pixelStep, all);
      const std::uint8_t kept = filtered[position];
      std::uint8_t best = kept;
      std::uint32_t bestBits = std::numeric_limits<std::uint32_t>::max();
      // The kept filter first, so that a tie leaves it; a candidate that cannot beat the best so far
      // stops early.
      const auto tryType = [&](std::uint8_t type) {
        target[0] = type;
        std::memcpy(target + 1, candidates[type], run.rowLength);
        // With the next row of the run as it stands, which is priced against the candidate: a row is
        // also the source of the matches after it. On 286 oxygen icons 0.05 % fewer bytes (tango's 688
        // 0.04 %) for 10 ms per file more; half the next row or a quarter gained only 0.01 to 0.02 %.
        const std::size_t ahead = row + 1 < run.rowCount ? count : 0;
        std::memcpy(target + count, filtered.data() + position + count, ahead);
        const std::uint32_t bits = pricer.Price(position, count + ahead, *prices, bestBits);
        if (bits < bestBits) {
          bestBits = bits;
          best = type;
        }
      };
      if (kept <= rfPaeth) tryType(kept);
      for (std::uint8_t type = rfNone; type <= rfPaeth; ++type) {
        if (type != kept) tryType(type);
      }
      target[0] = best;
      std::memcpy(target + 1, candidates[best], run.rowLength);
      pricer.Keep(position, count);
      changed = changed || best != kept;
    }
  }
  if (!changed) return std::nullopt;
  return pricer.Data();
}
