// Image data of every colour type and bit depth: decoded from hand-packed rows, encoded to them, and
// kept through encode and decode under every filter, sequential and Adam7.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "png/PngImage.h"
#include "tests/support/PngBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Format {
  int colorType;
  int bitDepth;
};

bool HasAlpha(int colorType) { return colorType == 4 || colorType == 6; }

// The PNG samples of a test image, row-major with channels interleaved.
struct Samples {
  int width = 0;
  int height = 0;
  Format format{};
  std::vector<std::uint16_t> values;

  std::uint16_t At(int x, int y, int channel) const {
    return values[(static_cast<std::size_t>(y) * width + x) * ChannelsOf(format.colorType) + channel];
  }
};

// A scrambled pattern; 16-bit samples get a low byte that differs from the high one.
Samples MakeSamples(Format format, int width, int height) {
  Samples samples{width, height, format, {}};
  const int channels = ChannelsOf(format.colorType);
  const std::uint32_t mask = format.bitDepth == 16 ? 0xFFFFu : (1u << format.bitDepth) - 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const std::uint32_t mixed = (static_cast<std::uint32_t>(x * 131 + y * 197 + c * 61 + x * y * 7) + 13u) *
                                    2654435761u;
        samples.values.push_back(static_cast<std::uint16_t>((mixed >> 11) & mask));
      }
    }
  }
  return samples;
}

// Bits per pixel of the colour plane: 24 for RGB, else the depth with 2 held as 4 and 16 as 8.
int StorageBits(Format format) {
  if (format.colorType == 2 || format.colorType == 6) return 24;
  if (format.bitDepth == 2) return 4;
  if (format.bitDepth == 16) return 8;
  return format.bitDepth;
}

// The 4-bit cell that holds a 2-bit sample: gray s as 5 s (level 85 s on the 16-level ramp),
// a palette index as itself.
int TwoBitCell(int colorType, int sample) { return colorType == 0 ? 5 * sample : sample; }

// What the storage must hold for the samples: colour rows top row first, each of its pixel bytes only.
struct Planes {
  std::vector<Bytes> colorRows;
  Bytes alpha;
};

Planes ExpectedPlanes(const Samples& s) {
  const Format f = s.format;
  const int bits = StorageBits(f);
  Planes planes;
  auto high = [&](std::uint16_t sample) { return static_cast<std::uint8_t>(f.bitDepth == 16 ? sample >> 8 : sample); };
  for (int y = 0; y < s.height; ++y) {
    Bytes row(static_cast<std::size_t>((s.width * bits + 7) / 8), 0);
    for (int x = 0; x < s.width; ++x) {
      if (bits == 24) {
        row[3 * x] = high(s.At(x, y, 2));  // blue, green, red
        row[3 * x + 1] = high(s.At(x, y, 1));
        row[3 * x + 2] = high(s.At(x, y, 0));
      } else {
        int cell = high(s.At(x, y, 0));
        if (f.bitDepth == 2) cell = TwoBitCell(f.colorType, cell);
        const int bit = x * bits;
        row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | cell << (8 - bits - bit % 8));
      }
      if (HasAlpha(f.colorType)) planes.alpha.push_back(high(s.At(x, y, ChannelsOf(f.colorType) - 1)));
    }
    planes.colorRows.push_back(row);
  }
  return planes;
}

// The samples a saved image carries: 2-bit images are written at depth 4 from their cells, and
// 16-bit samples with the stored high byte and a zero low byte.
Samples WrittenSamples(const Samples& s) {
  Samples written = s;
  if (s.format.bitDepth == 2) {
    written.format.bitDepth = 4;
    for (std::uint16_t& v : written.values) v = static_cast<std::uint16_t>(TwoBitCell(s.format.colorType, v));
  }
  if (s.format.bitDepth == 16) {
    for (std::uint16_t& v : written.values) v = static_cast<std::uint16_t>(v & 0xFF00u);
  }
  return written;
}

// The PNG standard's Adam7 passes 1 to 7.
constexpr int kStartRow[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr int kStartColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int kRowStep[7] = {8, 8, 8, 4, 4, 2, 2};
constexpr int kColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};

struct SubImage {
  int firstRow, rowStep, firstColumn, columnStep;
};

// The whole image, or its seven passes.
std::vector<SubImage> SubImagesOf(bool adam7) {
  if (!adam7) return {{0, 1, 0, 1}};
  std::vector<SubImage> passes;
  for (int p = 0; p < 7; ++p) passes.push_back({kStartRow[p], kRowStep[p], kStartColumn[p], kColumnStep[p]});
  return passes;
}

