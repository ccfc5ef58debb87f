// PNG filter method 0: Paeth prediction, undoing a row's filter, and choosing one per row.
#include "png/codec/RowFilters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Paeth on ints, for the inner loops; the same choices as PaethPredict.
inline int Paeth(int left, int above, int upperLeft) {
  const int pa = std::abs(above - upperLeft);
  const int pb = std::abs(left - upperLeft);
  const int pc = std::abs(left + above - 2 * upperLeft);
  if (pa <= pb && pa <= pc) return left;
  return pb <= pc ? above : upperLeft;
}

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
  return static_cast<std::uint8_t>(Paeth(left, above, upperLeft));
}

void ReconstructRow(std::uint8_t* cur, const std::uint8_t* prev, std::uint32_t rowLength, std::uint32_t pixelStep) {
  // Row bytes only: the filter-type bytes take no part. Left and upper-left count as zero for the
  // first pixel, so the first pixelStep bytes have loops of their own.
  std::uint8_t* __restrict row = cur + 1;
  const std::uint8_t* __restrict above = prev + 1;
  const std::uint32_t firstPixel = std::min(pixelStep, rowLength);
  switch (cur[0]) {
    case rfSub:
      for (std::uint32_t i = pixelStep; i < rowLength; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - pixelStep]);
      }
      break;
    case rfUp:
      for (std::uint32_t i = 0; i < rowLength; ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
      break;
    case rfAverage:
      for (std::uint32_t i = 0; i < firstPixel; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (above[i] >> 1));
      // The sum is halved in full, before any wrap to a byte.
      for (std::uint32_t i = pixelStep; i < rowLength; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + ((above[i] + row[i - pixelStep]) >> 1));
      }
      break;
    case rfPaeth:
      // With left and upper-left zero, Paeth predicts the byte above.
      for (std::uint32_t i = 0; i < firstPixel; ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
      for (std::uint32_t i = pixelStep; i < rowLength; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + Paeth(row[i - pixelStep], above[i], above[i - pixelStep]));
      }
      break;
    default:
      break;  // None, and unknown types (5 to 255) which are not an error: the bytes stay as they are
  }
}

std::uint8_t ChooseRowFilter(const std::uint8_t* raw, std::uint8_t* const candidates[5], std::uint32_t rowLength,
                             std::uint32_t pixelStep, TRowFilters filters) {
  const std::uint8_t* prior = candidates[rfNone];  // the previous raw row until it is replaced below
  const std::uint32_t firstPixel = std::min(pixelStep, rowLength);
  if (filters.Contains(rfSub)) {
    std::uint8_t* out = candidates[rfSub];
    for (std::uint32_t i = 0; i < firstPixel; ++i) out[i] = raw[i];
    for (std::uint32_t i = pixelStep; i < rowLength; ++i) {
      out[i] = static_cast<std::uint8_t>(raw[i] - raw[i - pixelStep]);
    }
  }
  if (filters.Contains(rfUp)) {
    std::uint8_t* out = candidates[rfUp];
    for (std::uint32_t i = 0; i < rowLength; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - prior[i]);
  }
  if (filters.Contains(rfAverage)) {
    std::uint8_t* out = candidates[rfAverage];
    for (std::uint32_t i = 0; i < firstPixel; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - (prior[i] >> 1));
    for (std::uint32_t i = pixelStep; i < rowLength; ++i) {
      out[i] = static_cast<std::uint8_t>(raw[i] - ((prior[i] + raw[i - pixelStep]) >> 1));
    }
  }
  if (filters.Contains(rfPaeth)) {
    std::uint8_t* out = candidates[rfPaeth];
    for (std::uint32_t i = 0; i < firstPixel; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - prior[i]);
    for (std::uint32_t i = pixelStep; i < rowLength; ++i) {
      out[i] = static_cast<std::uint8_t>(raw[i] - Paeth(raw[i - pixelStep], prior[i], prior[i - pixelStep]));
    }
  }
  // The raw row is both the None candidate and the next call's previous row.
  std::memcpy(candidates[rfNone], raw, rowLength);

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
