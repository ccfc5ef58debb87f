// Every match of each position in the 32 KiB before it: the nearest distance for each length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Lengths from kMinMatch to lastLength are reached first, going back from the position, at dist.
struct TMatchRun {
  std::uint16_t lastLength;
  std::uint16_t dist;
};

// Walks data [windowStart, end) position after position. At each, Next gives for every match length
// from 3 to min(258, end - position) the nearest distance (at most 32,767) at which the bytes
// match at least that long, as runs of lengths one distance serves, shortest first. Matches never
// reach past end; bytes from windowStart on are the window.
//
// The positions sit in binary trees (one per hash of their first 3 bytes) ordered by the bytes
// that follow them, each tree's newest position at its root and every node newer than those below
// it. Each search walks from the root towards the current position's place, re-rooting the tree
// there: the nodes passed go to its left or right. The nearest position that matches at least L
// bytes is the first node on that walk whose bytes fall among those matching L: the walk meets
// the nodes newest first, so each longer match found is the nearest of its length.
class TMatchFinder {
 public:
  static constexpr int kMinMatch = 3;
  static constexpr int kMaxMatch = 258;
  static constexpr std::size_t kMaxDist = 32767;
  // Runs one position may have, at most: one per length.
  static constexpr std::size_t kMaxRuns = kMaxMatch - kMinMatch + 1;

  // data must stay alive and unchanged while the finder is used; end - windowStart below 4 GiB.
  TMatchFinder(const std::uint8_t* data, std::size_t windowStart, std::size_t end);

  // The next position's runs into runs (room for kMaxRuns); returns how many. Its own place is
  // then in the trees for the positions after it.
  std::size_t Next(TMatchRun* runs);
  // The next position goes into the trees as Next puts it, its matches unused.
  void Skip();

  // The position Next or Skip takes next.
  std::size_t Position() const { return windowStart_ + position_ - kWindowSlots; }

 private:
  // Positions are kept kWindowSlots above their offset from windowStart, so that 0 (no node) is
  // always farther than kMaxDist from any position and one comparison ends the walk for both.
  static constexpr std::uint32_t kWindowSlots = 32768;
  static constexpr std::uint32_t kNoNode = 0;
  static constexpr int kHashBits = 16;

  template <bool kRecords>
  std::size_t Insert(TMatchRun* runs);
  std::uint32_t HashAt(std::size_t offset) const;

  const std::uint8_t* data_;  // from windowStart on
  std::size_t windowStart_;
  std::uint32_t length_;    // end - windowStart
  std::uint32_t position_;  // the next position, kWindowSlots above its offset
  std::vector<std::uint32_t> roots_;
  std::vector<std::uint32_t> children_;  // left and right of each position, by position modulo kWindowSlots
};
