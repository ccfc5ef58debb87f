// The adaptive row filter choice: least sum of absolute signed filtered bytes.
#include "png/codec/AdaptiveFilter.h"

#include <cstring>

#include "png/codec/FilterKernels.h"

std::uint64_t SignedAbsoluteSum(const std::uint8_t* filtered, std::uint32_t rowLength) {
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < rowLength; ++i) {
    // Bytes 128 to 255 stand for -128 to -1.
    sum += filtered[i] < 128 ? filtered[i] : 256u - filtered[i];
  }
  return sum;
}

void FillFilterCandidates(const std::uint8_t* raw, std::uint8_t* const candidates[5], std::uint32_t rowLength,
                          std::uint32_t pixelStep, TRowFilters filters) {
  const TFilterKernels& kernels = ActiveFilterKernels();
  const std::uint8_t* prior = candidates[rfNone];  // the previous raw row until it is replaced below
  for (int type = rfSub; type <= rfPaeth; ++type) {
    if (filters.Contains(type)) kernels.Filter[type](raw, prior, candidates[type], rowLength, pixelStep);
  }
  // The raw row is both the None candidate and the next call's previous row.
  std::memcpy(candidates[rfNone], raw, rowLength);
}

std::uint8_t ChooseAdaptiveRowFilter(const std::uint8_t* raw, std::uint8_t* const candidates[5],
                                     std::uint32_t rowLength, std::uint32_t pixelStep, TRowFilters filters) {
  FillFilterCandidates(raw, candidates, rowLength, pixelStep, filters);
  return LeastCostFilter(candidates, filters, [rowLength](const std::uint8_t* candidate, std::uint8_t) {
    return SignedAbsoluteSum(candidate, rowLength);
  });
}
