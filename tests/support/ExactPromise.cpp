// What exact mode promises of a file written from another, checked through libpng and the chunk lists.
#include "tests/support/ExactPromise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/LibpngOracle.h"
#include "tests/support/PngBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The chunks a reader sees: IDAT left out, nothing after IEND.
std::vector<ParsedChunk> ChunksBesidesImageData(const Bytes& file) {
  std::vector<ParsedChunk> chunks;
  for (ParsedChunk& chunk : ParseChunks(file)) {
    // The type is read before the move, because a moved-from chunk has no dependable type left for
    // the break test.
    const bool isEnd = chunk.type == "IEND";
    if (chunk.type != "IDAT") chunks.push_back(std::move(chunk));
    // The break comes after the push, so IEND itself stays in the list and a missing or moved IEND
    // shows up when the lists are compared.
    if (isEnd) break;
  }
  return chunks;
}

// zTXt: keyword, zero, method byte, zlib stream. The text is what counts, not its compression.
void ExpectSameCompressedText(const Bytes& input, const Bytes& output) {
  const auto inputZero = std::find(input.begin(), input.end(), 0);
  const auto outputZero = std::find(output.begin(), output.end(), 0);
  // These checks make the method byte at zero + 1 readable and keep zero + 2 within the payload.
  // For "Title", 0, 0, stream, the zero is at 5, the method at 6 and the stream starts at 7.
  ASSERT_TRUE(inputZero != input.end() && inputZero + 1 != input.end());
  ASSERT_TRUE(outputZero != output.end() && outputZero + 1 != output.end()) << "zTXt without keyword end or method";
  EXPECT_EQ(std::string(input.begin(), inputZero), std::string(output.begin(), outputZero)) << "zTXt keyword";
  EXPECT_EQ(inputZero[1], outputZero[1]) << "zTXt method";
  EXPECT_EQ(Unzlib(Bytes(outputZero + 2, output.end())), Unzlib(Bytes(inputZero + 2, input.end()))) << "zTXt text";
}

}  // namespace

void ExpectExactPromise(const Bytes& input, const Bytes& output, TransparentPixels transparent) {
  const FullImage in = DecodeFullWithLibpng(input);
  ASSERT_TRUE(in.ok) << "input: " << in.error;
  const FullImage out = DecodeFullWithLibpng(output);
  ASSERT_TRUE(out.ok) << "output: " << out.error;
  ASSERT_EQ(out.width, in.width);
  ASSERT_EQ(out.height, in.height);
  EXPECT_EQ(out.colorType, in.colorType);
  EXPECT_EQ(out.bitDepth, in.bitDepth);
  EXPECT_EQ(out.interlace, in.interlace);
  // Size and channel count are asserted, not just expected, because the loops below index both
  // images with the input's dimensions. A differing colour type or depth alone leaves that
  // indexing valid, so the comparison can go on.
  ASSERT_EQ(out.channels, in.channels);

  // Only stored alpha channels count: 4 is grey with alpha, 6 is RGBA. Transparency from tRNS does
  // not, so palette and key-colour images must keep every sample even with Blackened.
  const bool hasAlpha = in.colorType == 4 || in.colorType == 6;
  const int alphaIndex = in.channels - 1;
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < in.height; ++y) {
    for (std::uint32_t x = 0; x < in.width; ++x) {
      const std::uint16_t* before = in.Pixel(x, y);
      const std::uint16_t* after = out.Pixel(x, y);
      const bool blackened =
          transparent == TransparentPixels::Blackened && hasAlpha && before[alphaIndex] == 0;
      for (int c = 0; c < in.channels; ++c) {
        // Alpha is exempt from blackening. An RGBA input pixel 10,20,30,0 must come out as 0,0,0,0
        // with Blackened, while 10,20,30,1 must stay as it is.
        const std::uint16_t want = blackened && c != alphaIndex ? 0 : before[c];
        if (after[c] == want) continue;
        // The first few are enough to see the fault.
        if (++wrong <= 3) {
          ADD_FAILURE() << "pixel " << x << "," << y << " sample " << c << ": " << after[c] << ", want " << want;
        }
      }
    }
  }
  // Reports the full count, including the differences beyond the three printed one by one.
  EXPECT_EQ(wrong, 0u) << "samples changed";

  const std::vector<ParsedChunk> inChunks = ChunksBesidesImageData(input);
  const std::vector<ParsedChunk> outChunks = ChunksBesidesImageData(output);
  std::string inTypes, outTypes;
  for (const ParsedChunk& chunk : inChunks) inTypes += chunk.type + " ";
  for (const ParsedChunk& chunk : outChunks) outTypes += chunk.type + " ";
  // Equal strings mean equal types in equal order, so a mismatch prints both sequences at once.
  // Stopping here also keeps outChunks[i] in range in the loop below, which runs over the input's
  // chunks.
  ASSERT_EQ(outTypes, inTypes) << "chunk order";
  for (std::size_t i = 0; i < inChunks.size(); ++i) {
    SCOPED_TRACE(inChunks[i].type);
    if (inChunks[i].type == "zTXt") {
      ExpectSameCompressedText(inChunks[i].data, outChunks[i].data);
    } else {
      EXPECT_EQ(outChunks[i].data, inChunks[i].data) << "payload";
    }
  }
}
