// One pixel of the 8- and 16-bit PNG rows and its place in the storage, for decoder and encoder.
#pragma once

#include <cstdint>

// kChannels samples of kSampleBytes each in the PNG row. The storage keeps the first (high) byte of
// a 16-bit sample; written back, a sample is that byte followed by 0. Colour samples go through the
// gamma table on reading and the inverse table on writing, unless kApplyGamma is off because the
// table is the identity; gray and alpha are kept as they are. Storage colour pixels are blue,
// green, red; alpha has a plane of its own.
template <int kChannels, int kSampleBytes, bool kApplyGamma>
struct PixelLayout {
  static constexpr bool kIsColor = kChannels >= 3;
  static constexpr bool kHasAlpha = kChannels == 2 || kChannels == 4;
  static constexpr int kPackedBytes = kChannels * kSampleBytes;
  static constexpr int kStorageBytes = kIsColor ? 3 : 1;

  static std::uint8_t Correct(const std::uint8_t* lut, std::uint8_t sample) {
    if constexpr (kApplyGamma) return lut[sample];
    return sample;
  }

  // From the PNG row to the storage, through the gamma table.
  static void Store(const std::uint8_t* packed, std::uint8_t* color, std::uint8_t* alpha,
                    const std::uint8_t* gammaLut) {
    if constexpr (kIsColor) {
      color[0] = Correct(gammaLut, packed[2 * kSampleBytes]);
      color[1] = Correct(gammaLut, packed[kSampleBytes]);
      color[2] = Correct(gammaLut, packed[0]);
    } else {
      color[0] = packed[0];
    }
    if constexpr (kHasAlpha) *alpha = packed[(kChannels - 1) * kSampleBytes];
  }

  // From the storage to the PNG row, through the inverse gamma table.
  static void Pack(const std::uint8_t* color, const std::uint8_t* alpha, std::uint8_t* packed,
                   const std::uint8_t* inverseLut) {
    if constexpr (kIsColor) {
      PutSample(packed, 0, Correct(inverseLut, color[2]));
      PutSample(packed, 1, Correct(inverseLut, color[1]));
      PutSample(packed, 2, Correct(inverseLut, color[0]));
    } else {
      PutSample(packed, 0, color[0]);
    }
    if constexpr (kHasAlpha) PutSample(packed, kChannels - 1, *alpha);
  }

 private:
  static void PutSample(std::uint8_t* packed, int channel, std::uint8_t value) {
    packed[channel * kSampleBytes] = value;
    if constexpr (kSampleBytes == 2) packed[channel * kSampleBytes + 1] = 0;
  }
};

// What the row routines of decoder and encoder need of the image: the width of its rows, the
// bytes of the PNG row being worked on (a pass row's when interlaced) and the gamma table for the
// direction.
struct RowShape {
  std::int32_t Width = 0;
  std::uint32_t RowLength = 0;
  const std::uint8_t* GammaLut = nullptr;
};
