// The trial encodings of the optimisation levels 0 to 4.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "png/PngObject.h"

inline constexpr int kMaxOptimizationLevel = 4;

// The encodings level tries (for TPNGObject::EncodingTrials); level 0 tries none, so the image's own
// settings encode once. Levels outside 0 to 4 count as the nearest.
//   1: the five filters and adaptive, each by libdeflate 1; libdeflate 9 on the smallest's filters
//   2: the five filters and adaptive by the least sum, by entropy and by brute force, each by
//      libdeflate 6; libdeflate 12 on the smallest's filters
//   3: level 2, adaptive by bigrams too, and libdeflate 12 on the runner-up's filters too
//   4: level 3, libdeflate 12 on the third's filters, then Zopfli on the best filters
// A fixed filter choice is the only one tried. A fixed zlib level makes every trial a zlib one at
// that level: each filter choice, then (level 2 on) other strategies and memory levels on the best.
std::vector<TEncoding> OptimizationTrials(int level, std::optional<TFilterChoice> fixedFilter,
                                          std::optional<std::uint8_t> fixedZlibLevel);
