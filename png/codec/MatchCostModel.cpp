// Estimating a row's deflated bits by a greedy match parse.
#include "png/codec/MatchCostModel.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "png/codec/MatchSearch.h"

namespace {

// Deeper chains find little more on filtered rows and cost time on every byte.
constexpr int kChainDepth = 16;
constexpr std::uint32_t kNiceMatch = 64;
// The prior count of every literal value: an unseen value is dear until the rows show it.
constexpr double kPrior = 0.1;
// Literal statistics halve past this count, following the image as a deflater's blocks do.
constexpr double kStatisticsLimit = 16384;
// A match's length and distance symbols, beside their extra bits: on icons' filtered rows, pricing
// them low (cheaper than their codes' usual lengths) picked the rows that deflate smallest.
constexpr double kMatchSymbolBits = 8;

// Extra bits of deflate's length and distance codes.
int LengthExtraBits(std::uint32_t length) {
  if (length < 11 || length == 258) return 0;
  int extra = 0;
  for (std::uint32_t limit = 19; length >= limit && extra < 5; limit = (limit - 3) * 2 + 3) ++extra;
  return extra + 1;
}
int DistanceExtraBits(std::size_t distance) {
  if (distance <= 4) return 0;
  int bits = 0;
  for (std::size_t d = distance - 1; d > 1; d >>= 1) ++bits;
  return bits - 1;
}


// A literal's price by its count so far.
double BitsOfCount(double count) { return -std::log2(count + kPrior); }

}  // namespace

TMatchCostModel::TMatchCostModel(std::size_t dataBytes)
    : head_(std::size_t{1} << kChainHashBits, -1),
      previous_(dataBytes >= kMatchWindow * 2 ? kMatchWindow * 2 : std::max<std::size_t>(std::bit_ceil(dataBytes + 1), 64), -1) {
  std::fill(std::begin(bitsOf_), std::end(bitsOf_), BitsOfCount(0));
}

std::uint32_t TMatchCostModel::HashAt(std::size_t position) const {
  return ChainHash(window_.data() + (position - start_));
}

void TMatchCostModel::Insert(std::size_t position) {
  const std::uint32_t hash = HashAt(position);
  previous_[position & (previous_.size() - 1)] = head_[hash];
  head_[hash] = static_cast<std::int64_t>(position);
}

void TMatchCostModel::Catch(const std::vector<std::uint8_t>& written, std::size_t rowBytes) {
  // A candidate's own positions overwrite chain links; they must not reach links still in use. Links
  // only a position past the chains' size overwrites: below that, data of any length prices alike.
  if (previous_.size() < kMatchWindow + rowBytes + kMaxMatchLength && previous_.size() < written.size() + rowBytes + 1) {
    std::size_t size = previous_.size();
    while (size < kMatchWindow + rowBytes + kMaxMatchLength) size *= 2;
    previous_.assign(size, -1);
    std::fill(head_.begin(), head_.end(), -1);
    for (std::size_t position = std::max(start_, hashed_ - std::min(hashed_, kMatchWindow)); position < hashed_; ++position) {
      Insert(position);
    }
  }
  window_.insert(window_.end(), written.begin() + static_cast<std::ptrdiff_t>(start_ + window_.size()), written.end());
  if (window_.size() > 4 * kMatchWindow) {
    const std::size_t drop = window_.size() - kMatchWindow - 16;  // the last row's two unhashed bytes reach back
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
    start_ += drop;
    // Data that came in one piece longer than the window is hashed from where matches can reach.
    hashed_ = std::max(hashed_, start_);
  }
  const std::size_t end = start_ + window_.size();
  for (; hashed_ + kMinMatchLength <= end; ++hashed_) Insert(hashed_);
}

