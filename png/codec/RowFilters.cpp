// PNG filter method 0: Paeth prediction, undoing a row's filter, choosing one per row, the chooser in use.
#include "png/codec/RowFilters.h"


#include "png/PngObject.h"
#include "png/codec/AdaptiveFilter.h"
#include "png/codec/FilterKernels.h"

namespace {

// Filtered bytes that repeat one of their two predecessors; the count is maximised.
std::uint32_t RepeatScore(const std::uint8_t* filtered, std::uint32_t rowLength) {
  std::uint32_t score = 0;
  for (std::uint32_t k = 2; k < rowLength; ++k) {
    score += (filtered[k] == filtered[k - 1] || filtered[k] == filtered[k - 2]) ? 1 : 0;
  }
  return score;
}

}  // namespace

std::uint8_t PaethPredict(std::uint8_t left, std::uint8_t above, std::uint8_t upperLeft) {
  return static_cast<std::uint8_t>(PaethChoice(left, above, upperLeft));
}

void ReconstructRow(std::uint8_t* cur, const std::uint8_t* prev, std::uint32_t rowLength, std::uint32_t pixelStep) {
  // Row bytes only: the filter-type bytes take no part. Unknown types (5 to 255) are not an
  // error: the bytes stay as they are.
  if (cur[0] > rfPaeth) return;
  ActiveFilterKernels().Reconstruct[cur[0]](cur + 1, prev + 1, rowLength, pixelStep);
}

std::uint8_t ChooseRowFilter(const std::uint8_t* raw, std::uint8_t* const candidates[5], std::uint32_t rowLength,
                             std::uint32_t pixelStep, TRowFilters filters) {
  FillFilterCandidates(raw, candidates, rowLength, pixelStep, filters);
  const TRowFilters onlyNone{rfNone};
  if (filters.IsEmpty() || filters == onlyNone) return rfNone;
  std::uint8_t best = rfNone;
  std::uint32_t bestScore = 0;
  for (int type = rfNone; type <= rfPaeth; ++type) {
    if (!filters.Contains(type)) continue;
    if (filters == TRowFilters{static_cast<TRowFilter>(type)}) return static_cast<std::uint8_t>(type);
    const std::uint32_t score = RepeatScore(candidates[type], rowLength);
    // Strictly greater: ties go to the lower type, and all zero scores leave None.
    if (score > bestScore) {
      best = static_cast<std::uint8_t>(type);
      bestScore = score;
    }
  }
  return best;
}

RowFilterChooser PickRowFilterChooser(const TPNGObject& owner) {
  return owner.AdaptiveFilter ? &ChooseAdaptiveRowFilter : &ChooseRowFilter;
}
