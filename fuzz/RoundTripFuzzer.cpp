// Fuzz target: load, blacken the fully transparent pixels, write with the filters and level the
// input's last two bytes choose, load the output again and check the stored pixels survived; in
// exact mode, when those bytes ask for it, 16-bit low bytes and 2-bit depth too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzHarness.h"
#include "platform/Streams.h"
#include "png/Animation.h"
#include "png/PngImage.h"
#include "tool/TransparentPixels.h"

namespace {

struct WriteSettings {
  TRowFilters filters{rfSub};
  std::uint8_t level = 7;
  bool switchesInterlace = false;
  bool isExact = false;
  bool isBrute = false;  // each row's filter of the set picked by the brute heuristic
  bool readsFrames = false;
};

// Last byte: below 128 one filter type (value mod 5), else a set of them from its low five bits
// (the empty set included), each row's picked by the brute heuristic when bit 5 is set too.
// Second-to-last byte: the level (value mod 10), with its top bit the image is written in the other
// interlace order, and with bit 6 it is read and written with exact samples. In a whole file the
// bytes are the end of IEND's CRC, or sit after IEND where the reader never looks. With bit 5 of the
// second-to-last byte an animation's frames are read, and written, too.
WriteSettings SettingsOf(const std::uint8_t* data, std::size_t size) {
  WriteSettings settings;
  if (size < 2) return settings;
  const std::uint8_t filterByte = data[size - 1];
  const std::uint8_t levelByte = data[size - 2];
  settings.filters = filterByte < 0x80 ? TRowFilters{static_cast<TRowFilter>(filterByte % 5)}
                                       : TRowFilters::FromBits(filterByte & 0x1F);
  settings.isBrute = filterByte >= 0x80 && (filterByte & 0x20) != 0;
  settings.level = static_cast<std::uint8_t>(levelByte % 10);
  settings.switchesInterlace = (levelByte & 0x80) != 0;
  settings.isExact = (levelByte & 0x40) != 0;
  settings.readsFrames = (levelByte & 0x20) != 0;
  return settings;
}

bool HasGammaChunk(const TPNGObject& image) { return image.ChunkList.FirstOfClass<TChunkgAMA>() != nullptr; }

// The colour cell of pixel x in a storage row of the given bits per pixel: blue, green, red packed
// as 0xRRGGBB for 24 bits, else the index or gray level.
std::uint32_t CellAt(const unsigned char* colorRow, int bitCount, std::int32_t x) {
  if (bitCount == 24) {
    const unsigned char* pixel = colorRow + 3 * std::int64_t{x};
    return std::uint32_t{pixel[0]} | std::uint32_t{pixel[1]} << 8 | std::uint32_t{pixel[2]} << 16;
  }
  const std::int64_t bit = std::int64_t{x} * bitCount;
  return (colorRow[bit / 8] >> (8 - bitCount - bit % 8)) & ((1u << bitCount) - 1);
}

// The cells, alpha bytes and kept low bytes of the Width pixels of every row, top row first.
struct StoredPixels {
  std::vector<std::uint32_t> cells;
  std::vector<std::uint8_t> alpha;
  std::vector<std::uint8_t> low;
};

StoredPixels StoredPixelsOf(const TChunkIHDR& planes) {
  StoredPixels pixels;
  const int bitCount = planes.DibInfo.bmiHeader.biBitCount;
  const auto width = static_cast<std::int32_t>(planes.Width);
  for (std::int32_t y = 0; y < static_cast<std::int32_t>(planes.Height); ++y) {
    const unsigned char* colorRow = planes.ColorPlaneRow(y);
    const unsigned char* alphaRow = planes.AlphaPlaneRow(y);
    for (std::int32_t x = 0; x < width; ++x) {
      if (colorRow != nullptr && bitCount != 0) pixels.cells.push_back(CellAt(colorRow, bitCount, x));
      if (alphaRow != nullptr) pixels.alpha.push_back(alphaRow[x]);
    }
    if (const unsigned char* lowRow = planes.LowByteRow(y)) {
      pixels.low.insert(pixels.low.end(), lowRow, lowRow + std::int64_t{width} * planes.LowBytesPerPixel);
    }
  }
  return pixels;
}

StoredPixels StoredPixelsOf(const TPNGObject& image) { return StoredPixelsOf(image.Header()); }

// The pixels of every frame in storage of its own, in order.
std::vector<StoredPixels> FramePixelsOf(const TPNGObject& image) {
  std::vector<StoredPixels> frames;
  for (const TFrame& frame : AnimationFrames(image)) {
    if (!frame.IsImage) frames.push_back(StoredPixelsOf(*frame.Planes));
  }
  return frames;
}

// The colour plane as raw bytes, padding included.
std::vector<std::uint8_t> ColorPlaneBytes(const TPNGObject& image) {
  const TChunkIHDR& header = image.Header();
  if (header.ColorPlane == nullptr) return {};
  return {header.ColorPlane, header.ColorPlane + std::int64_t{header.RowStride} * header.Height};
}

// The pass blackens exactly the pixels whose alpha is 0 and touches no other byte of the plane.
void CheckTransparentPass(TPNGObject& image) {
  const std::vector<std::uint8_t> planeBefore = ColorPlaneBytes(image);
  const std::vector<std::uint8_t> alphaBefore = StoredPixelsOf(image).alpha;
  FUZZ_CHECK(BlackenTransparentPixels(image) == TPassOutcome::Done, "the pass refused an image with alpha");
  const std::vector<std::uint8_t> planeAfter = ColorPlaneBytes(image);
  FUZZ_CHECK(StoredPixelsOf(image).alpha == alphaBefore, "the pass changed the alpha plane");
  if (planeBefore.empty()) return;
  const TChunkIHDR& header = image.Header();
  const std::int64_t pixelBytes = header.ColorType == 6 ? 3 : 1;
  for (std::int64_t y = 0; y < image.Height(); ++y) {
    // The plane is bottom-up; image row y is plane row Height - 1 - y.
    const std::int64_t rowStart = (std::int64_t{image.Height()} - 1 - y) * header.RowStride;
    const unsigned char* alphaRow = image.AlphaRow(static_cast<std::int32_t>(y));
    // With kept low bytes alpha is last in each pixel's low bytes, and both bytes must be 0.
    const unsigned char* lowRow = image.LowByteRow(static_cast<std::int32_t>(y));
    const std::int64_t lowBytes = header.LowBytesPerPixel;
    for (std::int64_t i = 0; i < header.RowStride; ++i) {
      const std::int64_t x = i / pixelBytes;
      const std::uint8_t before = planeBefore[rowStart + i];
      const std::uint8_t after = planeAfter[rowStart + i];
      const bool isTransparent =
          x < image.Width() && alphaRow[x] == 0 && (lowRow == nullptr || lowRow[x * lowBytes + lowBytes - 1] == 0);
      if (isTransparent) {
        FUZZ_CHECK(after == 0, "a pixel with alpha 0 kept a colour");
      } else {
        FUZZ_CHECK(after == before, "the pass changed a pixel with alpha, or the padding");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const WriteSettings settings = SettingsOf(data, size);
  TPNGObject image;
  image.ExactSamples = settings.isExact;
  image.ReadFrames = settings.readsFrames;
  if (!PrepareAndLoad(image, data, size)) return 0;

  // The tool's pass asks the console when there is no alpha plane; only images with one take it.
  if (image.Height() == 0 || image.AlphaRow(0) != nullptr) CheckTransparentPass(image);

  const TChunkIHDR& header = image.Header();
  const std::uint32_t width = header.Width;
  const std::uint32_t height = header.Height;
  const std::uint8_t colorType = header.ColorType;
  // 2-bit samples are held in 4-bit cells and written as such, unless exact mode finds every cell
  // a 2-bit level (nothing here changes a cell of an image without alpha).
  const std::uint8_t writtenDepth = header.BitDepth == 2 && !settings.isExact ? 4 : header.BitDepth;
  const StoredPixels stored = StoredPixelsOf(image);
  const std::vector<StoredPixels> frames = FramePixelsOf(image);
  // Colours go out through InverseGammaLUT and come back through GammaLUT: exact only without gAMA,
  // or with exact samples, whose tables stay the identity.
  const bool keepsColors = (colorType != 2 && colorType != 6) || !HasGammaChunk(image) || settings.isExact;

  image.RowFilters = settings.filters;
  image.DeflateLevel = settings.level;
  if (settings.isBrute) {
    TEncoding brute;
    brute.FilterChoice = {settings.filters, true, TFilterHeuristic::Brute};
    brute.Deflate.Zlib.Level = settings.level;
    image.EncodingTrials = {brute};
  }
  if (settings.switchesInterlace) image.InterlaceMode = image.InterlaceMode == 0 ? 1 : 0;
  const std::uint8_t writtenInterlace = image.InterlaceMode;
  TMemoryStream output;
  try {
    image.WritePng(output);
  } catch (const Exception&) {
    ReportFinding("writing a loaded image raised");
  }

  TPNGObject again;
  again.ExactSamples = settings.isExact;
  again.ReadFrames = settings.readsFrames;
  FUZZ_CHECK(LoadImage(again, output.Bytes()), "the written image does not load again");
  const TChunkIHDR& headerAgain = again.Header();
  FUZZ_CHECK(headerAgain.Width == width && headerAgain.Height == height, "the size changed");
  FUZZ_CHECK(headerAgain.ColorType == colorType && headerAgain.BitDepth == writtenDepth,
             "the colour type or bit depth changed");
  FUZZ_CHECK(headerAgain.InterlaceMethod == writtenInterlace, "the interlace method is not the one written");
  const StoredPixels storedAgain = StoredPixelsOf(again);
  FUZZ_CHECK(storedAgain.alpha == stored.alpha, "the alpha plane changed");
  if (keepsColors) FUZZ_CHECK(storedAgain.cells == stored.cells, "the colour cells changed");
  FUZZ_CHECK(storedAgain.low == stored.low, "the kept low bytes changed");
  const std::vector<StoredPixels> framesAgain = FramePixelsOf(again);
  FUZZ_CHECK(framesAgain.size() == frames.size(), "the number of frames changed");
  for (std::size_t i = 0; i < frames.size(); ++i) {
    FUZZ_CHECK(framesAgain[i].alpha == frames[i].alpha, "a frame's alpha changed");
    if (keepsColors) FUZZ_CHECK(framesAgain[i].cells == frames[i].cells, "a frame's colour cells changed");
    FUZZ_CHECK(framesAgain[i].low == frames[i].low, "a frame's kept low bytes changed");
  }
  return 0;
}
