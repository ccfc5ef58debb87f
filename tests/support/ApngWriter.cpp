// Animated PNG files written chunk by chunk from a recipe, with zlib and without the project's library.
#include "tests/support/ApngWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "tests/support/PngBuilder.h"

namespace {

// Builds the bytes of a whole animated PNG from a recipe, and separately the pixels that a reader
// should get from it. MakeAnimation writes the chunks in file order and numbers them from one
// running counter, bending single steps where the recipe names a fault. For each image it calls
// CompressedImageData, which gathers the samples of each pass, packs and filters them row by row
// and deflates the result; Pieces then cuts a frame's stream into chunk payloads. RecipeRgba16
// works from the samples alone, so its result does not depend on the packing, filtering or
// compression here.
void AppendBigEndian32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

void AppendBigEndian16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  bytes.push_back(static_cast<std::uint8_t>(value));
}

// One row of samples packed as stored: several samples a byte below 8 bits, high bit first;
// two bytes a sample, big-endian, at 16.
std::vector<std::uint8_t> PackRow(const std::uint16_t* samples, std::size_t count, int bitDepth) {
  std::vector<std::uint8_t> row;
  if (bitDepth == 16) {
    for (std::size_t i = 0; i < count; ++i) AppendBigEndian16(row, samples[i]);
  } else if (bitDepth == 8) {
    for (std::size_t i = 0; i < count; ++i) row.push_back(static_cast<std::uint8_t>(samples[i]));
  } else {
    // The size is rounded up to whole bytes: 3 samples of 2 bits are 6 bits, so (6 + 7) / 8 = 1
    // byte. The zero fill matters because samples are ORed in, and it leaves the spare low bits of
    // the last byte at 0.
    row.assign((count * bitDepth + 7) / 8, 0);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t bit = i * bitDepth;
      // At 2 bits, sample 5 starts at bit 10, so it goes into byte 1 shifted left by 8 - 2 - 2 =
      // 4. A sample of 2^bitDepth or more would spill into its neighbour.
      row[bit / 8] |= static_cast<std::uint8_t>(samples[i] << (8 - bitDepth - bit % 8));
    }
  }
  return row;
}

// Picks the neighbour nearest to left + above - upperLeft. Ties go to left, then above, and a
// decoder must break them in the same order to restore the row. With 10, 20 and 15 the estimate is
// 15, so the result is upperLeft.
std::uint8_t Paeth(int left, int above, int upperLeft) {
  const int estimate = left + above - upperLeft;
  const int toLeft = std::abs(estimate - left), toAbove = std::abs(estimate - above);
  const int toUpperLeft = std::abs(estimate - upperLeft);
  if (toLeft <= toAbove && toLeft <= toUpperLeft) return static_cast<std::uint8_t>(left);
  if (toAbove <= toUpperLeft) return static_cast<std::uint8_t>(above);
  return static_cast<std::uint8_t>(upperLeft);
}

// Appends the filter byte and the filtered row; prevRow is all zeros for the first row of a pass.
void AppendFiltered(std::vector<std::uint8_t>& out, int filter, const std::vector<std::uint8_t>& row,
                    const std::vector<std::uint8_t>& prevRow, std::size_t bytesPerPixel) {
  out.push_back(static_cast<std::uint8_t>(filter));
  for (std::size_t i = 0; i < row.size(); ++i) {
    // The left neighbour is the same byte one pixel back, not the byte before; in the first pixel
    // there is none and it counts as 0.
    const int left = i >= bytesPerPixel ? row[i - bytesPerPixel] : 0;
    const int above = prevRow[i];
    const int upperLeft = i >= bytesPerPixel ? prevRow[i - bytesPerPixel] : 0;
    int predicted = 0;
    switch (filter) {
      case 1: predicted = left; break;
      case 2: predicted = above; break;
      // The sum is taken as int, so 200 + 100 gives 150 instead of wrapping at 256 first.
      case 3: predicted = (left + above) / 2; break;
      case 4: predicted = Paeth(left, above, upperLeft); break;
      default: break;
    }
    // The difference is kept modulo 256: 5 - 10 is stored as 251, and adding 10 back modulo 256
    // gives 5 again.
    out.push_back(static_cast<std::uint8_t>(row[i] - predicted));
  }
}

// The pixels of one pass: every xStep-th column from xStart in every yStep-th row from yStart. A
// plain image is a single pass with steps of 1, so both kinds go through the same loop.
struct TPass {
  std::uint32_t xStart, yStart, xStep, yStep;
};
constexpr TPass kWholeImage[] = {{0, 0, 1, 1}};
constexpr TPass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& raw) {
  // Goes in as the room available and comes back from compress2 as the length written, hence the
  // resize below.
  uLongf size = compressBound(raw.size());
  std::vector<std::uint8_t> out(size);
  const int result = compress2(out.data(), &size, raw.data(), raw.size(), 9);
  assert(result == Z_OK);
  static_cast<void>(result);  // checked above in debug builds; compress2 only fails on memory
  out.resize(size);
  return out;
}

