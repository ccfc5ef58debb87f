// The row filter kernels on SSE2, the instruction set every x86-64 processor has.
#include "png/codec/X86FilterKernels.h"

#if defined(__x86_64__)
#include "png/codec/X86FilterKernelsBody.h"

namespace {

struct Sse2 {
  static __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }
  static __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
  }
};

}  // namespace

const TFilterKernels& Sse2FilterKernels() {
  static const TFilterKernels kKernels = x86kernels::MakeKernels<Sse2>();
  return kKernels;
}
#endif
