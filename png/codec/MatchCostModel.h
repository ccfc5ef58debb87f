// Estimating the bits a filtered row would take in the deflated stream, without deflating it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Prices a candidate row, filter-type byte first, as the next bytes after the image data written so
// far: a greedy parse into matches (against the last 32 KiB and the row itself) and literals. A
// literal costs what its frequency in the chosen rows' literals and the row's own earlier ones says
// (adaptive coding); a match costs its length and distance codes' bits. Rows are priced against
// the same data until one is chosen: Choose adds that one's literals to the statistics.
class TMatchCostModel {
 public:
  // dataBytes: how long the filtered image data will be, where known. Shorter data needs shorter
  // chains (a small image's model is made in a fraction of the time); longer data grows them.
  explicit TMatchCostModel(std::size_t dataBytes = SIZE_MAX);

  // written: the filtered image data so far; it only grows between calls. slot (0 to 4) keeps the
  // candidate's literals for Choose.
  double Cost(const std::uint8_t* candidate, std::uint8_t type, std::uint32_t rowLength,
              const std::vector<std::uint8_t>& written, int slot);
  // The candidate priced in slot is the one written next.
  void Choose(int slot);

 private:
  void Catch(const std::vector<std::uint8_t>& written, std::size_t rowBytes);
  std::uint32_t HashAt(std::size_t position) const;
  void Insert(std::size_t position);
  double LiteralBits(std::uint8_t byte, std::uint32_t seenInRow) const;

  std::vector<std::uint8_t> window_;  // the data from absolute position start_ on, then a candidate
  std::size_t start_ = 0;
  std::size_t hashed_ = 0;  // positions below it are in the chains for good
  std::vector<std::int64_t> head_;
  std::vector<std::int64_t> previous_;  // by position modulo its size, a power of two
  double counts_[256] = {};  // the chosen rows' literals by value, halved now and then
  double total_ = 0;
  double bitsOf_[256] = {};  // -log2 of each count with its prior, refreshed per chosen row
  std::vector<std::uint8_t> literals_[5];
  std::uint32_t rowCounts_[256] = {};  // the priced row's literals so far, by value
  std::vector<std::uint32_t> hashes_;  // of the positions a candidate's pricing hashes
};
