// Vector row filter kernels: every set this processor runs gives exactly the portable kernels' bytes.
#include "png/codec/FilterKernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Lengths around every vector and pixel boundary: empty, shorter than a pixel, one or two
// registers give or take a byte, and long rows whose end is no multiple of anything.
std::vector<std::uint32_t> RowLengths(std::uint32_t step) {
  std::vector<std::uint32_t> lengths;
  for (std::uint32_t n = 0; n <= 2 * step + 1; ++n) lengths.push_back(n);
  for (std::uint32_t n : {15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 49u, 63u, 64u, 65u, 100u, 255u, 256u, 257u, 383u}) {
    lengths.push_back(n);
  }
  return lengths;
}

// Bytes spread over the whole range, or drawn from few values so that Paeth's ties and equal
// neighbours come up often.
Bytes RandomBytes(std::mt19937& random, std::uint32_t length, bool fewValues) {
  std::uniform_int_distribution<int> any(0, 255);
  std::uniform_int_distribution<int> few(0, 3);
  const std::uint8_t kFew[] = {0, 1, 128, 255};
  Bytes bytes(length);
  for (std::uint8_t& b : bytes) b = fewValues ? kFew[few(random)] : static_cast<std::uint8_t>(any(random));
  return bytes;
}

}  // namespace

TEST(FilterKernels, EveryVectorSetMatchesTheScalarKernels) {
  const TFilterKernels& scalar = ScalarFilterKernels();
  const std::vector<TNamedFilterKernels> sets = VectorFilterKernelSets();
  if (sets.empty()) GTEST_SKIP() << "no vector kernels on this processor";
  std::mt19937 random(2112);
  for (const TNamedFilterKernels& set : sets) {
    for (int filter = 0; filter < 5; ++filter) {
      for (std::uint32_t step = 1; step <= 8; ++step) {
        for (std::uint32_t rowLength : RowLengths(step)) {
          for (int trial = 0; trial < 4; ++trial) {
            SCOPED_TRACE(testing::Message() << set.Name << " filter " << filter << " step " << step << " length "
                                            << rowLength << " trial " << trial);
            const bool fewValues = trial % 2 == 1;
            // Buffers of exactly rowLength bytes, so that a kernel reading past the row is caught
            // by the sanitizer build.
            const Bytes raw = RandomBytes(random, rowLength, fewValues);
            const Bytes prev = trial == 0 ? Bytes(rowLength, 0) : RandomBytes(random, rowLength, fewValues);

            Bytes wantFiltered(rowLength, 0xEE), gotFiltered(rowLength, 0x11);
            scalar.Filter[filter](raw.data(), prev.data(), wantFiltered.data(), rowLength, step);
            set.Kernels->Filter[filter](raw.data(), prev.data(), gotFiltered.data(), rowLength, step);
            ASSERT_EQ(gotFiltered, wantFiltered) << "filtering";

            Bytes wantRow = raw, gotRow = raw;
            scalar.Reconstruct[filter](wantRow.data(), prev.data(), rowLength, step);
            set.Kernels->Reconstruct[filter](gotRow.data(), prev.data(), rowLength, step);
            ASSERT_EQ(gotRow, wantRow) << "reconstruction";
          }
        }
      }
    }
  }
}