double TMatchCostModel::Cost(const std::uint8_t* candidate, std::uint8_t type, std::uint32_t rowLength,
                             const std::vector<std::uint8_t>& written, int slot) {
  Catch(written, std::size_t{rowLength} + 1);
  const std::size_t base = start_ + window_.size();
  window_.push_back(type);
  window_.insert(window_.end(), candidate, candidate + rowLength);
  const std::size_t end = base + rowLength + 1;
  const std::uint8_t* bytes = window_.data() - start_;  // indexed by absolute position
  std::vector<std::uint8_t>& literals = literals_[slot];
  literals.clear();
  // Every position from hashed_ to the last with a whole hash joins the chains once, in order, and
  // leaves them again at the end: each one's hash is worked out once for the three.
  const std::size_t first = hashed_;
  const std::size_t last = end - kMinMatchLength + 1;
  hashes_.resize(last - first);
  for (std::size_t position = first; position < last; ++position) hashes_[position - first] = ChainHash(bytes + position);
  std::int64_t* const head = head_.data();
  std::int64_t* const previous = previous_.data();
  const std::size_t mask = previous_.size() - 1;
  const std::uint32_t* const hashes = hashes_.data() - first;  // indexed by absolute position
  const auto insert = [&](std::size_t position) {
    const std::uint32_t hash = hashes[position];
    previous[position & mask] = head[hash];
    head[hash] = static_cast<std::int64_t>(position);
  };
  for (std::size_t position = first; position < base; ++position) {
    if (position + kMinMatchLength <= end) insert(position);
  }

  double bits = 0;
  std::size_t position = base;
  while (position < end) {
    std::uint32_t bestLength = 0;
    std::size_t bestDistance = 0;
    if (position + kMinMatchLength <= end) {
      const std::uint32_t longest = static_cast<std::uint32_t>(std::min<std::size_t>(kMaxMatchLength, end - position));
      std::int64_t match = head[hashes[position]];
      for (int depth = kChainDepth; depth > 0 && match >= 0; --depth) {
        const std::size_t from = static_cast<std::size_t>(match);
        if (position - from > kMatchWindow) break;
        if (bytes[from + bestLength] == bytes[position + bestLength]) {
          const std::uint32_t length = CommonLength(bytes + from, bytes + position, longest);
          if (length > bestLength) {
            bestLength = length;
            bestDistance = position - from;
            if (length >= std::min(longest, kNiceMatch)) break;
          }
        }
        const std::int64_t next = previous[from & mask];
        if (next >= match) break;  // a link since overwritten
        match = next;
      }
      insert(position);
    }
    if (bestLength >= kMinMatchLength) {
      bits += kMatchSymbolBits + LengthExtraBits(bestLength) + DistanceExtraBits(bestDistance);
      for (std::size_t next = position + 1; next < position + bestLength; ++next) {
        if (next + kMinMatchLength <= end) insert(next);
      }
      position += bestLength;
    } else {
      const std::uint8_t byte = bytes[position];
      bits += LiteralBits(byte, rowCounts_[byte]);
      ++rowCounts_[byte];
      literals.push_back(byte);
      ++position;
    }
  }
  for (std::uint8_t byte : literals) rowCounts_[byte] = 0;
  // Each literal's price also has the count of all literals so far in it, growing by one per
  // literal: the mean of that log, taken at the middle, is close enough.
  const double count = static_cast<double>(literals.size());
  bits += count * std::log2(total_ + count / 2 + 256 * kPrior);

  // Undone newest first: each link holds the head its position replaced.
  for (std::size_t position = last; position-- > first;) head[hashes[position]] = previous[position & mask];
  window_.resize(base - start_);
  return bits;
}

double TMatchCostModel::LiteralBits(std::uint8_t byte, std::uint32_t seenInRow) const {
  return seenInRow == 0 ? bitsOf_[byte] : -std::log2(counts_[byte] + seenInRow + kPrior);
}

void TMatchCostModel::Choose(int slot) {
  for (std::uint8_t byte : literals_[slot]) ++counts_[byte];
  total_ += static_cast<double>(literals_[slot].size());
  if (total_ > kStatisticsLimit) {
    for (double& count : counts_) count /= 2;
    total_ /= 2;
    for (int byte = 0; byte < 256; ++byte) bitsOf_[byte] = BitsOfCount(counts_[byte]);
    return;
  }
  // Only the counts of the row's literals moved.
  for (std::uint8_t byte : literals_[slot]) bitsOf_[byte] = BitsOfCount(counts_[byte]);
}