// The zlib stream cut into payloads of chunkBytes (all of it when 0).
std::vector<std::vector<std::uint8_t>> Pieces(const std::vector<std::uint8_t>& stream, std::size_t chunkBytes) {
  // Needed before the loop too, since a step of 0 would never move start forward.
  if (chunkBytes == 0) return {stream};
  std::vector<std::vector<std::uint8_t>> pieces;
  for (std::size_t start = 0; start < stream.size(); start += chunkBytes) {
    const std::size_t end = std::min(stream.size(), start + chunkBytes);
    pieces.emplace_back(stream.begin() + start, stream.begin() + end);
  }
  return pieces;
}

// The 26 bytes of an fcTL payload, whose field order is fixed. The number comes from the
// parameter; control.sequence is not used.
std::vector<std::uint8_t> FrameControlPayload(std::uint32_t sequence, const TFrameControl& control) {
  std::vector<std::uint8_t> payload;
  AppendBigEndian32(payload, sequence);
  AppendBigEndian32(payload, control.width);
  AppendBigEndian32(payload, control.height);
  AppendBigEndian32(payload, control.xOffset);
  AppendBigEndian32(payload, control.yOffset);
  AppendBigEndian16(payload, control.delayNum);
  AppendBigEndian16(payload, control.delayDen);
  payload.push_back(control.disposeOp);
  payload.push_back(control.blendOp);
  return payload;
}

// Scales a sample so that the highest value of its depth becomes 65535: 3 * 0x5555, 15 * 0x1111
// and 255 * 257 all give that.
std::uint16_t Widen(std::uint16_t sample, int bitDepth) {
  switch (bitDepth) {
    case 1: return sample ? 65535 : 0;
    case 2: return static_cast<std::uint16_t>(sample * 0x5555);
    case 4: return static_cast<std::uint16_t>(sample * 0x1111);
    case 8: return static_cast<std::uint16_t>(sample * 257);
    default: return sample;
  }
}

}  // namespace

std::vector<std::uint8_t> CompressedImageData(const TAnimationRecipe& recipe, std::uint32_t width,
                                              std::uint32_t height, const std::vector<std::uint16_t>& samples) {
  const std::size_t channels = static_cast<std::size_t>(ChannelsOf(recipe.colorType));
  assert(samples.size() == std::size_t{width} * height * channels);
  // Filters work on whole bytes, so the distance is at least 1: 2-bit grey gives 2 / 8 = 0 and is
  // raised to 1, while 16-bit RGB gives 6.
  const std::size_t bytesPerPixel = std::max<std::size_t>(1, channels * recipe.bitDepth / 8);
  std::vector<std::uint8_t> raw;
  const bool interlaced = recipe.interlace == 1;
  const TPass* passes = interlaced ? kAdam7 : kWholeImage;
  const int passCount = interlaced ? 7 : 1;
  for (int p = 0; p < passCount; ++p) {
    const TPass& pass = passes[p];
    // A pass with no pixels has no rows, not even filter bytes.
    if (width <= pass.xStart || height <= pass.yStart) continue;
    // Rounded up, to equal the number of columns the inner loop visits: width 9 with start 0 and
    // step 8 gives 16 / 8 = 2, columns 0 and 8. The check above keeps the unsigned subtraction
    // from wrapping.
    const std::uint32_t passWidth = (width - pass.xStart + pass.xStep - 1) / pass.xStep;
    std::vector<std::uint8_t> prevRow;
    int rowIndex = 0;
    for (std::uint32_t y = pass.yStart; y < height; y += pass.yStep) {
      std::vector<std::uint16_t> passSamples;
      for (std::uint32_t x = pass.xStart; x < width; x += pass.xStep) {
        const std::uint16_t* pixel = samples.data() + (std::size_t{y} * width + x) * channels;
        passSamples.insert(passSamples.end(), pixel, pixel + channels);
      }
      const std::vector<std::uint8_t> row = PackRow(passSamples.data(), std::size_t{passWidth} * channels,
                                                    recipe.bitDepth);
      if (prevRow.empty()) prevRow.assign(row.size(), 0);
      // Both rowIndex and prevRow start afresh in each pass, so its first row has filter None. The
      // row kept for the next one is the unfiltered one, which is what a decoder predicts from.
      AppendFiltered(raw, rowIndex++ % 5, row, prevRow, bytesPerPixel);
      prevRow = row;
    }
  }
  return Compress(raw);
}