// Image data as the PNG standard lays it out: per row a filter-type byte and the samples packed
// from the most significant bit, 16-bit samples high byte first. Passes without pixels have no
// rows. With Up, each row holds its bytes minus those of the row above in the same pass, and the
// first row of a pass counts a zero row above it.
Bytes RawImageData(const Samples& s, bool adam7, bool upFiltered = false) {
  const int depth = s.format.bitDepth;
  const int channels = ChannelsOf(s.format.colorType);
  Bytes data;
  for (const SubImage& sub : SubImagesOf(adam7)) {
    if (sub.firstColumn >= s.width) continue;
    Bytes above;
    for (int y = sub.firstRow; y < s.height; y += sub.rowStep) {
      Bytes row;
      int bit = 0;
      for (int x = sub.firstColumn; x < s.width; x += sub.columnStep) {
        for (int c = 0; c < channels; ++c) {
          const std::uint16_t v = s.At(x, y, c);
          if (depth == 16) {
            row.push_back(static_cast<std::uint8_t>(v >> 8));
            row.push_back(static_cast<std::uint8_t>(v & 0xFF));
            continue;
          }
          if (bit % 8 == 0) row.push_back(0);
          row.back() = static_cast<std::uint8_t>(row.back() | v << (8 - depth - bit % 8));
          bit += depth;
        }
      }
      data.push_back(upFiltered ? 2 : 0);
      for (std::size_t i = 0; i < row.size(); ++i) {
        const std::uint8_t up = above.empty() ? 0 : above[i];
        data.push_back(static_cast<std::uint8_t>(upFiltered ? row[i] - up : row[i]));
      }
      above = row;
    }
  }
  return data;
}

// Bytes of each row in image data order, the filter-type byte not counted.
std::vector<std::size_t> RowSizes(const Samples& s, bool adam7) {
  const int bitsPerPixel = ChannelsOf(s.format.colorType) * s.format.bitDepth;
  std::vector<std::size_t> sizes;
  for (const SubImage& sub : SubImagesOf(adam7)) {
    if (sub.firstColumn >= s.width) continue;
    const int pixels = (s.width - sub.firstColumn + sub.columnStep - 1) / sub.columnStep;
    for (int y = sub.firstRow; y < s.height; y += sub.rowStep) sizes.push_back((pixels * bitsPerPixel + 7) / 8);
  }
  return sizes;
}

// An image object holding the expected storage of the samples, ready to be written.
std::unique_ptr<TPNGObject> ImageHolding(const Samples& s, int interlace) {
  auto image = std::make_unique<TPNGObject>();
  image->ResetChunks();  // identity gamma tables
  auto header = std::make_unique<TChunkIHDR>(image.get());
  TChunkIHDR& h = *header;
  image->ChunkList.Append(header.release());
  h.Width = static_cast<std::uint32_t>(s.width);
  h.Height = static_cast<std::uint32_t>(s.height);
  h.BitDepth = static_cast<std::uint8_t>(s.format.bitDepth);
  h.ColorType = static_cast<std::uint8_t>(s.format.colorType);
  h.InterlaceMethod = static_cast<std::uint8_t>(interlace);
  h.AllocateImage();
  image->ChunkList.Append(std::make_unique<TChunkIDAT>(image.get()).release());
  image->ChunkList.Append(std::make_unique<TChunkIEND>(image.get()).release());
  image->InterlaceMode = static_cast<std::uint8_t>(interlace);

  const Planes planes = ExpectedPlanes(s);
  for (int y = 0; y < s.height; ++y) {
    std::copy(planes.colorRows[y].begin(), planes.colorRows[y].end(), image->PixelRow(y));
    if (HasAlpha(s.format.colorType)) {
      std::copy(planes.alpha.begin() + static_cast<std::ptrdiff_t>(y) * s.width,
                planes.alpha.begin() + static_cast<std::ptrdiff_t>(y + 1) * s.width, image->AlphaRow(y));
    }
  }
  return image;
}

void ExpectPlanes(const TPNGObject& image, const Samples& s) {
  const Planes want = ExpectedPlanes(s);
  for (int y = 0; y < s.height; ++y) {
    SCOPED_TRACE(testing::Message() << "row " << y);
    const std::uint8_t* row = image.PixelRow(y);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(Bytes(row, row + want.colorRows[y].size()), want.colorRows[y]);
    if (HasAlpha(s.format.colorType)) {
      const std::uint8_t* alpha = image.AlphaRow(y);
      ASSERT_NE(alpha, nullptr);
      EXPECT_EQ(Bytes(alpha, alpha + s.width),
                Bytes(want.alpha.begin() + static_cast<std::ptrdiff_t>(y) * s.width,
                      want.alpha.begin() + static_cast<std::ptrdiff_t>(y + 1) * s.width));
    }
  }
}

// The image data of a written file, inflated by zlib itself.
Bytes InflatedImageData(const Bytes& file) {
  Bytes stream;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
  }
  return Unzlib(stream);
}

