// The x86 vector row filter kernels, written once and built per instruction set by the including file.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "png/codec/FilterKernels.h"

// Internal linkage: each including file, built with its own instruction set flags, keeps its own
// copies, so the linker never swaps in one built for a processor that lacks it.
namespace {
namespace x86kernels {

// Isa supplies Abs16 (absolute value of 16-bit lanes) and Select (mask ? yes : no, per byte).

// Paeth on 16-bit lanes holding bytes: the neighbour nearest to a + b - c, ties to a, then b.
template <class Isa>
inline __m128i Paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i aboveMinusCorner = _mm_sub_epi16(b, c);
  const __m128i leftMinusCorner = _mm_sub_epi16(a, c);
  const __m128i pa = Isa::Abs16(aboveMinusCorner);
  const __m128i pb = Isa::Abs16(leftMinusCorner);
  const __m128i pc = Isa::Abs16(_mm_add_epi16(aboveMinusCorner, leftMinusCorner));
  const __m128i notLeft = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i aboveOrCorner = Isa::Select(_mm_cmpgt_epi16(pb, pc), c, b);
  return Isa::Select(notLeft, aboveOrCorner, a);
}

// floor((a + b) / 2) per byte: the rounding-up average less the carry of the odd sum.
inline __m128i FloorAverage8(__m128i a, __m128i b) {
  const __m128i oddSum = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
  return _mm_sub_epi8(_mm_avg_epu8(a, b), oddSum);
}

inline __m128i Load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// One pixel of kStep bytes into the low bytes of a register, the rest zero; never reads past it.
template <int kStep>
inline __m128i LoadPixel(const std::uint8_t* p) {
  if constexpr (kStep <= 4) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, p, kStep);
    return _mm_cvtsi32_si128(static_cast<int>(bits));
  } else {
    std::uint64_t bits = 0;
    std::memcpy(&bits, p, kStep);
    return _mm_cvtsi64_si128(static_cast<long long>(bits));
  }
}

template <int kStep>
inline void StorePixel(std::uint8_t* p, __m128i v) {
  if constexpr (kStep <= 4) {
    const auto bits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &bits, kStep);
  } else {
    const auto bits = static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
    std::memcpy(p, &bits, kStep);
  }
}

// The byte-by-byte rules from byte start on, for the bytes no vector covers.
inline std::uint8_t LeftOf(const std::uint8_t* bytes, std::uint32_t i, std::uint32_t step) {
  return i >= step ? bytes[i - step] : 0;
}

inline void ReconstructTail(int filter, std::uint8_t* row, const std::uint8_t* prev, std::uint32_t start,
                            std::uint32_t rowLength, std::uint32_t step) {
  for (std::uint32_t i = start; i < rowLength; ++i) {
    const int left = LeftOf(row, i, step);
    const int corner = LeftOf(prev, i, step);
    int prediction = 0;
    switch (filter) {
      case 1: prediction = left; break;
      case 2: prediction = prev[i]; break;
      case 3: prediction = (left + prev[i]) >> 1; break;
      default: prediction = PaethChoice(left, prev[i], corner); break;
    }
    row[i] = static_cast<std::uint8_t>(row[i] + prediction);
  }
}

inline void FilterTail(int filter, const std::uint8_t* raw, const std::uint8_t* prev, std::uint8_t* out,
                       std::uint32_t start, std::uint32_t rowLength, std::uint32_t step) {
  for (std::uint32_t i = start; i < rowLength; ++i) {
    const int left = LeftOf(raw, i, step);
    const int corner = LeftOf(prev, i, step);
    int prediction = 0;
    switch (filter) {
      case 1: prediction = left; break;
      case 2: prediction = prev[i]; break;
      case 3: prediction = (left + prev[i]) >> 1; break;
      default: prediction = PaethChoice(left, prev[i], corner); break;
    }
    out[i] = static_cast<std::uint8_t>(raw[i] - prediction);
  }
}

// Filtering reads only raw and prev, so every step vectorises across the row, 16 bytes at a time,
// once the first pixel (whose left neighbours are zero) is done.
template <class Isa>
void FilterSub(const std::uint8_t* raw, const std::uint8_t* prev, std::uint8_t* out, std::uint32_t rowLength,
               std::uint32_t step) {
  const std::uint32_t first = step < rowLength ? step : rowLength;
  FilterTail(1, raw, prev, out, 0, first, step);
  std::uint32_t i = first;
  for (; i + 16 <= rowLength; i += 16) Store16(out + i, _mm_sub_epi8(Load16(raw + i), Load16(raw + i - step)));
  FilterTail(1, raw, prev, out, i, rowLength, step);
}

template <class Isa>
void FilterUp(const std::uint8_t* raw, const std::uint8_t* prev, std::uint8_t* out, std::uint32_t rowLength,
              std::uint32_t step) {
  std::uint32_t i = 0;
  for (; i + 16 <= rowLength; i += 16) Store16(out + i, _mm_sub_epi8(Load16(raw + i), Load16(prev + i)));
  FilterTail(2, raw, prev, out, i, rowLength, step);
}

template <class Isa>
void FilterAverage(const std::uint8_t* raw, const std::uint8_t* prev, std::uint8_t* out, std::uint32_t rowLength,
                   std::uint32_t step) {
  const std::uint32_t first = step < rowLength ? step : rowLength;
  FilterTail(3, raw, prev, out, 0, first, step);
  std::uint32_t i = first;
  for (; i + 16 <= rowLength; i += 16) {
    Store16(out + i, _mm_sub_epi8(Load16(raw + i), FloorAverage8(Load16(raw + i - step), Load16(prev + i))));
  }
  FilterTail(3, raw, prev, out, i, rowLength, step);
}

