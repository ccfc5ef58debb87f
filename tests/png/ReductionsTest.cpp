// Lossless reductions: every pixel decodes by libpng to the 16-bit RGBA it had, the smaller form is
// the one expected, the chunks follow it, and a reduction that would change one pixel is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "png/PngImage.h"
#include "png/Reductions.h"
#include "tests/support/ApngOracle.h"
#include "tests/support/ApngWriter.h"
#include "tests/support/ConformanceCorpus.h"
#include "tests/support/LibpngOracle.h"
#include "tests/support/LibpngRgba16.h"
#include "tests/support/LibpngWriter.h"
#include "tests/support/PngBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A path that cannot be opened gives an empty vector, not an error. Binary mode keeps newline
// bytes from being translated.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The report of one reduction beside the files written before and after it, so a test can compare
// sizes, bytes and pixels.
struct Outcome {
  TReductionResult result;
  Bytes unreduced;  // the same image written without reducing
  Bytes reduced;
};

Outcome ReadReduceWrite(const Bytes& file, bool exact, std::uint8_t allowed = kAllReductions,
                        bool readsFrames = false, TPaletteOrder order = TPaletteOrder::FirstSeen) {
  Outcome outcome;
  TPNGObject image;
  image.ExactSamples = exact;
  image.ReadFrames = readsFrames;
  TMemoryStream in(file);
  image.ReadPng(in);
  TMemoryStream unreduced;
  image.WritePng(unreduced);
  outcome.unreduced = unreduced.Bytes();
  outcome.result = ReduceImage(image, allowed, order);
  TMemoryStream reduced;
  image.WritePng(reduced);
  outcome.reduced = reduced.Bytes();
  return outcome;
}

// Every pixel of both files decodes to the same 16-bit RGBA.
void ExpectSamePixels(const Bytes& want, const Bytes& got) {
  const Rgba16Image a = DecodeRgba16WithLibpng(want);
  const Rgba16Image b = DecodeRgba16WithLibpng(got);
  // A failed ASSERT here leaves only this helper, and the calling test goes on. The equal sizes
  // asserted below are what make the same x and y valid in both images.
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(b.ok) << b.error;
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  for (std::uint32_t y = 0; y < a.height; ++y) {
    for (std::uint32_t x = 0; x < a.width; ++x) {
      const std::uint16_t* p = a.Pixel(x, y);
      const std::uint16_t* q = b.Pixel(x, y);
      // Compares all four channels, alpha included, so a transparent pixel must keep its hidden
      // colour too. The first difference ends the loop, so a wholly wrong image gives one message
      // and not thousands.
      ASSERT_TRUE(std::equal(p, p + 4, q)) << "pixel " << x << "," << y << ": " << p[0] << " " << p[1] << " " << p[2]
                                           << " " << p[3] << " became " << q[0] << " " << q[1] << " " << q[2] << " "
                                           << q[3];
    }
  }
}

// Colour type and bit depth as one value, so a test can compare both in a single check.
struct Form {
  int colorType = 0, bitDepth = 0;
  bool operator==(const Form&) const = default;
};

// Lets a failed comparison print the two numbers in words.
std::ostream& operator<<(std::ostream& out, const Form& form) {
  return out << "colour type " << form.colorType << ", depth " << form.bitDepth;
}

// Reads the form from the written file, not from the object: IHDR is the first chunk, with the bit
// depth in byte 8 and the colour type in byte 9. A header that is too short throws through at.
Form FormOf(const Bytes& file) {
  const ParsedChunk header = ParseChunks(file).at(0);
  return {header.data.at(9), header.data.at(8)};
}

// Joins the payloads of all IDAT chunks before inflating, because they hold one zlib stream that
// may be cut anywhere. The result is the filtered rows, so its size depends on the form of the
// image and not on how well it compresses.
Bytes InflatedImageData(const Bytes& file) {
  Bytes compressed;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "IDAT") compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
  }
  return Unzlib(compressed);
}

// Lists the chunk types in file order, with a run of IDAT chunks counted as one. IDAT, IDAT, IEND
// gives IDAT, IEND, while two tEXt chunks in a row stay two. How the writer splits its data thus
// does not matter to the tests.
std::vector<std::string> ChunkTypes(const Bytes& file) {
  std::vector<std::string> types;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (types.empty() || types.back() != chunk.type || chunk.type != "IDAT") types.push_back(chunk.type);
  }
  return types;
}

// Returns the first chunk of the type, or null. The pointer leads into the caller's vector, so
// that vector must outlive it; do not pass a temporary.
const ParsedChunk* FindChunk(const std::vector<ParsedChunk>& chunks, const std::string& type) {
  for (const ParsedChunk& chunk : chunks) {
    if (chunk.type == type) return &chunk;
  }
  return nullptr;
}

// The chunks that depend on the colour type agree with it, as the PNG standard asks.
void ExpectChunksFitForm(const Bytes& file) {
  const std::vector<ParsedChunk> chunks = ParseChunks(file);
  const Form form = FormOf(file);
  const ParsedChunk* palette = FindChunk(chunks, "PLTE");
  const ParsedChunk* transparency = FindChunk(chunks, "tRNS");
  if (form.colorType == 3) {
    ASSERT_NE(palette, nullptr);
    // A palette may not hold more entries than the indices can name: at depth 2 that is 1 << 2 =
    // 4.
    EXPECT_LE(palette->data.size() / 3, 1u << form.bitDepth);
    if (transparency != nullptr) {
      // One alpha byte per palette entry at most; entries past the end of tRNS count as opaque.
      EXPECT_LE(transparency->data.size(), palette->data.size() / 3);
    }
  }
  // The PNG standard forbids PLTE in both grey types, so going to grey must drop even a suggested
  // palette.
  if (form.colorType == 0 || form.colorType == 4) {
    EXPECT_EQ(palette, nullptr);
  }
  // The types with an alpha channel may not carry tRNS as well.
  if (form.colorType == 4 || form.colorType == 6) {
    EXPECT_EQ(transparency, nullptr);
  }
  if (transparency != nullptr && (form.colorType == 0 || form.colorType == 2)) {
    // A key takes two bytes per channel at every bit depth: 2 for grey, 6 for RGB, even when the
    // samples have 8 bits.
    EXPECT_EQ(transparency->data.size(), form.colorType == 0 ? 2u : 6u);
  }
}

// A fixture of width x height pixels whose samples come from sample(x, y, channel).
template <class SampleFn>
LibpngFixture Picture(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType, SampleFn sample,
                      int interlace = 0) {
  // Samples are appended row by row, pixel by pixel, with the channels of a pixel side by side.
  // Each value is narrowed to 16 bits, whatever integer type the sample function returns.
  LibpngFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.bitDepth = bitDepth;
  fixture.colorType = colorType;
  fixture.interlace = interlace;
  const int channels = ChannelsOf(colorType);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) fixture.samples.push_back(static_cast<std::uint16_t>(sample(x, y, c)));
    }
  }
  return fixture;
}

// 17 x 17 = 289 pixels, each colour its own: more than a palette holds.
constexpr std::uint32_t kSide = 17;
// Numbers the pixels 0 to 288 row by row. It is unique only for x below kSide.
std::uint32_t Distinct(std::uint32_t x, std::uint32_t y) { return y * kSide + x; }
// 8-bit samples of a colour per pixel, neither grey nor opaque.
std::uint32_t DistinctSample(std::uint32_t x, std::uint32_t y, int channel) {
  // Splits the pixel number over red and green, since one 8-bit channel cannot hold 289 values.
  // Pixel 0 gets red 0 and green 5, pixel 256 gets red 0 and green 105. The fixed blue 33 and
  // alpha 200 rule out grey and opaque forms.
  const std::uint32_t d = Distinct(x, y);
  switch (channel) {
    case 0: return d % 256;
    case 1: return d / 256 * 100 + 5;
    case 2: return 33;
    default: return 200;
  }
}