const Format kFormats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                           {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

// Widths 5 and 13 leave the last byte of 1-, 2- and 4-bit rows part-filled; all but 13 x 9 are
// Adam7 images under 8 x 8, where passes are missing.
struct Size {
  int width, height;
};
const Size kSizes[] = {{1, 1}, {5, 3}, {3, 7}, {13, 9}};

// Runs check(format, size, interlace, upFiltered) for every combination, each under its own trace.
template <typename Check>
void ForEveryLayout(Check check) {
  for (const Format& f : kFormats) {
    for (const Size& size : kSizes) {
      for (int interlace : {0, 1}) {
        for (bool upFiltered : {false, true}) {
          SCOPED_TRACE(testing::Message() << "colour type " << f.colorType << " depth " << f.bitDepth << ", "
                                          << size.width << "x" << size.height << ", interlace " << interlace
                                          << (upFiltered ? ", up" : ", unfiltered"));
          check(f, size, interlace, upFiltered);
        }
      }
    }
  }
}

}  // namespace

TEST(ImageDataCodec, DecodesHandPackedRowsOfEveryFormat) {
  ForEveryLayout([](const Format& f, const Size& size, int interlace, bool upFiltered) {
    const Samples samples = MakeSamples(f, size.width, size.height);
    PngBuilder file;
    file.Signature()
        .Ihdr(size.width, size.height, f.bitDepth, f.colorType, interlace)
        .Idat(Zlib(RawImageData(samples, interlace == 1, upFiltered)))
        .Iend();
    TPNGObject image;
    TMemoryStream in(file.Bytes());
    image.ReadPng(in);
    EXPECT_EQ(image.Header().BitDepth, f.bitDepth);
    ExpectPlanes(image, samples);
  });
}

TEST(ImageDataCodec, EncodesRowsOfEveryFormatAsTheStandardPacksThem) {
  ForEveryLayout([](const Format& f, const Size& size, int interlace, bool upFiltered) {
    const Samples samples = MakeSamples(f, size.width, size.height);
    std::unique_ptr<TPNGObject> image = ImageHolding(samples, interlace);
    image->RowFilters = upFiltered ? TRowFilters{rfUp} : TRowFilters{rfNone};
    TMemoryStream out;
    image->WritePng(out);
    EXPECT_EQ(InflatedImageData(out.Bytes()), RawImageData(WrittenSamples(samples), interlace == 1, upFiltered));
  });
}

TEST(ImageDataCodec, EncodeThenDecodeKeepsThePixelsUnderEveryFilter) {
  struct FilterCase {
    const char* name;
    TRowFilters filters;
    int onlyType;  // the filter type every row must carry; -1 when several are allowed
  };
  const FilterCase kFilters[] = {
      {"none", {rfNone}, 0},       {"sub", {rfSub}, 1},     {"up", {rfUp}, 2},
      {"average", {rfAverage}, 3}, {"paeth", {rfPaeth}, 4},
      {"all", {rfNone, rfSub, rfUp, rfAverage, rfPaeth}, -1},
  };
  for (const Format& f : kFormats) {
    for (const Size& size : kSizes) {
      for (int interlace : {0, 1}) {
        for (const FilterCase& filter : kFilters) {
          SCOPED_TRACE(testing::Message() << "colour type " << f.colorType << " depth " << f.bitDepth << ", "
                                          << size.width << "x" << size.height << ", interlace " << interlace
                                          << ", filters " << filter.name);
          const Samples samples = MakeSamples(f, size.width, size.height);
          std::unique_ptr<TPNGObject> image = ImageHolding(samples, interlace);
          image->RowFilters = filter.filters;
          image->DeflateLevel = 9;
          TMemoryStream out;
          image->WritePng(out);

          // Every row carries its filter-type byte, and the rows have the standard's sizes.
          const Bytes data = InflatedImageData(out.Bytes());
          std::size_t offset = 0;
          for (std::size_t rowBytes : RowSizes(WrittenSamples(samples), interlace == 1)) {
            ASSERT_LT(offset, data.size());
            if (filter.onlyType >= 0) {
              EXPECT_EQ(data[offset], filter.onlyType) << "row at " << offset;
            } else {
              EXPECT_LE(data[offset], 4) << "row at " << offset;
            }
            offset += 1 + rowBytes;
          }
          EXPECT_EQ(offset, data.size());

          TPNGObject reread;
          TMemoryStream in(out.Bytes());
          reread.ReadPng(in);
          EXPECT_EQ(reread.Header().ColorType, f.colorType);
          EXPECT_EQ(reread.Header().BitDepth, f.bitDepth == 2 ? 4 : f.bitDepth);
          ExpectPlanes(reread, WrittenSamples(samples));
        }
      }
    }
  }
}
