// The entropy, bigram and brute-force row filter choices.
#include "png/codec/FilterHeuristics.h"

#include <algorithm>
#include <bitset>
#include <cmath>

#include "png/codec/AdaptiveFilter.h"
#include "png/codec/MatchCostModel.h"

// Prices the filtered forms of a row and keeps the cheapest. Choose fills the candidates, then
// gives LeastCostFilter a callback to Cost, which switches on the heuristic fixed at construction.
// Only the brute heuristic has a model, and its state runs from row to row, so rows must be chosen
// in the order they are written.
double EntropyBits(const std::uint8_t* filtered, std::uint32_t rowLength) {
  std::uint32_t counts[256] = {};
  for (std::uint32_t i = 0; i < rowLength; ++i) ++counts[filtered[i]];
  double bits = 0;
  for (std::uint32_t count : counts) {
    // A byte value that never occurs would divide by zero. The row 7, 7, 9, 9 adds 2 * log2(4 / 2)
    // twice, giving 4 bits.
    if (count != 0) bits += count * std::log2(static_cast<double>(rowLength) / count);
  }
  return bits;
}

std::uint32_t DistinctBigrams(const std::uint8_t* filtered, std::uint32_t rowLength) {
  std::bitset<65536> seen;
  std::uint32_t distinct = 0;
  for (std::uint32_t i = 1; i < rowLength; ++i) {
    // The earlier byte goes high: 0x12 then 0x34 marks 0x1234, while the reverse order counts as
    // another pair.
    const std::size_t pair = std::size_t{filtered[i - 1]} << 8 | filtered[i];
    if (!seen[pair]) {
      seen[pair] = true;
      ++distinct;
    }
  }
  return distinct;
}

TRowFilterChooser::TRowFilterChooser(TFilterHeuristic heuristic) : heuristic_(heuristic) {
  if (heuristic_ == TFilterHeuristic::Brute) model_ = std::make_unique<TMatchCostModel>();
}

// Defined here because unique_ptr needs the complete TMatchCostModel to delete it.
TRowFilterChooser::~TRowFilterChooser() = default;

double TRowFilterChooser::Cost(const std::uint8_t* candidate, std::uint8_t type, std::uint32_t rowLength,
                               const std::vector<std::uint8_t>& written) {
  switch (heuristic_) {
    case TFilterHeuristic::MinimumSum: return static_cast<double>(SignedAbsoluteSum(candidate, rowLength));
    case TFilterHeuristic::Entropy: return EntropyBits(candidate, rowLength);
    case TFilterHeuristic::Bigrams: return DistinctBigrams(candidate, rowLength);
    case TFilterHeuristic::Brute: break;
  }
  return model_->Cost(candidate, type, rowLength, written, type);
}

std::uint8_t TRowFilterChooser::Choose(const std::uint8_t* raw, std::uint8_t* const candidates[5],
                                       std::uint32_t rowLength, std::uint32_t pixelStep, TRowFilters filters,
                                       const std::vector<std::uint8_t>& written) {
  FillFilterCandidates(raw, candidates, rowLength, pixelStep, filters);
  const std::uint8_t best = LeastCostFilter(candidates, filters, [&](const std::uint8_t* candidate, std::uint8_t type) {
    return Cost(candidate, type, rowLength, written);
  });
  // The model learns the winner only after the pricing is over; the other heuristics have none.
  if (model_) model_->Choose(best);
  return best;
}
