// The trial encodings of the optimisation levels 0 to 4.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "png/PngObject.h"

inline constexpr int kMaxOptimizationLevel = 4;

// A row filter choice: a set of filters and how a row picks among them.
struct TFilterChoice {
  TRowFilters filters{rfSub};
  bool isAdaptive = false;
};

// The encodings level tries (for TPNGObject::EncodingTrials); level 0 tries none, so the image's own
// settings encode once. A fixed filter choice is the only one tried; a fixed zlib level makes every
// trial a zlib one at that level, varying the rest. Levels outside 0 to 4 count as the nearest.
//   1: the five filters and adaptive, each with zlib 9
//   2: the same with libdeflate 12
//   3: level 2, and zlib 9 with the filtered, run-length and default strategies at memory levels 8 and 9
//   4: level 3, then Zopfli on the filter choice of the smallest result
std::vector<TEncoding> OptimizationTrials(int level, std::optional<TFilterChoice> fixedFilter,
                                          std::optional<std::uint8_t> fixedZlibLevel);
