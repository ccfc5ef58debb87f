// The row filter kernels on SSE4.1: one instruction each for Paeth's absolute values and choices.
#include "png/codec/X86FilterKernels.h"

#if defined(__x86_64__)
#include <smmintrin.h>

#include "png/codec/X86FilterKernelsBody.h"

namespace {

struct Sse41 {
  static __m128i Abs16(__m128i x) { return _mm_abs_epi16(x); }
  static __m128i Select(__m128i mask, __m128i yes, __m128i no) { return _mm_blendv_epi8(no, yes, mask); }
};

}  // namespace

const TFilterKernels& Sse41FilterKernels() {
  static const TFilterKernels kKernels = x86kernels::MakeKernels<Sse41>();
  return kKernels;
}
#endif
