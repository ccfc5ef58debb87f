// One routine per PNG filter type and direction, and the table of those in use.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

// The Paeth predictor on ints, for inner loops: the neighbour nearest to left + above - upperLeft,
// ties going to left, then above.
inline int PaethChoice(int left, int above, int upperLeft) {
  const int pa = std::abs(above - upperLeft);
  const int pb = std::abs(left - upperLeft);
  const int pc = std::abs(left + above - 2 * upperLeft);
  if (pa <= pb && pa <= pc) return left;
  return pb <= pc ? above : upperLeft;
}

// Rows hold rowLength bytes without the filter-type byte; pixelStep is the bytes of one complete
// pixel (at least 1). Left and upper-left count as zero for the first pixelStep bytes.

// Filtering: out[i] = raw[i] minus the prediction from raw and prev (the previous raw row, zeros
// above the first row). out must not alias raw or prev.
using TFilterKernel = void (*)(const std::uint8_t* raw, const std::uint8_t* prev, std::uint8_t* out,
                               std::uint32_t rowLength, std::uint32_t pixelStep);
// Reconstruction in place: row[i] plus the prediction from the bytes of row already reconstructed
// and prev (the previous reconstructed row). row must not alias prev.
using TReconstructKernel = void (*)(std::uint8_t* row, const std::uint8_t* prev, std::uint32_t rowLength,
                                    std::uint32_t pixelStep);

// Indexed by filter type 0 to 4; None copies when filtering and does nothing when reconstructing.
struct TFilterKernels {
  TFilterKernel Filter[5];
  TReconstructKernel Reconstruct[5];
};

// The portable kernels, byte by byte; every other set must give exactly their bytes.
const TFilterKernels& ScalarFilterKernels();
// The vector sets this processor runs, the fastest last; none on other processors.
struct TNamedFilterKernels {
  const char* Name;
  const TFilterKernels* Kernels;
};
std::vector<TNamedFilterKernels> VectorFilterKernelSets();
// The set in use: the fastest this processor runs, chosen once.
const TFilterKernels& ActiveFilterKernels();
