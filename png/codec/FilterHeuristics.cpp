// The entropy, bigram and brute-force row filter choices.
#include "png/codec/FilterHeuristics.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cmath>

#include "png/codec/AdaptiveFilter.h"
#include "png/codec/MatchCostModel.h"

namespace {

// A byte value's share of EntropyBits: count times log2(rowLength / count).
double EntropyTerm(std::uint32_t count, std::uint32_t rowLength) {
  return count * std::log2(static_cast<double>(rowLength) / count);
}

// The sum of the terms of the row's byte counts, in the order of the byte values: the values seen
// are marked in a bit set, so that only they are visited.
template <class TermOf>
double SumEntropyTerms(const std::uint8_t* filtered, std::uint32_t rowLength, TermOf term) {
  std::uint32_t counts[256] = {};
  std::uint64_t seen[4] = {};
  for (std::uint32_t i = 0; i < rowLength; ++i) {
    const std::uint8_t byte = filtered[i];
    ++counts[byte];
    seen[byte >> 6] |= std::uint64_t{1} << (byte & 63);
  }
  double bits = 0;
  for (int word = 0; word < 4; ++word) {
    for (std::uint64_t set = seen[word]; set != 0; set &= set - 1) bits += term(counts[word * 64 + std::countr_zero(set)]);
  }
  return bits;
}

}  // namespace

double EntropyBits(const std::uint8_t* filtered, std::uint32_t rowLength) {
  return SumEntropyTerms(filtered, rowLength, [&](std::uint32_t count) { return EntropyTerm(count, rowLength); });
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

TRowFilterChooser::TRowFilterChooser(TFilterHeuristic heuristic, std::size_t dataBytes) : heuristic_(heuristic) {
  if (heuristic_ == TFilterHeuristic::Brute) model_ = std::make_unique<TMatchCostModel>(dataBytes);
}

// Defined here because unique_ptr needs the complete TMatchCostModel to delete it.
TRowFilterChooser::~TRowFilterChooser() = default;

double TRowFilterChooser::Cost(const std::uint8_t* candidate, std::uint8_t type, std::uint32_t rowLength,
                               const std::vector<std::uint8_t>& written) {
  switch (heuristic_) {
    case TFilterHeuristic::MinimumSum: return static_cast<double>(SignedAbsoluteSum(candidate, rowLength));
    case TFilterHeuristic::Entropy: {
      // Every row of a run has the same length: its terms are worked out once, the same values
      // EntropyBits sums, so the choices are its own at a fraction of the logarithms.
      if (entropyTerms_.size() != std::size_t{rowLength} + 1) {
        entropyTerms_.assign(std::size_t{rowLength} + 1, 0);
        for (std::uint32_t count = 1; count <= rowLength; ++count) entropyTerms_[count] = EntropyTerm(count, rowLength);
      }
      return SumEntropyTerms(candidate, rowLength, [&](std::uint32_t count) { return entropyTerms_[count]; });
    }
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
