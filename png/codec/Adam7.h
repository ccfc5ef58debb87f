// Adam7 pass geometry of the PNG standard, passes 0 to 6.
#pragma once

#include <cstdint>

inline constexpr int kAdam7Passes = 7;
inline constexpr std::int32_t PassRowStart[kAdam7Passes] = {0, 0, 4, 0, 2, 0, 1};
inline constexpr std::int32_t PassColumnStart[kAdam7Passes] = {0, 4, 0, 2, 0, 1, 0};
inline constexpr std::int32_t PassRowStep[kAdam7Passes] = {8, 8, 8, 4, 4, 2, 2};
inline constexpr std::int32_t PassColumnStep[kAdam7Passes] = {8, 8, 4, 4, 2, 2, 1};

// Pixels of an image row that belong to the pass; 0 when the pass starts beyond the width.
inline std::int32_t PassWidth(int pass, std::int32_t width) {
  if (width <= PassColumnStart[pass]) return 0;
  return (width - PassColumnStart[pass] + PassColumnStep[pass] - 1) / PassColumnStep[pass];
}
