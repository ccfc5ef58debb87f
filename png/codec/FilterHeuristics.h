// Choosing each row's filter by the entropy, bigram or brute-force heuristic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "png/PngObject.h"
#include "png/RowFilterSet.h"

class TMatchCostModel;

// Bits the row's bytes need by their own frequencies: the sum over byte values of
// count * log2(rowLength / count), Shannon's entropy times the length.
double EntropyBits(const std::uint8_t* filtered, std::uint32_t rowLength);

// How many different pairs of neighbouring bytes the row holds (rowLength - 1 pairs at most).
std::uint32_t DistinctBigrams(const std::uint8_t* filtered, std::uint32_t rowLength);

// Picks the rows' filters of one filtered image data by one heuristic, keeping what it reuses from
// row to row (the brute heuristic's match chains and literal statistics).
class TRowFilterChooser {
 public:
  // dataBytes: the length of the filtered image data, where known (the brute heuristic's model is
  // sized by it).
  explicit TRowFilterChooser(TFilterHeuristic heuristic, std::size_t dataBytes = SIZE_MAX);
  ~TRowFilterChooser();
  TRowFilterChooser(const TRowFilterChooser&) = delete;
  TRowFilterChooser& operator=(const TRowFilterChooser&) = delete;

  // As ChooseAdaptiveRowFilter (the same candidates filled, raw copied into candidates[0]), the
  // filter of filters with the least cost by the heuristic, ties to the lower type, an empty set
  // None. written is the filtered image data so far: the brute heuristic prices each candidate,
  // filter-type byte first, as the next bytes of it (TMatchCostModel).
  std::uint8_t Choose(const std::uint8_t* raw, std::uint8_t* const candidates[5], std::uint32_t rowLength,
                      std::uint32_t pixelStep, TRowFilters filters, const std::vector<std::uint8_t>& written);

 private:
  double Cost(const std::uint8_t* candidate, std::uint8_t type, std::uint32_t rowLength,
              const std::vector<std::uint8_t>& written);

  TFilterHeuristic heuristic_;
  std::unique_ptr<TMatchCostModel> model_;  // the brute heuristic's
  std::vector<double> entropyTerms_;  // the entropy heuristic's, by count, for rows of one length
};
