// Every match of each position in the 32 KiB before it, found by binary trees of the positions.
#include "png/codec/MatchFinder.h"

#include <algorithm>
#include <cassert>

#include "png/codec/MatchSearch.h"

namespace {

// A walk stops after this many nodes, the older ones below dropped from the tree. On the image data
// of 286 oxygen icons at the top level a walk passed 31 nodes on average and never more than 302;
// data made to unbalance a tree could make every walk pass the whole window (32,767 nodes of up to
// 258 bytes compared each), which would make the search quadratic. Zopfli's chain stops after the
// same number of hits.
constexpr int kMaxSteps = 8192;

// How many bytes from `from` on a and b share, up to limit; b + limit is within the data.
int MatchLength(const std::uint8_t* a, const std::uint8_t* b, int from, int limit) {
  return from + static_cast<int>(CommonLength(a + from, b + from, static_cast<std::uint32_t>(limit - from)));
}

}  // namespace

TMatchFinder::TMatchFinder(const std::uint8_t* data, std::size_t windowStart, std::size_t end)
    : data_(data + windowStart),
      windowStart_(windowStart),
      length_(static_cast<std::uint32_t>(end - windowStart)),
      position_(kWindowSlots),
      roots_(std::size_t{1} << kHashBits, kNoNode),
      children_(2 * std::size_t{kWindowSlots}, kNoNode) {
  assert(end >= windowStart && end - windowStart < std::size_t{0xFFFFFFFF} - kWindowSlots);
}

std::uint32_t TMatchFinder::HashAt(std::size_t offset) const {
  const std::uint32_t key = std::uint32_t{data_[offset]} << 16 | std::uint32_t{data_[offset + 1]} << 8 | data_[offset + 2];
  return (key * 2654435761u) >> (32 - kHashBits);
}

std::size_t TMatchFinder::Next(TMatchRun* runs) { return Insert<true>(runs); }

void TMatchFinder::Skip() { static_cast<void>(Insert<false>(nullptr)); }  // the runs are not wanted

template <bool kRecords>
std::size_t TMatchFinder::Insert(TMatchRun* runs) {
  const std::uint32_t position = position_++;
  const std::uint32_t offset = position - kWindowSlots;
  assert(offset < length_);
  const std::uint32_t remaining = length_ - offset;
  // Too near the end to start a match, here or at any later position: no tree needs it.
  if (remaining < kMinMatch) return 0;
  const int limit = static_cast<int>(std::min<std::uint32_t>(remaining, kMaxMatch));
  const std::uint8_t* here = data_ + offset;
  std::uint32_t& root = roots_[HashAt(offset)];
  std::uint32_t node = root;
  root = position;
  // Where the next node passed goes: below here (its bytes are less) or above. Each side's nodes
  // share at least the bytes the last one passed on that side shares, so the comparison of the
  // next node starts past the lesser of the two.
  std::uint32_t* below = &children_[2 * (position % kWindowSlots)];
  std::uint32_t* above = below + 1;
  int belowLength = 0;
  int aboveLength = 0;
  int longest = kMinMatch - 1;
  std::size_t count = 0;
  for (int steps = kMaxSteps;; --steps) {
    // Every node below one out of reach is older still.
    if (position - node > kMaxDist || steps == 0) {
      *below = *above = kNoNode;
      break;
    }
    std::uint32_t* nodeChildren = &children_[2 * (node % kWindowSlots)];
    const std::uint8_t* there = data_ + (node - kWindowSlots);
    const int length = MatchLength(there, here, std::min(belowLength, aboveLength), limit);
    if (kRecords && length > longest) {
      runs[count++] = {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(position - node)};
      longest = length;
    }
    if (length == limit) {
      // The node matches as far as any later search compares: here stands in for it, and it leaves
      // the tree.
      *below = nodeChildren[0];
      *above = nodeChildren[1];
      break;
    }
    if (there[length] < here[length]) {
      *below = node;
      below = nodeChildren + 1;
      belowLength = length;
      node = *below;
    } else {
      *above = node;
      above = nodeChildren;
      aboveLength = length;
      node = *above;
    }
  }
  return count;
}
