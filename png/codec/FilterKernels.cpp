// The portable row filter kernels, and the choice of the set in use.
#include "png/codec/FilterKernels.h"

#include "png/codec/X86FilterKernels.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns raw rows into filtered ones and back, a byte at a time, and selects the kernel table the
// process uses. Each filter has a matching reconstruction that adds back the same prediction, with
// both directions wrapping modulo 256, so a round trip restores the row exactly. The scalar table
// serves as the fallback when VectorFilterKernelSets finds nothing to offer.
void FilterNone(const std::uint8_t* raw, const std::uint8_t*, std::uint8_t* out, std::uint32_t rowLength,
                std::uint32_t) {
  if (rowLength > 0) std::memcpy(out, raw, rowLength);  // an empty row may come with null buffers
}

void FilterSub(const std::uint8_t* __restrict raw, const std::uint8_t*, std::uint8_t* __restrict out,
               std::uint32_t rowLength, std::uint32_t pixelStep) {
  // A row shorter than one pixel ends here: the minimum keeps this loop inside the row, and the
  // next one does not run.
  const std::uint32_t firstPixel = std::min(pixelStep, rowLength);
  for (std::uint32_t i = 0; i < firstPixel; ++i) out[i] = raw[i];
  for (std::uint32_t i = pixelStep; i < rowLength; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - raw[i - pixelStep]);
}

void FilterUp(const std::uint8_t* __restrict raw, const std::uint8_t* __restrict prev, std::uint8_t* __restrict out,
              std::uint32_t rowLength, std::uint32_t) {
  for (std::uint32_t i = 0; i < rowLength; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - prev[i]);
}

void FilterAverage(const std::uint8_t* __restrict raw, const std::uint8_t* __restrict prev,
                   std::uint8_t* __restrict out, std::uint32_t rowLength, std::uint32_t pixelStep) {
  const std::uint32_t firstPixel = std::min(pixelStep, rowLength);
  for (std::uint32_t i = 0; i < firstPixel; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - (prev[i] >> 1));
  for (std::uint32_t i = pixelStep; i < rowLength; ++i) {
    // The operands widen to int, so the sum keeps its ninth bit: 200 and 100 predict 150, where a
    // sum wrapped to a byte would predict 22.
    out[i] = static_cast<std::uint8_t>(raw[i] - ((prev[i] + raw[i - pixelStep]) >> 1));
  }
}

void FilterPaeth(const std::uint8_t* __restrict raw, const std::uint8_t* __restrict prev,
                 std::uint8_t* __restrict out, std::uint32_t rowLength, std::uint32_t pixelStep) {
  const std::uint32_t firstPixel = std::min(pixelStep, rowLength);
  for (std::uint32_t i = 0; i < firstPixel; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - prev[i]);
  for (std::uint32_t i = pixelStep; i < rowLength; ++i) {
    // With left 50, above 60 and upper-left 40, the distances are 20, 10 and 30, so 60 is
    // subtracted.
    out[i] = static_cast<std::uint8_t>(raw[i] - PaethChoice(raw[i - pixelStep], prev[i], prev[i - pixelStep]));
  }
}

void ReconstructNone(std::uint8_t*, const std::uint8_t*, std::uint32_t, std::uint32_t) {}

void ReconstructSub(std::uint8_t* row, const std::uint8_t*, std::uint32_t rowLength, std::uint32_t pixelStep) {
  // Must run upwards, as each byte needs its left neighbour already reconstructed. With a
  // pixelStep of 1, the bytes 10, 5, 250 become 10, 15, 9, the last wrapping from 265. The first
  // pixel has no left neighbour and stays as it is.
  for (std::uint32_t i = pixelStep; i < rowLength; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - pixelStep]);
}

void ReconstructUp(std::uint8_t* __restrict row, const std::uint8_t* __restrict prev, std::uint32_t rowLength,
                   std::uint32_t) {
  for (std::uint32_t i = 0; i < rowLength; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
}

void ReconstructAverage(std::uint8_t* __restrict row, const std::uint8_t* __restrict prev, std::uint32_t rowLength,
                        std::uint32_t pixelStep) {
  const std::uint32_t firstPixel = std::min(pixelStep, rowLength);
  for (std::uint32_t i = 0; i < firstPixel; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prev[i] >> 1));
  // The sum is halved in full, before any wrap to a byte.
  for (std::uint32_t i = pixelStep; i < rowLength; ++i) {
    row[i] = static_cast<std::uint8_t>(row[i] + ((prev[i] + row[i - pixelStep]) >> 1));
  }
}

void ReconstructPaeth(std::uint8_t* __restrict row, const std::uint8_t* __restrict prev, std::uint32_t rowLength,
                      std::uint32_t pixelStep) {
  // With left and upper-left zero, Paeth predicts the byte above.
  const std::uint32_t firstPixel = std::min(pixelStep, rowLength);
  for (std::uint32_t i = 0; i < firstPixel; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
  for (std::uint32_t i = pixelStep; i < rowLength; ++i) {
    row[i] = static_cast<std::uint8_t>(row[i] + PaethChoice(row[i - pixelStep], prev[i], prev[i - pixelStep]));
  }
}

// The position is the filter type, so both lists must keep the same order: index 3 is Average in
// each.
constexpr TFilterKernels kScalarKernels{
    {FilterNone, FilterSub, FilterUp, FilterAverage, FilterPaeth},
    {ReconstructNone, ReconstructSub, ReconstructUp, ReconstructAverage, ReconstructPaeth},
};

}  // namespace

const TFilterKernels& ScalarFilterKernels() { return kScalarKernels; }

std::vector<TNamedFilterKernels> VectorFilterKernelSets() {
  std::vector<TNamedFilterKernels> sets;
#if defined(__x86_64__)
  sets.push_back({"sse2", &Sse2FilterKernels()});
  // Both features are tested before the set is offered, since running an instruction the processor
  // lacks would stop the program.
  if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1")) {
    sets.push_back({"sse4.1", &Sse41FilterKernels()});
  }
#endif
  return sets;
}

const TFilterKernels& ActiveFilterKernels() {
  // A static local is initialised once even when several threads arrive together, so later calls
  // only read the pointer.
  static const TFilterKernels* const kActive = [] {
    const std::vector<TNamedFilterKernels> sets = VectorFilterKernelSets();
    // Relies on the sets being listed slowest first. The vector dies here and only the pointer is
    // kept, so the tables themselves must live as long as the process.
    return sets.empty() ? &kScalarKernels : sets.back().Kernels;
  }();
  return *kActive;
}