// Each picture is built so that the reductions named in its row, and no others, lead to the
// smaller form.
TEST(Reductions, EachReductionGivesTheSmallerFormAndKeepsEveryPixel) {
  struct Case {
    const char* name;
    LibpngFixture fixture;
    bool exact;
    Form want;
    std::uint8_t applied;
  };
  // A sample v x 257 has v in both bytes, as 33 x 257 = 0x2121, so 8 bits hold it without loss.
  // The pictures of 17 x 17 pixels with 289 different colours exclude a palette, which leaves the
  // grey, alpha or depth reduction to show itself. Grey RGBA reaches 289 through 17 levels times
  // 17 alphas.
  const Case kCases[] = {
      {"16-bit samples all v x 257, exact",
       Picture(kSide, kSide, 16, 6, [](auto x, auto y, int c) { return DistinctSample(x, y, c) * 257; }), true,
       {6, 8}, rdSixteenToEight},
      {"16-bit grey v x 257, exact, interlaced",
       Picture(9, 5, 16, 0, [](auto x, auto y, int) { return (x * 31 + y * 7) % 256 * 257; }, 1), true, {0, 8},
       rdSixteenToEight},
      {"grey RGBA", Picture(kSide, kSide, 8, 6, [](auto x, auto y, int c) { return c < 3 ? x * 15 : y * 15; }),
       false, {4, 8}, rdColorToGray},
      {"opaque RGBA of 289 colours",
       Picture(kSide, kSide, 8, 6, [](auto x, auto y, int c) { return c == 3 ? 255 : DistinctSample(x, y, c); }),
       false, {2, 8}, rdAlphaDropped},
      {"opaque 16-bit grey+alpha v x 257, exact",
       Picture(kSide, kSide, 16, 4, [](auto x, auto y, int c) { return c == 1 ? 65535 : Distinct(x, y) % 256 * 257; }),
       true, {0, 8}, rdSixteenToEight | rdAlphaDropped},
      {"RGBA of 200 colours, half of them half transparent",
       Picture(40, 40, 8, 6,
               [](auto x, auto y, int c) {
                 // The 1600 pixels run through k = 0 to 199 eight times. Below 100 the alpha is
                 // 128, so a tRNS key cannot replace the channel, and 200 entries need 8-bit
                 // indices.
                 const std::uint32_t k = (x + 40 * y) % 200;
                 return c == 3 ? (k < 100 ? 128 : 255) : k + c;
               }),
       false, {3, 8}, rdToPalette},
      {"RGBA of 3 colours, exact: 2-bit indices",
       Picture(7, 3, 8, 6, [](auto x, auto, int c) { return c == 3 ? 255 * (x % 3 != 0) : 40 * (x % 3) + c; }), true,
       {3, 2}, rdToPalette | rdPaletteDepth},
      {"RGBA of 3 colours: 4-bit indices, as 2-bit cells are written without exact samples",
       Picture(7, 3, 8, 6, [](auto x, auto, int c) { return c == 3 ? 255 * (x % 3 != 0) : 40 * (x % 3) + c; }), false,
       {3, 4}, rdToPalette | rdPaletteDepth},
      {"RGB of 2 colours, interlaced: 1-bit indices",
       Picture(13, 9, 8, 2, [](auto x, auto y, int c) { return (x + y) % 2 == 0 ? 200 : c * 9; }, 1), false, {3, 1},
       rdToPalette | rdPaletteDepth},
      {"RGBA of 320 colours whose transparent pixels share one no opaque pixel has: a tRNS key",
       Picture(20, 20, 8, 6,
               [](auto x, auto y, int c) {
                 // Four pixels of every row are clear, 80 of the 400, which leaves 320 opaque
                 // colours, too many for a palette.
                 const bool clear = (x + y) % 5 == 0;
                 const std::uint32_t d = y * 20 + x;
                 if (c == 3) return clear ? 0u : 255u;
                 // The clear pixels are all 7,7,7. Opaque ones have blue 33, so no visible pixel
                 // matches the key and turns transparent.
                 if (clear) return 7u;
                 return c == 0 ? d % 256 : c == 1 ? d / 256 * 100 + 5 : 33;
               }),
       false, {2, 8}, rdAlphaDropped},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes input = EncodeWithLibpng(c.fixture);
    const Outcome outcome = ReadReduceWrite(input, c.exact);
    // The whole mask is compared, so an extra reduction fails the test as much as a missing one.
    EXPECT_EQ(outcome.result.Applied, c.applied);
    EXPECT_EQ(FormOf(outcome.reduced), c.want);
    // The result must report the form that really stands in the written header.
    EXPECT_EQ((Form{outcome.result.ColorTypeAfter, outcome.result.BitDepthAfter}), c.want);
    // Fewer bytes to deflate; what deflate makes of them is for the caller's trials to weigh.
    EXPECT_LT(InflatedImageData(outcome.reduced).size(), InflatedImageData(outcome.unreduced).size());
    // The reference is the input file, not the unreduced output, so the reading and writing around
    // the reduction are covered as well.
    ExpectSamePixels(input, outcome.reduced);
    ExpectChunksFitForm(outcome.reduced);
  }
}