template <class Isa>
void FilterPaeth(const std::uint8_t* raw, const std::uint8_t* prev, std::uint8_t* out, std::uint32_t rowLength,
                 std::uint32_t step) {
  const std::uint32_t first = step < rowLength ? step : rowLength;
  FilterTail(4, raw, prev, out, 0, first, step);
  const __m128i zero = _mm_setzero_si128();
  std::uint32_t i = first;
  for (; i + 16 <= rowLength; i += 16) {
    const __m128i left = Load16(raw + i - step);
    const __m128i above = Load16(prev + i);
    const __m128i corner = Load16(prev + i - step);
    const __m128i low = Paeth16<Isa>(_mm_unpacklo_epi8(left, zero), _mm_unpacklo_epi8(above, zero),
                                     _mm_unpacklo_epi8(corner, zero));
    const __m128i high = Paeth16<Isa>(_mm_unpackhi_epi8(left, zero), _mm_unpackhi_epi8(above, zero),
                                      _mm_unpackhi_epi8(corner, zero));
    Store16(out + i, _mm_sub_epi8(Load16(raw + i), _mm_packus_epi16(low, high)));
  }
  FilterTail(4, raw, prev, out, i, rowLength, step);
}

template <class Isa>
void ReconstructUp(std::uint8_t* row, const std::uint8_t* prev, std::uint32_t rowLength, std::uint32_t step) {
  std::uint32_t i = 0;
  for (; i + 16 <= rowLength; i += 16) Store16(row + i, _mm_add_epi8(Load16(row + i), Load16(prev + i)));
  ReconstructTail(2, row, prev, i, rowLength, step);
}

// Sub, Average and Paeth reconstruction depend on the pixel just reconstructed, so they go one pixel
// at a time with every byte of the pixel in one register; the left pixel stays in a register.
template <int kStep>
void ReconstructSubPixels(std::uint8_t* row, const std::uint8_t*, std::uint32_t rowLength) {
  __m128i left = _mm_setzero_si128();
  for (std::uint32_t i = 0; i + kStep <= rowLength; i += kStep) {
    left = _mm_add_epi8(LoadPixel<kStep>(row + i), left);
    StorePixel<kStep>(row + i, left);
  }
}

template <int kStep>
void ReconstructAveragePixels(std::uint8_t* row, const std::uint8_t* prev, std::uint32_t rowLength) {
  __m128i left = _mm_setzero_si128();
  for (std::uint32_t i = 0; i + kStep <= rowLength; i += kStep) {
    left = _mm_add_epi8(LoadPixel<kStep>(row + i), FloorAverage8(left, LoadPixel<kStep>(prev + i)));
    StorePixel<kStep>(row + i, left);
  }
}

template <class Isa, int kStep>
void ReconstructPaethPixels(std::uint8_t* row, const std::uint8_t* prev, std::uint32_t rowLength) {
  const __m128i zero = _mm_setzero_si128();
  __m128i left = zero;    // 16-bit lanes
  __m128i corner = zero;  // 16-bit lanes
  for (std::uint32_t i = 0; i + kStep <= rowLength; i += kStep) {
    const __m128i above = _mm_unpacklo_epi8(LoadPixel<kStep>(prev + i), zero);
    const __m128i prediction = Paeth16<Isa>(left, above, corner);
    const __m128i pixel = _mm_add_epi8(LoadPixel<kStep>(row + i), _mm_packus_epi16(prediction, prediction));
    StorePixel<kStep>(row + i, pixel);
    left = _mm_unpacklo_epi8(pixel, zero);
    corner = above;
  }
}

// The whole pixels through fn for steps 3, 4, 6 and 8, then the odd bytes of a row that is not a
// whole number of pixels; any other step goes to the portable kernel.
template <int kFilter, template <int> class Pixels>
void ReconstructByStep(std::uint8_t* row, const std::uint8_t* prev, std::uint32_t rowLength, std::uint32_t step) {
  switch (step) {
    case 3: Pixels<3>::Run(row, prev, rowLength); break;
    case 4: Pixels<4>::Run(row, prev, rowLength); break;
    case 6: Pixels<6>::Run(row, prev, rowLength); break;
    case 8: Pixels<8>::Run(row, prev, rowLength); break;
    default: ScalarFilterKernels().Reconstruct[kFilter](row, prev, rowLength, step); return;
  }
  ReconstructTail(kFilter, row, prev, rowLength - rowLength % step, rowLength, step);
}

template <int kStep>
struct SubPixels {
  static void Run(std::uint8_t* row, const std::uint8_t* prev, std::uint32_t n) { ReconstructSubPixels<kStep>(row, prev, n); }
};
template <int kStep>
struct AveragePixels {
  static void Run(std::uint8_t* row, const std::uint8_t* prev, std::uint32_t n) {
    ReconstructAveragePixels<kStep>(row, prev, n);
  }
};
template <class Isa>
struct PaethPixelsOf {
  template <int kStep>
  struct Pixels {
    static void Run(std::uint8_t* row, const std::uint8_t* prev, std::uint32_t n) {
      ReconstructPaethPixels<Isa, kStep>(row, prev, n);
    }
  };
};

template <class Isa>
TFilterKernels MakeKernels() {
  const TFilterKernels& scalar = ScalarFilterKernels();
  return {
      {scalar.Filter[0], FilterSub<Isa>, FilterUp<Isa>, FilterAverage<Isa>, FilterPaeth<Isa>},
      {scalar.Reconstruct[0], ReconstructByStep<1, SubPixels>, ReconstructUp<Isa>,
       ReconstructByStep<3, AveragePixels>, ReconstructByStep<4, PaethPixelsOf<Isa>::template Pixels>},
  };
}

}  // namespace x86kernels
}  // namespace
