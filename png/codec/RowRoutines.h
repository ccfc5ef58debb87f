// Which row routines a colour type and bit depth call for: one choice for decoder and encoder alike.
#pragma once

#include "png/PixelFormat.h"
#include "png/chunks/ChunkIHDR.h"

// Family names a codec's routines: its type Routines (empty when there are none) and
//   Indexed<kBits>()  one-sample rows of 1, 4 or 8 bits, which have the storage's own layout;
//   TwoBit<kScale>()  2-bit one-sample rows, the storage holding sample s as kScale s in 4-bit cells;
//   Layout<kChannels, kSampleBytes, kApplyGamma>()  rows of byte-sized samples (PixelLayout).
template <class Family, int kChannels, int kSampleBytes>
typename Family::Routines LayoutRoutinesOf(bool applyGamma) {
  if (applyGamma) return Family::template Layout<kChannels, kSampleBytes, true>();
  return Family::template Layout<kChannels, kSampleBytes, false>();
}

// None for pairs the PNG standard does not define (and gray-alpha below 8 bits). Palette images
// at 16 bits, which it does not define either, are handled as gray ones are. Only colour samples
// take the gamma tables.
template <class Family>
typename Family::Routines PickRoutines(int colorType, int bitDepth, bool applyGamma) {
  const PngPixelFormat* format = FindPixelFormat(colorType);
  if (format == nullptr) return {};
  if (format->Channels == 1) {
    switch (bitDepth) {
      case 1: return Family::template Indexed<1>();
      case 2:
        // A palette sample is its own index.
        if (format->IsPalette) return Family::template TwoBit<1>();
        return Family::template TwoBit<kGrayTwoBitCellScale>();
      case 4: return Family::template Indexed<4>();
      case 8: return Family::template Indexed<8>();
      case 16: return Family::template Layout<1, 2, false>();
      default: return {};
    }
  }
  if (!format->AllowsDepth(bitDepth)) return {};
  const bool is16 = bitDepth == 16;
  switch (format->Channels) {
    case 2: return is16 ? Family::template Layout<2, 2, false>() : Family::template Layout<2, 1, false>();
    case 3: return is16 ? LayoutRoutinesOf<Family, 3, 2>(applyGamma) : LayoutRoutinesOf<Family, 3, 1>(applyGamma);
    default: return is16 ? LayoutRoutinesOf<Family, 4, 2>(applyGamma) : LayoutRoutinesOf<Family, 4, 1>(applyGamma);
  }
}
