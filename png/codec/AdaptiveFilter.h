// Choosing a row's filter by least cost, usually the sum of its filtered bytes' absolute values taken as signed.
#pragma once

#include <cstdint>
#include <limits>

#include "png/RowFilterSet.h"

// The sum of |b| over the row's bytes b read as signed (-128 to 127): the usual measure of how well
// a filter flattened the row.
std::uint64_t SignedAbsoluteSum(const std::uint8_t* filtered, std::uint32_t rowLength);

// Fills candidates[type] with the row filtered by each type of filters and copies raw into
// candidates[0], which holds the previous raw row on entry (zeros before a run's first row).
void FillFilterCandidates(const std::uint8_t* raw, std::uint8_t* const candidates[5], std::uint32_t rowLength,
                          std::uint32_t pixelStep, TRowFilters filters);

// The filter of filters whose candidate costs least by cost(candidate, type); ties go to the lower
// type, and an empty set gives None.
template <class CostOf>
std::uint8_t LeastCostFilter(std::uint8_t* const candidates[5], TRowFilters filters, CostOf cost) {
  using Cost = decltype(cost(candidates[0], std::uint8_t{}));
  std::uint8_t best = rfNone;
  Cost bestCost = std::numeric_limits<Cost>::has_infinity ? std::numeric_limits<Cost>::infinity()
                                                           : std::numeric_limits<Cost>::max();
  for (int type = rfNone; type <= rfPaeth; ++type) {
    if (!filters.Contains(type)) continue;
    const Cost typeCost = cost(candidates[type], static_cast<std::uint8_t>(type));
    if (typeCost < bestCost) {  // strictly less: ties keep the lower type
      best = static_cast<std::uint8_t>(type);
      bestCost = typeCost;
    }
  }
  return best;
}

// As ChooseRowFilter (same buffers, same aliasing rules, the same candidates filled and raw copied
// into candidates[0]), but the chosen filter of filters is the one whose candidate has the least
// SignedAbsoluteSum; ties go to the lower type, and an empty set gives None.
std::uint8_t ChooseAdaptiveRowFilter(const std::uint8_t* raw, std::uint8_t* const candidates[5],
                                     std::uint32_t rowLength, std::uint32_t pixelStep, TRowFilters filters);
