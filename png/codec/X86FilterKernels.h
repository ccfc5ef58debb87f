// The vector row filter kernel sets of x86-64, one per instruction set they need.
#pragma once

#include "png/codec/FilterKernels.h"

#if defined(__x86_64__)
// SSE2, which every x86-64 processor has.
const TFilterKernels& Sse2FilterKernels();
// SSE4.1 (with SSSE3): only for a processor that has both.
const TFilterKernels& Sse41FilterKernels();
#endif