// Each picture is one step away from a form that could be reduced. The reduction has to notice
// that single obstacle and leave the whole image as it is.
TEST(Reductions, RefusedWhereOnePixelWouldChange) {
  struct Case {
    const char* name;
    LibpngFixture fixture;
    bool exact;
  };
  // The row of 257 colours is one more than a palette holds: red counts 0 to 255, and pixel 256
  // starts again at red 0 with green and blue 1. Its alpha of 100 is neither clear nor opaque, so
  // a key cannot stand in for the channel.
  const Case kCases[] = {
      // One sample whose low byte is not its high byte.
      {"16-bit RGBA with one low byte off",
       Picture(kSide, kSide, 16, 6,
               [](auto x, auto y, int c) {
                 // At pixel 3,11 the green sample is 5 x 257 = 0x0505, and flipping its lowest bit
                 // gives 0x0504. Dropping the low byte would then lose that bit, so all samples
                 // stay at 16 bits.
                 const std::uint32_t v = DistinctSample(x, y, c) * 257;
                 return x == 3 && y == 11 && c == 1 ? v ^ 1 : v;
               }),
       true},
      // Without exact samples the low bytes are written as 0, so v x 257 is not what would be written.
      {"16-bit RGBA read without exact samples",
       Picture(kSide, kSide, 16, 6, [](auto x, auto y, int c) { return DistinctSample(x, y, c) * 257; }), false},
      {"257 colours with partial alpha",
       Picture(257, 1, 8, 6, [](auto x, auto, int c) { return c == 3 ? 100 : (c == 0 ? x % 256 : x / 256); }), false},
      {"grey with one pixel of colour, 289 colours with partial alpha",
       Picture(kSide, kSide, 8, 6,
               [](auto x, auto y, int c) {
                 // Alpha is 50 for the first 256 pixels and 150 for the other 33, which keeps grey
                 // levels that repeat apart as colours.
                 if (c == 3) return Distinct(x, y) / 256 * 100 + 50;
                 // The last pixel has number 288, so red and green are 288 % 256 = 32 while blue
                 // is 3. This one pixel is enough to keep the image from going to grey.
                 return x == 16 && y == 16 && c == 2 ? 3u : Distinct(x, y) % 256;
               }),
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes input = EncodeWithLibpng(c.fixture);
    const Outcome outcome = ReadReduceWrite(input, c.exact);
    EXPECT_EQ(outcome.result.Applied, 0);
    // A refusal must leave no trace: the second write gives the same bytes as the first.
    EXPECT_EQ(outcome.reduced, outcome.unreduced);
  }
}

// These files contradict themselves, so their pixels have no single clear meaning that a smaller
// form could keep. The expected answer is to change nothing rather than to choose a reading.
TEST(Reductions, RefusedWhereTheTransparencyChunkDoesNotFitTheImage) {
  // Opaque grey content, which would otherwise go to grey or to a palette of 2 entries.
  const Bytes rgbRows = {0, 10, 10, 10, 10, 10, 10, 90, 90, 90, 10, 10, 10};
  // A filter byte, then the indices 0, 1, 0, 1. Index 1 exists in the palette of two entries but
  // not in the palette of one.
  const Bytes paletteRows = {0, 0, 1, 0, 1};
  struct Case {
    const char* name;
    Bytes file;
  };
  // An RGB key needs 6 bytes, so 4 are too few. In the key beyond 8 bits, red is 0x010A = 266,
  // which no 8-bit sample can equal, although its low byte 10 does occur in the pixels.
  const Case kCases[] = {
      {"RGB key of 4 bytes",
       PngBuilder().Signature().Ihdr(4, 1, 8, 2).Chunk("tRNS", {0, 1, 0, 2}).Idat(Zlib(rgbRows)).Iend().Bytes()},
      {"RGB key beyond 8 bits",
       PngBuilder().Signature().Ihdr(4, 1, 8, 2).Chunk("tRNS", {1, 10, 0, 10, 0, 10}).Idat(Zlib(rgbRows)).Iend().Bytes()},
      {"palette of 2 entries with 3 alphas",
       PngBuilder()
           .Signature()
           .Ihdr(4, 1, 8, 3)
           .Chunk("PLTE", {10, 10, 10, 90, 90, 90})
           .Chunk("tRNS", {255, 255, 0})
           .Idat(Zlib(paletteRows))
           .Iend()
           .Bytes()},
      {"palette index beyond the palette",
       PngBuilder()
           .Signature()
           .Ihdr(4, 1, 8, 3)
           .Chunk("PLTE", {10, 10, 10})
           .Idat(Zlib(paletteRows))
           .Iend()
           .Bytes()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Exact samples are on, so the gamma tables cannot be the reason for a refusal; only the
    // chunks are.
    const Outcome outcome = ReadReduceWrite(c.file, true);
    EXPECT_EQ(outcome.result.Applied, 0);
    EXPECT_EQ(outcome.reduced, outcome.unreduced);
  }
}

// Runs one file through both modes. The picture is opaque with only the greys 0 and 60, so several
// reductions fit it, and the gamma alone decides whether they are made.
TEST(Reductions, GammaTablesThatAreNotTheIdentityRefuseAndExactSamplesAllow) {
  LibpngFixture fixture =
      Picture(4, 4, 8, 6, [](auto x, auto, int c) { return c == 3 ? 255u : 60u * (x % 2); });
  fixture.gammaTimes100000 = 100000;  // 1.0: far from the 2.2 display, so the tables are not the identity
  const Bytes input = EncodeWithLibpng(fixture);
  // Without exact samples the gamma tables change what is written, so no reduction may be made.
  EXPECT_EQ(ReadReduceWrite(input, false).result.Applied, 0);
  const Outcome exact = ReadReduceWrite(input, true);
  EXPECT_NE(exact.result.Applied, 0);
  ExpectSamePixels(input, exact.reduced);
}

// Checks that the mask limits the search: the same picture ends in a different form for each set
// of allowed reductions.
TEST(Reductions, OnlyTheAllowedReductionsAreMade) {
  // Opaque grey RGBA of few levels: grey, palette and alpha reductions all reach it.
  const Bytes input = EncodeWithLibpng(
      Picture(kSide, kSide, 8, 6, [](auto x, auto, int c) { return c == 3 ? 255u : x * 15; }));
  struct Case {
    const char* name;
    std::uint8_t allowed;
    Form want;
  };
  // The picture has 17 grey levels, 0 to 240 in steps of 15. That is one more than 4-bit indices
  // can name, so the palette stays at depth 8 even where a lower depth is allowed. Grey without
  // alpha also takes one byte per pixel but needs no PLTE, and it is the form wanted when
  // everything is allowed.
  const Case kCases[] = {
      {"all", kAllReductions, {0, 8}},
      {"alpha only", rdAlphaDropped, {2, 8}},
      {"grey only", rdColorToGray, {4, 8}},
      {"palette only", rdToPalette, {3, 8}},
      {"palette at any depth", rdToPalette | rdPaletteDepth, {3, 8}},
      {"none", 0, {6, 8}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = ReadReduceWrite(input, false, c.allowed);
    EXPECT_EQ(FormOf(outcome.reduced), c.want);
    // No bit outside the mask may be set; for the case that allows nothing, this means Applied is
    // 0.
    EXPECT_EQ(outcome.result.Applied & ~c.allowed, 0);
    ExpectSamePixels(input, outcome.reduced);
  }
}

// The image is a palette image before and after, so only the palette, its alphas and the index
// depth can shrink.
TEST(Reductions, PaletteOfFewUsedEntriesShrinksAndDropsTrailingOpaqueAlphas) {
  // 256 entries, 5 of them used (index 0 half transparent); tRNS names all 256.
  Bytes palette, alphas(256, 255);
  // Red is the entry's own number, so all 256 entries differ and none can be merged; they can only
  // be dropped as unused.
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {static_cast<std::uint8_t>(i), 0, 9});
  alphas[0] = 128;
  Bytes rows;
  for (int y = 0; y < 2; ++y) {
    rows.push_back(0);
    // The indices are 0, 40, 80, 120 and 160, spread out so that they must be renumbered before
    // they fit a lower depth.
    for (int x = 0; x < 5; ++x) rows.push_back(static_cast<std::uint8_t>(x * 40));
  }
  const Bytes input = PngBuilder()
                          .Signature()
                          .Ihdr(5, 2, 8, 3)
                          .Chunk("PLTE", palette)
                          .Chunk("tRNS", alphas)
                          .Idat(Zlib(rows))
                          .Iend()
                          .Bytes();
  const Outcome outcome = ReadReduceWrite(input, true);
  EXPECT_EQ(outcome.result.Applied, rdPaletteDepth);
  // Five entries need three bits, and the next depth PNG offers is 4.
  EXPECT_EQ(FormOf(outcome.reduced), (Form{3, 4}));
  const std::vector<ParsedChunk> chunks = ParseChunks(outcome.reduced);
  ASSERT_NE(FindChunk(chunks, "PLTE"), nullptr);
  EXPECT_EQ(FindChunk(chunks, "PLTE")->data.size(), 5u * 3);
  ASSERT_NE(FindChunk(chunks, "tRNS"), nullptr);
  // The half transparent entry must come first. The four opaque ones after it need no alpha byte,
  // so one byte replaces 256.
  EXPECT_EQ(FindChunk(chunks, "tRNS")->data, Bytes{128});
  EXPECT_EQ(ChunkTypes(outcome.reduced), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
  ExpectSamePixels(input, outcome.reduced);
}

// Dropping to grey takes one channel out of three, and the chunks that describe channels must
// follow. PLTE is only a suggestion in an RGB image and is forbidden in a grey one, so it goes,
// and its histogram goes with it.
TEST(Reductions, ChunksOfTheColourTypeAreRewrittenForTheNewForm) {
  // Two grey pixels, written as RGB with sBIT, bKGD and a suggested palette with its histogram.
  const Bytes rows = {0, 10, 10, 10, 200, 200, 200};
  struct Case {
    const char* name;
    Bytes background;
    std::vector<std::string> wantTypes;
    Bytes wantBackground;
  };
  // The grey background has 77 in all three channels, so a single 16-bit value, 0, 77, says the
  // same. With green at 78 there is no such value.
  const Case kCases[] = {
      {"grey background", {0, 77, 0, 77, 0, 77}, {"IHDR", "sBIT", "bKGD", "IDAT", "IEND"}, {0, 77}},
      // Grey cannot name a coloured background: it goes.
      {"coloured background", {0, 77, 0, 78, 0, 77}, {"IHDR", "sBIT", "IDAT", "IEND"}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes input = PngBuilder()
                            .Signature()
                            .Ihdr(2, 1, 8, 2)
                            .Chunk("sBIT", {5, 6, 5})
                            .Chunk("PLTE", {1, 2, 3})
                            .Chunk("bKGD", c.background)
                            .Chunk("hIST", {0, 1})
                            .Idat(Zlib(rows))
                            .Iend()
                            .Bytes();
    const Outcome outcome = ReadReduceWrite(input, true);
    // With two colours a palette would also be possible, but 1-bit indices save only one byte of
    // row data here, less than a PLTE chunk takes.
    EXPECT_EQ(outcome.result.Applied, rdColorToGray);
    EXPECT_EQ(FormOf(outcome.reduced), (Form{0, 8}));
    EXPECT_EQ(ChunkTypes(outcome.reduced), c.wantTypes);
    const std::vector<ParsedChunk> chunks = ParseChunks(outcome.reduced);
    ASSERT_NE(FindChunk(chunks, "sBIT"), nullptr);
    // The three channels claimed 5, 6 and 5 significant bits; the single grey figure wanted is the
    // largest, 6, so no channel's precision is understated.
    EXPECT_EQ(FindChunk(chunks, "sBIT")->data, Bytes{6});
    // An empty wantBackground means that the chunk must be gone, which the list of types above has
    // already checked.
    if (!c.wantBackground.empty()) {
      ASSERT_NE(FindChunk(chunks, "bKGD"), nullptr);
      EXPECT_EQ(FindChunk(chunks, "bKGD")->data, c.wantBackground);
    }
    ExpectSamePixels(input, outcome.reduced);
  }
}

// An RGB background is a colour of six bytes, but in a palette image it is a one-byte index, so it
// must be looked up in the new palette.
TEST(Reductions, BackgroundOfATruecolourImageBecomesAPaletteIndex) {
  // Three colours, ten times over; the background is the second of them.
  Bytes rows = {0};
  // Thirty pixels, and the background 4,5,6 is one of their colours, so the palette already has an
  // entry for it.
  for (int i = 0; i < 10; ++i) rows.insert(rows.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
  const Bytes input = PngBuilder()
                          .Signature()
                          .Ihdr(30, 1, 8, 2)
                          .Chunk("bKGD", {0, 4, 0, 5, 0, 6})
                          .Idat(Zlib(rows))
                          .Iend()
                          .Bytes();
  const Outcome outcome = ReadReduceWrite(input, true);
  // Three entries fit in 2-bit indices, which can name four.
  EXPECT_EQ(FormOf(outcome.reduced), (Form{3, 2}));
  const std::vector<ParsedChunk> chunks = ParseChunks(outcome.reduced);
  ASSERT_NE(FindChunk(chunks, "PLTE"), nullptr);
  ASSERT_NE(FindChunk(chunks, "bKGD"), nullptr);
  const Bytes& palette = FindChunk(chunks, "PLTE")->data;
  // The test does not prescribe the order of the entries. It follows the written index to its
  // colour, so another order still passes.
  const std::uint8_t index = FindChunk(chunks, "bKGD")->data.at(0);
  // Stops before the lookup below if the index lies outside the palette, as the iterators would
  // then run past its end.
  ASSERT_LT(std::size_t{index} * 3 + 2, palette.size());
  EXPECT_EQ(Bytes(palette.begin() + index * 3, palette.begin() + index * 3 + 3), (Bytes{4, 5, 6}));
  EXPECT_EQ(ChunkTypes(outcome.reduced), (std::vector<std::string>{"IHDR", "PLTE", "bKGD", "IDAT", "IEND"}));
  ExpectSamePixels(input, outcome.reduced);
}

// 20 x 20 pixels, alpha 0 or the maximum: every fifth diagonal fully transparent and black (as the
// blackening pass leaves it), the rest opaque, each of its own colour (blue 33 keeps any from black).
bool IsClear(std::uint32_t x, std::uint32_t y) { return (x + y) % 5 == 0; }
// Gives 8-bit or 16-bit samples according to maxSample, which is also the opaque alpha. Alpha is
// decided first, so the clear pixels are black in every colour channel and the rest are fully
// opaque.
std::uint32_t BinaryAlphaSample(std::uint32_t x, std::uint32_t y, int channel, std::uint32_t maxSample) {
  if (channel == 3) return IsClear(x, y) ? 0 : maxSample;
  if (IsClear(x, y)) return 0;
  const std::uint32_t d = y * 20 + x;
  const std::uint32_t v = channel == 0 ? d % 256 : channel == 1 ? d / 256 * 100 + 5 : 33;
  // In 16 bits, blue 33 becomes 33 x 257 + 1 = 0x2122, whose two bytes differ, so the depth cannot
  // go to 8.
  return maxSample == 255 ? v : v * 257 + 1;  // 16-bit: low bytes that keep the samples at 16 bits
}

// Where alpha is 0 or the maximum over black, black becomes the tRNS key unless a palette is
// smaller; an opaque black pixel or one alpha between refuses the key. Every pixel, transparent
// ones included, decodes by libpng to the 16-bit RGBA it had.
TEST(Reductions, BinaryAlphaOverBlackBecomesABlackKeyWhereNoVisiblePixelIsBlack) {
  // One expected outcome: the reductions, the form and the exact tRNS payload.
  struct Case {
    const char* name;
    LibpngFixture fixture;
    bool exact;
    Form want;
    std::uint8_t applied;
    Bytes transparency;  // the tRNS payload written; empty: none
  };
  // Builds the RGBA picture and passes every sample through change, which gets the position, the
  // channel and the regular value. A case can so spoil a single sample and leave the others alone.
  auto rgba = [](std::uint32_t maxSample, auto change) {
    return Picture(20, 20, maxSample == 255 ? 8 : 16, 6, [=](auto x, auto y, int c) {
      return change(x, y, c, BinaryAlphaSample(x, y, c, maxSample));
    });
  };
  // The change that changes nothing, for the cases where the key is expected.
  auto asIs = [](auto, auto, int, std::uint32_t v) { return v; };
  // The same pattern of clear pixels with one grey channel, where channel 1 is the alpha.
  auto greyAlpha = [](int bitDepth, auto change) {
    return Picture(20, 20, bitDepth, 4, [=](auto x, auto y, int c) {
      const std::uint32_t maxSample = bitDepth == 8 ? 255 : 65535;
      // Both formulas start at 1, so no opaque pixel is black unless a case makes it so. In 8 bits
      // the levels repeat after 200; in 16 bits each pixel has its own, up to 1 + 399 x 150 =
      // 59851, still within the range.
      const std::uint32_t level = bitDepth == 8 ? 1 + (y * 20 + x) % 200 : 1 + (y * 20 + x) * 150;
      const std::uint32_t v = c == 1 ? (IsClear(x, y) ? 0 : maxSample) : (IsClear(x, y) ? 0 : level);
      return change(x, y, c, v);
    });
  };
  // Zero bytes, two for each channel, and the same length at 8 and 16 bits.
  const Bytes rgbKey(6, 0), greyKey(2, 0);
  // The spoiled pixel is 1,0, which is not on a clear diagonal. If it is opaque black, a black key
  // would make it vanish; if its alpha is 254 or 65534, a key cannot express it, since a key knows
  // only clear and opaque. In the small picture, three colours and clear black make four entries,
  // so 2-bit indices suffice, and its tRNS is the one byte 0 of the clear entry placed first.
  const Case kCases[] = {
      {"RGBA of 320 colours: RGB, key 0,0,0", rgba(255, asIs), false, {2, 8}, rdAlphaDropped, rgbKey},
      {"16-bit RGBA of 320 colours, exact: 16-bit RGB, key 0,0,0 in 16 bits", rgba(65535, asIs), true, {2, 16},
       rdAlphaDropped, rgbKey},
      {"grey+alpha of 200 levels: grey, key 0 (a palette costs its PLTE on the same rows)", greyAlpha(8, asIs),
       false, {0, 8}, rdAlphaDropped, greyKey},
      {"16-bit grey+alpha, exact: 16-bit grey, key 0", greyAlpha(16, asIs), true, {0, 16}, rdAlphaDropped, greyKey},
      {"RGBA of 3 colours and transparent black, exact: a palette is smaller than the key",
       Picture(7, 3, 8, 6,
               [](auto x, auto, int c) { return x % 4 == 0 ? 0u : c == 3 ? 255u : 60 * (x % 4) + c; }),
       true, {3, 2}, rdToPalette | rdPaletteDepth, Bytes{0}},
      {"grey+alpha of 200 levels with one opaque black pixel: refused (a palette costs more than alpha here)",
       greyAlpha(8, [](auto x, auto y, int c, std::uint32_t v) { return x == 1 && y == 0 && c == 0 ? 0u : v; }),
       false, {4, 8}, 0, {}},
      {"RGBA of 320 colours with one opaque black pixel: refused",
       rgba(255, [](auto x, auto y, int c, std::uint32_t v) { return x == 1 && y == 0 && c < 3 ? 0u : v; }), false,
       {6, 8}, 0, {}},
      {"RGBA of 320 colours with one alpha of 254: refused",
       rgba(255, [](auto x, auto y, int c, std::uint32_t v) { return x == 1 && y == 0 && c == 3 ? 254u : v; }), false,
       {6, 8}, 0, {}},
      {"16-bit RGBA, exact, with one alpha of 65534: refused",
       rgba(65535, [](auto x, auto y, int c, std::uint32_t v) { return x == 1 && y == 0 && c == 3 ? 65534u : v; }),
       true, {6, 16}, 0, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes input = EncodeWithLibpng(c.fixture);
    const Outcome outcome = ReadReduceWrite(input, c.exact);
    EXPECT_EQ(outcome.result.Applied, c.applied);
    EXPECT_EQ(FormOf(outcome.reduced), c.want);
    const std::vector<ParsedChunk> chunks = ParseChunks(outcome.reduced);
    const ParsedChunk* transparency = FindChunk(chunks, "tRNS");
    // A missing tRNS compares as an empty payload, so a chunk written where none is wanted fails
    // here as well.
    EXPECT_EQ(transparency != nullptr ? transparency->data : Bytes{}, c.transparency);
    if (c.applied == 0) {
      EXPECT_EQ(outcome.reduced, outcome.unreduced);
    }
    ExpectSamePixels(input, outcome.reduced);
    ExpectChunksFitForm(outcome.reduced);
    // The comparison above ties the output to the input; this loop checks the decoded output by
    // itself, so every pixel that the key makes clear must also be black.
    const Rgba16Image decoded = DecodeRgba16WithLibpng(outcome.reduced);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    for (std::uint32_t y = 0; y < decoded.height; ++y) {
      for (std::uint32_t x = 0; x < decoded.width; ++x) {
        const std::uint16_t* p = decoded.Pixel(x, y);
        if (p[3] == 0) {
          EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << "transparent pixel " << x << "," << y;
        }
      }
    }
  }
}

// A palette image rewritten as a palette: its fully transparent black entries become one, unused
// entries go, entries that are not opaque come first so tRNS ends at the last of them. An entry a
// visible pixel shows is never merged with a transparent one, nor are transparent entries whose
// colours differ (libpng decodes each to its colour).
TEST(Reductions, PaletteKeepsOneTransparentBlackEntryAndOnlyUsedEntries) {
  // A palette entry with its alpha, kept together here and split into PLTE and tRNS when the file
  // is built.
  struct Entry {
    std::uint8_t r, g, b, a;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    Bytes indices;  // 4 x 2 pixels
    std::size_t wantEntries;
    Bytes wantAlphas;          // the tRNS payload, sorted
    int wantClearBlackEntries;  // entries 0,0,0 with alpha 0
    Form want;
  };
  // In the first case, indices 1 and 2 both show clear black and become one entry; with the red
  // and green entries that makes three, and the unused entries 4 and 5 go. In the last case 9,9,9
  // and 0,0,0 are both clear but differ in colour, so four entries remain. Three or four entries
  // fit in 2-bit indices, where the five or six of the input do not.
  const Case kCases[] = {
      {"two transparent black entries used, one unused, an opaque one unused",
       {{200, 0, 0, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 200, 0, 255}, {0, 0, 200, 255}, {0, 0, 0, 0}},
       {0, 1, 2, 3, 3, 2, 1, 0}, 3, {0}, 1, {3, 2}},
      {"an opaque black entry stays beside the transparent black one",
       {{0, 0, 0, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}, {200, 0, 0, 255}, {9, 9, 9, 255}},
       {0, 1, 2, 3, 3, 2, 1, 0}, 3, {0}, 1, {3, 2}},
      {"a half transparent black entry stays beside the transparent black one",
       {{200, 0, 0, 255}, {0, 0, 0, 0}, {0, 0, 0, 128}, {0, 0, 0, 0}, {1, 2, 3, 255}},
       {0, 1, 2, 3, 0, 1, 2, 3}, 3, {0, 128}, 1, {3, 2}},
      {"transparent entries of two colours stay two",
       {{9, 9, 9, 0}, {0, 0, 0, 0}, {200, 0, 0, 255}, {0, 200, 0, 255}, {0, 0, 200, 255}},
       {0, 1, 2, 3, 3, 2, 1, 0}, 4, {0, 0}, 1, {3, 2}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes palette, alphas;
    for (const Entry& e : c.entries) {
      palette.insert(palette.end(), {e.r, e.g, e.b});
      alphas.push_back(e.a);
    }
    Bytes rows;
    for (int y = 0; y < 2; ++y) {
      rows.push_back(0);  // filter None
      // The indices of both rows stand in one list, so row y begins at 4 * y.
      for (int x = 0; x < 4; ++x) rows.push_back(c.indices[static_cast<std::size_t>(4 * y + x)]);
    }
    const Bytes input =
        PngBuilder().Signature().Ihdr(4, 2, 8, 3).Chunk("PLTE", palette).Chunk("tRNS", alphas).Idat(Zlib(rows)).Iend().Bytes();
    const Outcome outcome = ReadReduceWrite(input, true);
    // The colour type was a palette already, so only the depth bit is expected, although entries
    // were merged and dropped as well.
    EXPECT_EQ(outcome.result.Applied, rdPaletteDepth);
    EXPECT_EQ(FormOf(outcome.reduced), c.want);
    const std::vector<ParsedChunk> chunks = ParseChunks(outcome.reduced);
    const ParsedChunk* paletteChunk = FindChunk(chunks, "PLTE");
    const ParsedChunk* transparency = FindChunk(chunks, "tRNS");
    ASSERT_NE(paletteChunk, nullptr);
    ASSERT_NE(transparency, nullptr);
    EXPECT_EQ(paletteChunk->data.size(), 3 * c.wantEntries);
    Bytes written = transparency->data;
    // Sorted because the order among the entries that are not opaque is left open; only the set of
    // alphas is checked.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, c.wantAlphas);
    int clearBlack = 0;
    // Going through tRNS is enough, because an entry beyond its end is opaque. Position i in tRNS
    // belongs to the three palette bytes at 3 * i.
    for (std::size_t i = 0; i < transparency->data.size(); ++i) {
      const std::uint8_t* rgb = paletteChunk->data.data() + 3 * i;
      if (transparency->data[i] == 0 && rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0) ++clearBlack;
    }
    EXPECT_EQ(clearBlack, c.wantClearBlackEntries);
    ExpectSamePixels(input, outcome.reduced);
  }
}

// Palette orders. Colours: H half transparent grey, T transparent black, W white, R red, B dark
// blue, G green.
struct Rgba8 {
  std::uint8_t r, g, b, a;
};
constexpr Rgba8 kHalf{50, 50, 50, 128}, kClear{0, 0, 0, 0}, kWhite{255, 255, 255, 255}, kRed{200, 0, 0, 255},
    kBlue{0, 0, 100, 255}, kGreen{0, 150, 0, 255};

// RGBA 8 of width x (pixels / width) blocks, each block wide x high pixels of one colour: the
// counts of colours and of colours side by side grow alike, so the orders stay those of the pattern.
LibpngFixture RgbaBlocks(std::uint32_t width, const std::vector<Rgba8>& pixels, std::uint32_t wide,
                         std::uint32_t high) {
  const std::uint32_t height = static_cast<std::uint32_t>(pixels.size()) / width;
  return Picture(width * wide, height * high, 8, 6, [&](auto x, auto y, int c) {
    const Rgba8& p = pixels[y / high * width + x / wide];
    return std::array<std::uint32_t, 4>{p.r, p.g, p.b, p.a}[c];
  });
}

Bytes PaletteBytes(const std::vector<Rgba8>& entries) {
  Bytes bytes;
  for (const Rgba8& e : entries) bytes.insert(bytes.end(), {e.r, e.g, e.b});
  return bytes;
}

Bytes AlphaBytes(const std::vector<Rgba8>& entries) {
  Bytes bytes;
  for (const Rgba8& e : entries) {
    if (e.a != 255) bytes.push_back(e.a);
  }
  return bytes;
}

TEST(Reductions, EachPaletteOrderGivesTheEntriesWorkedOutByHand) {
  // One row, H W W W R B B R B T (8 pixels high, so that a palette needs fewer raw bytes): seen
  // first H W R B T; W and B 3 pixels each, R 2, H and T 1; side by side H-W 1, W-R 1, R-B 3, B-T 1.
  const std::vector<Rgba8> row = {kHalf, kWhite, kWhite, kWhite, kRed, kBlue, kBlue, kRed, kBlue, kClear};
  // Two rows, R W B over G G B (blocks of 2 x 2): seen first R W B G; B and G 2 each, R and W 1;
  // side by side R-W, W-B, G-B, and above and below R-G, W-G, once each.
  const std::vector<Rgba8> square = {kRed, kWhite, kBlue, kGreen, kGreen, kBlue};
  struct Case {
    const char* name;
    std::uint32_t width;
    std::vector<Rgba8> pixels;
    TPaletteOrder order;
    std::vector<Rgba8> want;  // the palette, entry by entry
  };
  const Case kCases[] = {
      // Not opaque first, each group as seen.
      {"row, first seen", 10, row, TPaletteOrder::FirstSeen, {kHalf, kClear, kWhite, kRed, kBlue}},
      // Alpha 0 before 128; luminance B 11,400, R 59,800, W 255,000.
      {"row, luminance", 10, row, TPaletteOrder::Luminance, {kClear, kHalf, kBlue, kRed, kWhite}},
      // H and T tie at 1, W and B at 3: the first seen first.
      {"row, frequency", 10, row, TPaletteOrder::Frequency, {kHalf, kClear, kWhite, kBlue, kRed}},
      // H, then T (the only one left of its group); beside T: B (H-W counts less, being further back);
      // beside B: R 3 times; then W.
      {"row, neighbours", 10, row, TPaletteOrder::Neighbours, {kHalf, kClear, kBlue, kRed, kWhite}},
      {"square, first seen", 3, square, TPaletteOrder::FirstSeen, {kRed, kWhite, kBlue, kGreen}},
      // Luminance B 11,400, R 59,800, G 88,050, W 255,000.
      {"square, luminance", 3, square, TPaletteOrder::Luminance, {kBlue, kRed, kGreen, kWhite}},
      {"square, frequency", 3, square, TPaletteOrder::Frequency, {kBlue, kGreen, kRed, kWhite}},
      // R (nothing to go on: the first seen); beside R: W and G once each, W seen first; beside W:
      // B and G once each, but G is beside R too; then B. Counting only left and right would give R W B G.
      {"square, neighbours: above and below count", 3, square, TPaletteOrder::Neighbours,
       {kRed, kWhite, kGreen, kBlue}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const bool isRow = c.width == 10;
    const Bytes input = EncodeWithLibpng(RgbaBlocks(c.width, c.pixels, isRow ? 1 : 2, isRow ? 8 : 2));
    const Outcome outcome = ReadReduceWrite(input, false, kAllReductions, false, c.order);
    EXPECT_EQ(outcome.result.Applied, rdToPalette | rdPaletteDepth);
    const OracleImage decoded = DecodeWithLibpng(outcome.reduced);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.colorType, 3);
    EXPECT_EQ(decoded.palette, PaletteBytes(c.want));
    // tRNS holds the entries that are not opaque, and only those: they come first.
    EXPECT_EQ(decoded.paletteAlpha, AlphaBytes(c.want));
    ExpectSamePixels(input, outcome.reduced);
    ExpectChunksFitForm(outcome.reduced);
  }
}

TEST(Reductions, PaletteInputKeepsItsIndicesUnlessAnOrderIsAskedFor) {
  // 4-bit indices into 4 entries, T transparent: no smaller palette form without exact samples.
  auto paletteFile = [](const std::vector<Rgba8>& entries, Bytes row) {
    row.insert(row.begin(), 0);  // filter None
    return PngBuilder()
        .Signature()
        .Ihdr(4, 1, 4, 3)
        .Chunk("PLTE", PaletteBytes(entries))
        .Chunk("tRNS", AlphaBytes(entries))
        .Idat(Zlib(row))
        .Iend()
        .Bytes();
  };
  // Pixels W B T R.
  const Bytes seenOrder = paletteFile({kClear, kWhite, kBlue, kRed}, {0x12, 0x03});
  const Bytes luminanceOrder = paletteFile({kClear, kBlue, kRed, kWhite}, {0x31, 0x02});
  // Pixels R B T W.
  const Bytes notSeenOrder = paletteFile({kClear, kWhite, kBlue, kRed}, {0x32, 0x01});
  constexpr std::uint8_t kOrdering = kAllReductions | rdPaletteOrder;
  struct Case {
    const char* name;
    const Bytes& input;
    std::uint8_t allowed;
    TPaletteOrder order;
    std::uint8_t wantApplied;
    std::vector<Rgba8> want;  // the palette, entry by entry
  };
  const Case kCases[] = {
      {"all reductions, first seen", notSeenOrder, kAllReductions, TPaletteOrder::FirstSeen, 0,
       {kClear, kWhite, kBlue, kRed}},
      {"all reductions, luminance", seenOrder, kAllReductions, TPaletteOrder::Luminance, 0,
       {kClear, kWhite, kBlue, kRed}},
      {"luminance without rdPaletteDepth", seenOrder, kOrdering & ~rdPaletteDepth, TPaletteOrder::Luminance, 0,
       {kClear, kWhite, kBlue, kRed}},
      {"first seen, already in that order", seenOrder, kOrdering, TPaletteOrder::FirstSeen, 0,
       {kClear, kWhite, kBlue, kRed}},
      {"first seen", notSeenOrder, kOrdering, TPaletteOrder::FirstSeen, rdPaletteOrder,
       {kClear, kRed, kBlue, kWhite}},
      {"luminance", seenOrder, kOrdering, TPaletteOrder::Luminance, rdPaletteOrder, {kClear, kBlue, kRed, kWhite}},
      {"luminance, already in that order", luminanceOrder, kOrdering, TPaletteOrder::Luminance, 0,
       {kClear, kBlue, kRed, kWhite}},
      // T, alone in its group; beside T: B and R once each, B seen first; beside B: W.
      {"neighbours", seenOrder, kOrdering, TPaletteOrder::Neighbours, rdPaletteOrder,
       {kClear, kBlue, kWhite, kRed}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = ReadReduceWrite(c.input, false, c.allowed, false, c.order);
    EXPECT_EQ(outcome.result.Applied, c.wantApplied);
    if (c.wantApplied == 0) {
      EXPECT_EQ(outcome.reduced, outcome.unreduced);
    }
    const OracleImage decoded = DecodeWithLibpng(outcome.reduced);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.palette, PaletteBytes(c.want));
    EXPECT_EQ(decoded.paletteAlpha, AlphaBytes(c.want));
    EXPECT_EQ(FormOf(outcome.reduced), (Form{3, 4}));
    ExpectSamePixels(c.input, outcome.reduced);
  }
}

// Every order keeps every pixel of every generated file, and a palette it makes lists its entries
// that are not opaque first (tRNS holds no opaque alpha).
TEST(Reductions, EveryPaletteOrderKeepsEveryPixelOfTheGeneratedCorpus) {
  int palettesMade = 0;
  for (const std::filesystem::path& path : GeneratedCorpusFiles()) {
    const Bytes input = ReadFile(path);
    for (TPaletteOrder order : {TPaletteOrder::FirstSeen, TPaletteOrder::Luminance, TPaletteOrder::Frequency,
                                TPaletteOrder::Neighbours}) {
      SCOPED_TRACE(path.filename().string() + " order " + std::to_string(static_cast<int>(order)));
      const Outcome outcome = ReadReduceWrite(input, true, kAllReductions | rdPaletteOrder, false, order);
      ExpectSamePixels(input, outcome.reduced);
      ExpectChunksFitForm(outcome.reduced);
      if (!outcome.result.Changed() || FormOf(outcome.reduced).colorType != 3) continue;
      ++palettesMade;
      const std::vector<ParsedChunk> chunks = ParseChunks(outcome.reduced);
      const ParsedChunk* transparency = FindChunk(chunks, "tRNS");
      if (transparency == nullptr) continue;
      EXPECT_EQ(std::count(transparency->data.begin(), transparency->data.end(), 255), 0);
    }
  }
  EXPECT_GT(palettesMade, 0);
}

// Over every generated file, with and without exact samples: the reduced file decodes to the
// pixels of the file written unreduced, and its chunks fit its form.
TEST(Reductions, GeneratedCorpusKeepsEveryPixel) {
  // Counts successful reductions over both modes, so a file reduced in each counts twice. The
  // check at the end keeps the test from passing when nothing was ever reduced.
  int reducedFiles = 0;
  for (const std::filesystem::path& path : GeneratedCorpusFiles()) {
    const Bytes input = ReadFile(path);
    for (bool exact : {true, false}) {
      SCOPED_TRACE(path.filename().string() + (exact ? " exact" : ""));
      const Outcome outcome = ReadReduceWrite(input, exact);
      // Only exact mode has to match the input itself. Without it, gamma tables and cleared low
      // bytes may already change the samples on a plain write, so the unreduced output is the
      // reference for both modes.
      if (exact) ExpectSamePixels(input, outcome.reduced);
      ExpectSamePixels(outcome.unreduced, outcome.reduced);
      ExpectChunksFitForm(outcome.reduced);
      // Changed must tell the truth in both directions: a reported change shows in the bytes, and
      // no report means the same bytes.
      if (outcome.result.Changed()) {
        ++reducedFiles;
        EXPECT_NE(outcome.reduced, outcome.unreduced);
      } else {
        EXPECT_EQ(outcome.reduced, outcome.unreduced);
      }
    }
  }
  // The corpus holds small images of every form; many of them have a smaller one.
  EXPECT_GT(reducedFiles, 0);
}

// The same promise for the PngSuite images. Both modes are compared with the unreduced output, so
// what is tested is the reduction and not the reader's own treatment of a file.
PNGSUITE_TEST(Reductions, PngSuiteKeepsEveryPixel) {
  for (const std::filesystem::path& path : PngSuiteFiles()) {
    const Bytes input = ReadFile(path);
    for (bool exact : {true, false}) {
      SCOPED_TRACE(path.filename().string() + (exact ? " exact" : ""));
      const Outcome outcome = ReadReduceWrite(input, exact);
      ExpectSamePixels(outcome.unreduced, outcome.reduced);
      ExpectChunksFitForm(outcome.reduced);
    }
  }
}

// Animations: one form for every frame.

// A sample of frame f (-1: a default image the animation leaves out) at x, y of that frame.
using FrameSampleFn = std::function<std::uint32_t(int f, std::uint32_t x, std::uint32_t y, int channel)>;

// A 20 x 14 canvas of three frames: the whole canvas, 9 x 6 at 3, 4 and 4 x 4 at 16, 10 (the
// last two made by blend), their samples from sample; with a default image left out when
// leavesDefaultOut.
TAnimationRecipe ThreeFrames(int bitDepth, int colorType, std::uint8_t blendOp, const FrameSampleFn& sample,
                             bool leavesDefaultOut = false) {
  TAnimationRecipe recipe;
  recipe.name = "three frames";
  recipe.width = 20;
  recipe.height = 14;
  recipe.bitDepth = static_cast<std::uint8_t>(bitDepth);
  recipe.colorType = static_cast<std::uint8_t>(colorType);
  const int channels = ChannelsOf(colorType);
  auto samples = [&](int f, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint16_t> out;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        for (int c = 0; c < channels; ++c) out.push_back(static_cast<std::uint16_t>(sample(f, x, y, c)));
      }
    }
    return out;
  };
  const std::uint32_t rects[3][4] = {{20, 14, 0, 0}, {9, 6, 3, 4}, {4, 4, 16, 10}};
  for (int f = 0; f < 3; ++f) {
    TRecipeFrame frame;
    frame.control.width = rects[f][0];
    frame.control.height = rects[f][1];
    frame.control.xOffset = rects[f][2];
    frame.control.yOffset = rects[f][3];
    frame.control.blendOp = f == 0 ? 0 : blendOp;
    frame.samples = samples(f, rects[f][0], rects[f][1]);
    recipe.frames.push_back(frame);
  }
  if (leavesDefaultOut) {
    recipe.defaultIsFirstFrame = false;
    recipe.hiddenDefault = samples(-1, recipe.width, recipe.height);
  }
  return recipe;
}

// The first frame's pixel index, for colours that differ from pixel to pixel.
std::uint32_t Index(std::uint32_t x, std::uint32_t y) { return y * 20 + x; }

// A colour per number: red and green from it, never grey.
std::uint32_t Numbered(std::uint32_t number, int channel, std::uint32_t alpha) {
  switch (channel) {
    case 0: return number % 256;
    case 1: return number / 256 * 50 + 7;
    case 2: return 1;
    default: return alpha;
  }
}

struct AnimationOutcome {
  TReductionResult result;
  Bytes input, reduced;
};

AnimationOutcome ReduceAnimation(const TAnimationRecipe& recipe, bool readsFrames = true,
                                 TPaletteOrder order = TPaletteOrder::FirstSeen) {
  AnimationOutcome outcome;
  outcome.input = MakeAnimation(recipe);
  Outcome reduced = ReadReduceWrite(outcome.input, /*exact=*/true, kAllReductions, readsFrames, order);
  outcome.result = reduced.result;
  outcome.reduced = std::move(reduced.reduced);
  return outcome;
}

// Every frame of both files, each decoded by libpng as a still image under the file's own IHDR,
// PLTE and tRNS, has the same controls and the same 16-bit RGBA at every pixel; so has the image
// of IDAT read as a still image (a default image left out included).
void ExpectSameFrames(const Bytes& want, const Bytes& got) {
  const TApngFile a = ReadApngFramesWithLibpng(want);
  const TApngFile b = ReadApngFramesWithLibpng(got);
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(a.defaultIsFirstFrame, b.defaultIsFirstFrame);
  ASSERT_EQ(a.frames.size(), b.frames.size());
  for (std::size_t f = 0; f < a.frames.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const TFrameControl& was = a.frames[f].control;
    const TFrameControl& is = b.frames[f].control;
    EXPECT_EQ(std::vector<std::uint32_t>({was.width, was.height, was.xOffset, was.yOffset, was.blendOp}),
              std::vector<std::uint32_t>({is.width, is.height, is.xOffset, is.yOffset, is.blendOp}));
    EXPECT_EQ(b.frames[f].libpngComplaint, "");
    ASSERT_TRUE(a.frames[f].rgba.ok && b.frames[f].rgba.ok) << a.frames[f].rgba.error << b.frames[f].rgba.error;
    const std::vector<std::uint16_t>& p = a.frames[f].rgba.samples;
    const std::vector<std::uint16_t>& q = b.frames[f].rgba.samples;
    ASSERT_EQ(p.size(), q.size());
    for (std::size_t i = 0; i < p.size(); i += 4) {
      ASSERT_TRUE(std::equal(p.begin() + i, p.begin() + i + 4, q.begin() + i))
          << "pixel " << i / 4 << ": " << p[i] << " " << p[i + 1] << " " << p[i + 2] << " " << p[i + 3] << " became "
          << q[i] << " " << q[i + 1] << " " << q[i + 2] << " " << q[i + 3];
    }
  }
  ExpectSamePixels(want, got);
}

std::size_t PaletteEntries(const Bytes& file) {
  const std::vector<ParsedChunk> chunks = ParseChunks(file);
  const ParsedChunk* palette = FindChunk(chunks, "PLTE");
  return palette == nullptr ? 0 : palette->data.size() / 3;
}

TEST(Reductions, AnimationTakesOneFormThatHoldsEveryFrame) {
  // 256 colours over the frames, the last two only in the last frame: one fewer than the refusal's.
  const TAnimationRecipe colors256 = ThreeFrames(8, 6, 0, [](int f, std::uint32_t x, std::uint32_t y, int c) {
    const std::uint32_t n = f == 0 ? (x + 20 * y) % 200 : f == 1 ? 200 + (x + 9 * y) % 54 : 254 + (x + 4 * y) % 2;
    return Numbered(n, c, 100);
  });
  // Palette entries 0 to 199, each its own colour; entries 10 and 150 transparent.
  TAnimationRecipe palette = ThreeFrames(8, 3, 1, [](int f, std::uint32_t x, std::uint32_t y, int) -> std::uint32_t {
    // Frame 0 uses entries 0 to 3, frame 1 entries 10 and 100 to 102, frame 2 entry 150 and 199.
    const std::uint32_t i = x + y;
    if (f == 0) return i % 4;
    if (f == 1) return i % 5 == 0 ? 10 : 100 + i % 3;
    return i % 2 == 0 ? 150 : 199;
  });
  for (std::uint32_t e = 0; e < 200; ++e) {
    palette.palette.insert(palette.palette.end(), {static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(255 - e), 77});
    palette.paletteAlpha.push_back(e == 10 || e == 150 ? 0 : 255);
  }
  struct Case {
    const char* name;
    TAnimationRecipe recipe;
    int colorType, bitDepth;
    std::size_t paletteEntries;  // of the reduced file; 0: none
  };
  const Case kCases[] = {
      {"RGBA 8 of three colours, the third only in the last frame: a palette of 2 bits",
       ThreeFrames(8, 6, 1,
                   [](int f, std::uint32_t x, std::uint32_t y, int c) -> std::uint32_t {
                     if (f == 2 && x == 1 && y == 2) return std::array<std::uint32_t, 4>{1, 2, 3, 60}[c];
                     return (x + y) % 2 == 0 ? std::array<std::uint32_t, 4>{200, 10, 10, 255}[c]
                                             : std::array<std::uint32_t, 4>{10, 200, 10, 128}[c];
                   }),
       3, 2, 3},
      {"RGBA 16 whose every sample is v x 257: 8 bits, 280 colours",
       ThreeFrames(16, 6, 0,
                   [](int f, std::uint32_t x, std::uint32_t y, int c) {
                     return 257 * Numbered(Index(x, y) + 17 * static_cast<std::uint32_t>(f), c, 90);
                   }),
       6, 8, 0},
      {"RGBA 8 all grey, 300 grey and alpha pairs over the frames: grey+alpha 8",
       ThreeFrames(8, 6, 1,
                   [](int f, std::uint32_t x, std::uint32_t y, int c) -> std::uint32_t {
                     const std::uint32_t n = Index(x, y) + (f == 2 ? 280 : 0);
                     return c == 3 ? 40 + n / 50 : n % 50 + 100;
                   }),
       4, 8, 0},
      {"palette of 200 entries, 10 used over the frames: 4 bits, only those",
       palette, 3, 4, 10},
      {"RGBA 8 with 256 colours over the frames: a palette of 8 bits", colors256, 3, 8, 256},
      {"RGB 8, a default image left out holds the third colour: a palette of 2 bits",
       ThreeFrames(
           8, 2, 0,
           [](int f, std::uint32_t x, std::uint32_t, int c) -> std::uint32_t {
             if (f == -1 && x == 5) return std::array<std::uint32_t, 3>{9, 8, 7}[c];
             return x % 2 == 0 ? std::array<std::uint32_t, 3>{250, 0, 0}[c] : std::array<std::uint32_t, 3>{0, 0, 250}[c];
           },
           /*leavesDefaultOut=*/true),
       3, 2, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const AnimationOutcome outcome = ReduceAnimation(c.recipe);
    EXPECT_TRUE(outcome.result.Changed());
    EXPECT_EQ(FormOf(outcome.reduced), (Form{c.colorType, c.bitDepth}));
    EXPECT_EQ(PaletteEntries(outcome.reduced), c.paletteEntries);
    ExpectChunksFitForm(outcome.reduced);
    ExpectSameFrames(outcome.input, outcome.reduced);
  }
}

TEST(Reductions, AnimationPaletteInAnotherOrderHoldsEveryFrame) {
  // Three colours over the frames, the third only in the last one, one of them half transparent.
  const TAnimationRecipe recipe = ThreeFrames(8, 6, 1, [](int f, std::uint32_t x, std::uint32_t y, int c) -> std::uint32_t {
    if (f == 2 && x == 1 && y == 2) return std::array<std::uint32_t, 4>{1, 2, 3, 255}[c];
    return (x + y) % 2 == 0 ? std::array<std::uint32_t, 4>{200, 10, 10, 255}[c]
                            : std::array<std::uint32_t, 4>{10, 200, 10, 128}[c];
  });
  for (TPaletteOrder order : {TPaletteOrder::Luminance, TPaletteOrder::Frequency, TPaletteOrder::Neighbours}) {
    SCOPED_TRACE(static_cast<int>(order));
    const AnimationOutcome outcome = ReduceAnimation(recipe, true, order);
    EXPECT_EQ(FormOf(outcome.reduced), (Form{3, 2}));
    ExpectChunksFitForm(outcome.reduced);
    ExpectSameFrames(outcome.input, outcome.reduced);
  }
}

TEST(Reductions, AnimationKeepsItsFormWhereOnePixelOfALaterFrameWouldChange) {
  struct Case {
    const char* name;
    TAnimationRecipe recipe;
  };
  const Case kCases[] = {
      {"RGBA 8 with 257 colours, 200 in the first frame, the 257th in the last",
       ThreeFrames(8, 6, 0,
                   [](int f, std::uint32_t x, std::uint32_t y, int c) {
                     const std::uint32_t i = x + 20 * y;
                     const std::uint32_t n = f == 0 ? i % 200 : f == 1 ? 200 + (x + 9 * y) % 54 : 254 + (x + 4 * y) % 3;
                     return Numbered(n, c, 100);
                   })},
      {"RGBA 16, every sample v x 257 but one in the last frame",
       ThreeFrames(16, 6, 0,
                   [](int f, std::uint32_t x, std::uint32_t y, int c) {
                     if (f == 2 && x == 3 && y == 3 && c == 0) return std::uint32_t{0x1234};
                     return 257 * Numbered(Index(x, y) + 17 * static_cast<std::uint32_t>(f), c, 90);
                   })},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const AnimationOutcome outcome = ReduceAnimation(c.recipe);
    EXPECT_FALSE(outcome.result.Changed());
    EXPECT_EQ(FormOf(outcome.reduced), (Form{c.recipe.colorType, c.recipe.bitDepth}));
    ExpectSameFrames(outcome.input, outcome.reduced);
  }
}

// Pillow composes a keyed animation's frames without their key: an alpha channel stays where a still
// image of these pixels takes a key (grey 16 with a key, RGB 8 with a key: more than 256 colours).
TEST(Reductions, AnimationGetsNoKeyColour) {
  struct Case {
    const char* name;
    TAnimationRecipe recipe;
  };
  const Case kCases[] = {
      {"grey+alpha 16 of 300 greys, every frame drawn with source",
       ThreeFrames(16, 4, 0,
                   [](int f, std::uint32_t x, std::uint32_t y, int c) -> std::uint32_t {
                     const bool isTransparent = (x + y) % 4 == 0;
                     if (c == 1) return isTransparent ? 0 : 65535;
                     return isTransparent ? 0 : 1000 + 3 * (Index(x, y) + 17 * static_cast<std::uint32_t>(f));
                   })},
      {"RGBA 8 of 300 colours, the later frames blending over",
       ThreeFrames(8, 6, 1,
                   [](int f, std::uint32_t x, std::uint32_t y, int c) -> std::uint32_t {
                     if ((x + y) % 4 == 0) return 0;
                     return Numbered(Index(x, y) + 300 * static_cast<std::uint32_t>(f), c, 255);
                   })},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const AnimationOutcome outcome = ReduceAnimation(c.recipe);
    EXPECT_FALSE(outcome.result.Changed());
    EXPECT_EQ(FormOf(outcome.reduced), (Form{c.recipe.colorType, c.recipe.bitDepth}));
    ExpectSameFrames(outcome.input, outcome.reduced);
  }
}

TEST(Reductions, AnimationNotReadAsFramesKeepsItsForm) {
  const TAnimationRecipe recipe = ThreeFrames(8, 6, 1, [](int, std::uint32_t x, std::uint32_t, int c) {
    return Numbered(x % 2, c, 255);
  });
  const AnimationOutcome outcome = ReduceAnimation(recipe, /*readsFrames=*/false);
  EXPECT_FALSE(outcome.result.Changed());
  EXPECT_EQ(FormOf(outcome.reduced), (Form{6, 8}));
  std::vector<Bytes> frameData[2];
  for (int i = 0; i < 2; ++i) {
    for (const ParsedChunk& chunk : ParseChunks(i == 0 ? outcome.input : outcome.reduced)) {
      if (chunk.type == "fdAT") frameData[i].push_back(chunk.data);
    }
  }
  EXPECT_EQ(frameData[0], frameData[1]);
  EXPECT_EQ(frameData[0].size(), 2u);
  ExpectSameFrames(outcome.input, outcome.reduced);
}

}  // namespace
