// An image built by hand from a new object, never read from a file, saves the colours set in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "png/PngImage.h"
#include "tests/support/LibpngOracle.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Red sits in the lowest byte, so Rgb(10, 20, 30) is 0x1E140A.
constexpr TColor Rgb(int red, int green, int blue) { return red | (green << 8) | (blue << 16); }

// A header with zeroed storage, the image data and the end, and a palette when asked.
TChunkIHDR& BuildImage(TPNGObject& image, std::uint32_t width, int colorType, std::int32_t paletteEntries = 0) {
  auto header = std::make_unique<TChunkIHDR>(&image);
  TChunkIHDR& built = *header;
  // release() leaves header null, so the reference used from here on is taken before it.
  image.ChunkList.Append(header.release());
  built.Width = width;
  built.Height = 1;
  built.BitDepth = 8;
  built.ColorType = static_cast<std::uint8_t>(colorType);
  // The storage size follows from the dimensions, depth and colour type, so all four are set
  // first.
  built.AllocateImage();
  if (paletteEntries > 0) {
    auto palette = std::make_unique<TChunkPLTE>(&image);
    palette->EntryCount = paletteEntries;
    image.ChunkList.Append(palette.release());
  }
  // PNG wants the palette before the image data and IEND last; the chunks are appended in that
  // order.
  image.ChunkList.Append(std::make_unique<TChunkIDAT>(&image).release());
  image.ChunkList.Append(std::make_unique<TChunkIEND>(&image).release());
  return built;
}

Bytes Written(TPNGObject& image) {
  TMemoryStream stream;
  image.WritePng(stream);
  return stream.Bytes();
}

TEST(HandBuiltImage, ANewTruecolourImageSavesTheColoursSetInIt) {
  TPNGObject image;
  BuildImage(image, 3, ctRgb);
  image.SetPixelColor(0, 0, Rgb(10, 20, 30));
  image.SetPixelColor(1, 0, Rgb(255, 128, 1));
  image.SetPixelColor(2, 0, Rgb(254, 0, 77));
  // Decoding with libpng keeps a mistake shared by this library's reader and writer from
  // cancelling out.
  const OracleImage read = DecodeWithLibpng(Written(image));
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.channels, 3);
  EXPECT_EQ(read.samples, (Bytes{10, 20, 30, 255, 128, 1, 254, 0, 77}));
}

TEST(HandBuiltImage, ANewPaletteImageSavesItsPaletteColours) {
  TPNGObject image;
  TChunkIHDR& header = BuildImage(image, 2, ctPalette, 2);
  // The colours live in the header's bitmap info; the palette chunk was given only the entry
  // count.
  RGBQUAD* table = header.DibInfo.bmiColors;
  // RGBQUAD stores blue first, so this entry is red 1, green 2, blue 3 and comes back as 1, 2, 3.
  table[0] = RGBQUAD{/*rgbBlue=*/3, /*rgbGreen=*/2, /*rgbRed=*/1, 0};
  table[1] = RGBQUAD{/*rgbBlue=*/250, /*rgbGreen=*/128, /*rgbRed=*/64, 0};
  // Pixel 0 keeps index 0 from the zeroed storage, hence the samples 0, 1.
  image.PixelRow(0)[1] = 1;
  const OracleImage read = DecodeWithLibpng(Written(image));
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.palette, (Bytes{1, 2, 3, 64, 128, 250}));
  EXPECT_EQ(read.samples, (Bytes{0, 1}));
}

TEST(HandBuiltImage, ANewImageHasIdentityGammaTables) {
  const TPNGObject image;
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(image.GammaLUT[i], i);
    ASSERT_EQ(image.InverseGammaLUT[i], i);
  }
}

}  // namespace