std::vector<std::uint8_t> MakeAnimation(const TAnimationRecipe& recipe) {
  PngBuilder png;
  png.Signature().Ihdr(recipe.width, recipe.height, recipe.bitDepth, recipe.colorType, recipe.interlace);
  std::vector<std::uint8_t> animationControl;
  std::uint32_t frameCount = static_cast<std::uint32_t>(recipe.frames.size());
  // Only the announced number changes; the frames written below stay the same.
  if (recipe.fault == EAnimationFault::kFrameCountTooHigh) ++frameCount;
  if (recipe.fault == EAnimationFault::kHugeFrameCount) frameCount = 0x7FFFFFFF;
  AppendBigEndian32(animationControl, frameCount);
  AppendBigEndian32(animationControl, recipe.numPlays);
  png.Chunk("acTL", animationControl);
  if (!recipe.palette.empty()) png.Chunk("PLTE", recipe.palette);
  if (!recipe.paletteAlpha.empty()) png.Chunk("tRNS", recipe.paletteAlpha);

  std::uint32_t sequence = 0;
  // The left-out image has no fcTL and takes no sequence number, so the first frame then starts at
  // 0 and is stored in fdAT chunks.
  if (!recipe.defaultIsFirstFrame) {
    png.Idat(CompressedImageData(recipe, recipe.width, recipe.height, recipe.hiddenDefault));
  }
  for (std::size_t index = 0; index < recipe.frames.size(); ++index) {
    const TRecipeFrame& frame = recipe.frames[index];
    TFrameControl control = frame.control;
    if (recipe.fault == EAnimationFault::kFrameOutsideCanvas && index + 1 == recipe.frames.size()) {
      // On a canvas 10 wide, a frame 4 wide moves to offset 7 and ends at 11. Only the copied
      // control changes, so the image data still fits the frame's own size.
      control.xOffset = recipe.width - control.width + 1;
    }
    const std::vector<std::uint8_t> stream = CompressedImageData(recipe, frame.control.width,
                                                                 frame.control.height, frame.samples);
    if (index == 0 && recipe.defaultIsFirstFrame) {
      // IDAT chunks carry no sequence number, so this frame uses up just one, for its fcTL.
      png.Chunk("fcTL", FrameControlPayload(sequence++, control));
      for (const auto& piece : Pieces(stream, frame.chunkBytes)) png.Chunk("IDAT", piece);
      continue;
    }
    const bool dataFirst = recipe.fault == EAnimationFault::kFdatBeforeFctl && index == 1;
    if (recipe.fault == EAnimationFault::kSequenceGap && index == 1) ++sequence;
    std::vector<std::vector<std::uint8_t>> dataChunks;
    // With sequence at 1 and two pieces, the usual order numbers fcTL 1 and fdAT 2 and 3; with the
    // data first, fdAT gets 1 and 2 and fcTL 3. Either way the next frame starts at 4.
    std::uint32_t dataSequence = dataFirst ? sequence : sequence + 1;
    for (const auto& piece : Pieces(stream, frame.chunkBytes)) {
      std::vector<std::uint8_t> payload;
      // The number precedes the image data inside the payload, so an fdAT chunk is 4 bytes longer
      // than its piece.
      AppendBigEndian32(payload, dataSequence++);
      payload.insert(payload.end(), piece.begin(), piece.end());
      dataChunks.push_back(std::move(payload));
    }
    // Numbers follow the order in the file, so that the misplaced chunks are the only fault.
    const std::uint32_t controlSequence = dataFirst ? dataSequence : sequence;
    if (!dataFirst) png.Chunk("fcTL", FrameControlPayload(controlSequence, control));
    for (const auto& payload : dataChunks) png.Chunk("fdAT", payload);
    if (dataFirst) png.Chunk("fcTL", FrameControlPayload(controlSequence, control));
    sequence = dataSequence + (dataFirst ? 1 : 0);
  }
  png.Iend();
  return png.Bytes();
}

std::vector<std::uint16_t> RecipeRgba16(const TAnimationRecipe& recipe, const std::vector<std::uint16_t>& samples) {
  const std::size_t channels = static_cast<std::size_t>(ChannelsOf(recipe.colorType));
  std::vector<std::uint16_t> rgba;
  rgba.reserve(samples.size() / channels * 4);
  for (std::size_t i = 0; i < samples.size(); i += channels) {
    const std::uint16_t* s = samples.data() + i;
    switch (recipe.colorType) {
      case 3: {
        // The sample is an index, not a colour, so it is not widened; it must name an existing
        // palette entry.
        const std::size_t entry = s[0];
        for (int c = 0; c < 3; ++c) rgba.push_back(static_cast<std::uint16_t>(recipe.palette[entry * 3 + c] * 257));
        // paletteAlpha may be shorter than the palette; entries past its end are opaque.
        const std::uint8_t alpha = entry < recipe.paletteAlpha.size() ? recipe.paletteAlpha[entry] : 255;
        rgba.push_back(static_cast<std::uint16_t>(alpha * 257));
        break;
      }
      case 0:
      case 4: {
        const std::uint16_t grey = Widen(s[0], recipe.bitDepth);
        rgba.insert(rgba.end(), {grey, grey, grey});
        rgba.push_back(channels == 2 ? Widen(s[1], recipe.bitDepth) : 65535);
        break;
      }
      default:
        for (int c = 0; c < 3; ++c) rgba.push_back(Widen(s[c], recipe.bitDepth));
        rgba.push_back(channels == 4 ? Widen(s[3], recipe.bitDepth) : 65535);
        break;
    }
  }
  return rgba;
}
