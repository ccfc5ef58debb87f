// Choosing a row's filter by the least sum of absolute values of its filtered bytes taken as signed.
#pragma once

#include <cstdint>

#include "png/RowFilterSet.h"

// The sum of |b| over the row's bytes b read as signed (-128 to 127): the usual measure of how well
// a filter flattened the row.
std::uint64_t SignedAbsoluteSum(const std::uint8_t* filtered, std::uint32_t rowLength);

// Fills candidates[type] with the row filtered by each type of filters and copies raw into
// candidates[0], which holds the previous raw row on entry (zeros before a run's first row).
void FillFilterCandidates(const std::uint8_t* raw, std::uint8_t* const candidates[5], std::uint32_t rowLength,
                          std::uint32_t pixelStep, TRowFilters filters);

// As ChooseRowFilter (same buffers, same aliasing rules, the same candidates filled and raw copied
// into candidates[0]), but the chosen filter of filters is the one whose candidate has the least
// SignedAbsoluteSum; ties go to the lower type, and an empty set gives None.
std::uint8_t ChooseAdaptiveRowFilter(const std::uint8_t* raw, std::uint8_t* const candidates[5],
                                     std::uint32_t rowLength, std::uint32_t pixelStep, TRowFilters filters);
