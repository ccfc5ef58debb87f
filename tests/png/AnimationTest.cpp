// Animations read with their frames: each frame into storage of its own, written back with its
// chunks numbered anew, and every break of the rules refused with its reason.
#include "png/Animation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/ByteOrder.h"
#include "png/PngImage.h"
#include "png/chunks/ChunkfcTL.h"
#include "tests/support/ChunkLoad.h"
#include "tests/support/PngBuilder.h"

namespace {

// The most significant byte comes first, as PNG stores its integers: 0x01020304 gives 1, 2, 3, 4.
Bytes BigEndian32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// The two must be different vectors: insert may not take its range from the vector it grows.
void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// An 8-bit RGBA frame whose pixel (x, y) has red 10 x + seed, green 10 y + seed, blue seed and
// alpha 0 on every third pixel: the rows with filter None.
Bytes FrameRows(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
  Bytes rows;
  for (std::uint32_t y = 0; y < height; ++y) {
    rows.push_back(0);
    for (std::uint32_t x = 0; x < width; ++x) {
      // Pixels are counted across rows, so with a width of 3 or 6 the transparent ones stand in
      // the same columns of every row, column 0 among them.
      const bool isTransparent = (x + y * width) % 3 == 0;
      // The braces on the seed make it 32 bits wide like the other two samples; a braced list of
      // mixed types would not compile here. With the recipes used the largest sample is 10 * 5 +
      // 90 = 140, so the cast below loses nothing.
      for (std::uint32_t sample : {10 * x + seed, 10 * y + seed, std::uint32_t{seed}}) {
        rows.push_back(static_cast<std::uint8_t>(sample));
      }
      rows.push_back(isTransparent ? 0 : 200);
    }
  }
  return rows;
}

// One frame by its size, its place on the canvas and the seed of its pixels. The splits may add up
// to no more than the frame's compressed size, because Animation subtracts their sum from it
// without a sign.
struct FrameRecipe {
  std::uint32_t width, height, x, y;
  std::uint8_t seed;
  std::vector<std::size_t> splits;  // fdAT chunk sizes before the last
};

// Builds the 26 bytes of an fcTL payload: sequence number at 0, width at 4, height at 8, x at 12,
// y at 16, the delay at 20, dispose at 24 and blend at 25. The refusal cases change single bytes
// at these offsets, so the order here must stay as it is.
Bytes FrameControl(std::uint32_t sequence, const FrameRecipe& frame, std::uint8_t dispose = 0, std::uint8_t blend = 0) {
  Bytes payload = BigEndian32(sequence);
  for (std::uint32_t field : {frame.width, frame.height, frame.x, frame.y}) Append(payload, BigEndian32(field));
  // The delay is the fraction 1/10 of a second, as two 16-bit numbers.
  Append(payload, {0, 1, 0, 10, dispose, blend});
  return payload;
}

// A 6 x 5 RGBA animation: the image is frame 0, then the frames given, their data in fdAT chunks cut
// as their splits say. declaredFrames 0: as many as there are.
Bytes Animation(const std::vector<FrameRecipe>& frames, std::uint32_t declaredFrames = 0) {
  const FrameRecipe image{6, 5, 0, 0, 1, {}};
  PngBuilder builder;
  builder.Signature().Ihdr(6, 5, 8, 6);
  // The image is itself a frame, so three recipes declare four. A count passed in is written
  // unchecked, which lets a test declare a wrong one.
  Bytes control = BigEndian32(declaredFrames != 0 ? declaredFrames : static_cast<std::uint32_t>(frames.size() + 1));
  // A play count of 0 means that the animation repeats without end.
  Append(control, BigEndian32(0));
  builder.Chunk("acTL", control);
  // One counter runs through fcTL and fdAT chunks together, while IDAT carries no number. For
  // kFrames the image's fcTL has 0, frame 1 has 1 and its three fdAT chunks 2 to 4, frame 2 has 5
  // and 6, frame 3 has 7 and 8.
  std::uint32_t sequence = 0;
  builder.Chunk("fcTL", FrameControl(sequence++, image));
  builder.Idat(Zlib(FrameRows(image.width, image.height, image.seed)));
  for (const FrameRecipe& frame : frames) {
    builder.Chunk("fcTL", FrameControl(sequence++, frame));
    const Bytes zlib = Zlib(FrameRows(frame.width, frame.height, frame.seed));
    std::size_t start = 0;
    std::vector<std::size_t> sizes = frame.splits;
    std::size_t used = 0;
    for (std::size_t size : sizes) used += size;
    // The last chunk takes what the splits leave over; without splits it holds the whole stream.
    sizes.push_back(zlib.size() - used);
    for (std::size_t size : sizes) {
      // Each fdAT payload is its 4-byte sequence number followed by its slice of the zlib stream.
      Bytes payload(4 + size);
      const Bytes number = BigEndian32(sequence++);
      std::copy(number.begin(), number.end(), payload.begin());
      std::copy_n(zlib.begin() + std::ptrdiff_t(start), size, payload.begin() + 4);
      start += size;
      builder.Chunk("fdAT", payload);
    }
  }
  builder.Iend();
  return builder.Bytes();
}

// The frame's pixels as stored: blue, green, red and alpha of every pixel, rows top-down.
Bytes StoredPixels(const TChunkIHDR& planes) {
  Bytes pixels;
  for (std::int32_t y = 0; y < static_cast<std::int32_t>(planes.Height); ++y) {
    for (std::uint32_t x = 0; x < planes.Width; ++x) {
      // Colour takes three bytes a pixel in one plane, while alpha lies in a plane of its own with
      // one byte a pixel.
      const unsigned char* color = planes.ColorPlaneRow(y) + 3 * x;
      Append(pixels, {color[0], color[1], color[2], planes.AlphaPlaneRow(y)[x]});
    }
  }
  return pixels;
}

// The same from the recipe's rows.
Bytes ExpectedPixels(const FrameRecipe& frame) {
  const Bytes rows = FrameRows(frame.width, frame.height, frame.seed);
  Bytes pixels;
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    // Each row is a filter byte and 4 bytes a pixel. At width 3 that makes 13 bytes, so the pixels
    // of row 1 start at 1 * 13 + 1 = 14.
    const std::uint8_t* row = rows.data() + y * (4 * frame.width + 1) + 1;
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      // The recipe's rows hold red first and the storage blue first, so samples 2, 1, 0 are taken
      // before alpha.
      Append(pixels, {row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]});
    }
  }
  return pixels;
}

// The switch has to be set before the read, since it decides whether the frames are decoded at
// all. Errors pass through to the caller, which the refusal tests depend on.
void ReadFrames(TPNGObject& image, const Bytes& file) {
  image.ReadFrames = true;
  TMemoryStream stream(file);
  image.ReadPng(stream);
}

Bytes Written(TPNGObject& image) {
  TMemoryStream out;
  image.WritePng(out);
  return out.Bytes();
}

// A small frame off the origin whose data is cut after 4 and after 5 bytes, a frame covering the
// canvas in one chunk, and a single pixel in the bottom right corner, where 5 + 1 and 4 + 1 just
// reach the edges.
const std::vector<FrameRecipe> kFrames = {{3, 2, 1, 1, 50, {4, 1}}, {6, 5, 0, 0, 90, {}}, {1, 1, 5, 4, 7, {}}};

TEST(Animation, EveryFrameIsReadIntoItsOwnStorageAndWrittenBack) {
  const Bytes file = Animation(kFrames);
  TPNGObject image;
  ReadFrames(image, file);
  std::vector<TFrame> frames = AnimationFrames(image);
  // The image comes first in the list, so recipe i is found at frames[i + 1] from here on.
  ASSERT_EQ(frames.size(), kFrames.size() + 1);
  EXPECT_TRUE(frames[0].IsImage);
  EXPECT_EQ(StoredPixels(*frames[0].Planes), ExpectedPixels({6, 5, 0, 0, 1, {}}));
  for (std::size_t i = 0; i < kFrames.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(frames[i + 1].IsImage);
    EXPECT_EQ(frames[i + 1].Control->XOffset, kFrames[i].x);
    EXPECT_EQ(StoredPixels(*frames[i + 1].Planes), ExpectedPixels(kFrames[i]));
  }

  // Written with one fdAT chunk per frame: numbered again without a gap, every frame the same.
  const Bytes written = Written(image);
  std::uint32_t expectedSequence = 0;
  for (const ParsedChunk& chunk : ParseChunks(written)) {
    EXPECT_TRUE(chunk.crcMatches) << chunk.type;
    if (chunk.type == "fcTL" || chunk.type == "fdAT") {
      // Both chunk types begin with their sequence number, so the same four bytes are read from
      // either.
      EXPECT_EQ(ReadBigEndian32(chunk.data.data()), expectedSequence++) << chunk.type;
    }
  }
  // One fcTL for the image and an fcTL with one fdAT for each of three frames make 7 numbers,
  // where the file read had 9 because of its splits.
  EXPECT_EQ(expectedSequence, 1 + 2 * kFrames.size());
  TPNGObject again;
  ReadFrames(again, written);
  frames = AnimationFrames(again);
  ASSERT_EQ(frames.size(), kFrames.size() + 1);
  for (std::size_t i = 0; i < kFrames.size(); ++i) {
    EXPECT_EQ(StoredPixels(*frames[i + 1].Planes), ExpectedPixels(kFrames[i]));
  }

  // A copy carries the frames: written, it gives the same bytes.
  TPNGObject copy;
  copy.CopyPng(image);
  EXPECT_EQ(Written(copy), written);
}

TEST(Animation, FramesEncodedSideBySideGiveTheBytesOfOneThread) {
  const Bytes file = Animation(kFrames);
  Bytes written[2];
  // Each way reads the file into a new image, so the thread count is the only difference between
  // the two saves: one thread first, then four.
  for (int way = 0; way < 2; ++way) {
    TPNGObject image;
    ReadFrames(image, file);
    image.EncodingTrials = OptimizationTrials(2, std::nullopt, std::nullopt);
    image.DeflateThreads = way == 0 ? 1 : 4;
    written[way] = Written(image);
  }
  EXPECT_EQ(written[1], written[0]);
  // Equal bytes alone would not show that the frames are right, so the result is read back and its
  // pixels compared with the recipes.
  TPNGObject again;
  ReadFrames(again, written[1]);
  const std::vector<TFrame> frames = AnimationFrames(again);
  ASSERT_EQ(frames.size(), kFrames.size() + 1);
  for (std::size_t i = 0; i < kFrames.size(); ++i) {
    EXPECT_EQ(StoredPixels(*frames[i + 1].Planes), ExpectedPixels(kFrames[i]));
  }
}

TEST(Animation, WithoutFramesTheChunksAreKeptAsRead) {
  const Bytes file = Animation(kFrames);
  TPNGObject image;
  TMemoryStream stream(file);
  image.ReadPng(stream);
  EXPECT_TRUE(AnimationFrames(image).empty());
  // ReadFrames was left unset, so no frame is decoded, yet the animation chunks remain in the
  // image.
  EXPECT_TRUE(HasAnimationChunks(image));
  const std::vector<ParsedChunk> read = ParseChunks(file);
  const std::vector<ParsedChunk> written = ParseChunks(Written(image));
  // The lists are compared by position, so the image data must also take as many IDAT chunks when
  // written as it did in the file.
  ASSERT_EQ(written.size(), read.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i].type == "IDAT") continue;  // encoded again
    EXPECT_EQ(written[i].type, read[i].type);
    EXPECT_EQ(written[i].data, read[i].data) << read[i].type;
  }
}

// The file with one byte of one chunk's payload changed, its CRC made right again.
Bytes WithPayloadByte(const Bytes& file, const std::string& type, int occurrence, std::size_t offset,
                      std::uint8_t value) {
  PngBuilder builder;
  builder.Signature();
  int seen = 0;
  for (ParsedChunk chunk : ParseChunks(file)) {
    // The occurrence counts from 0, and seen moves on only at chunks of the wanted type, since the
    // right side of && is skipped for others. An offset beyond the payload throws.
    if (chunk.type == type && seen++ == occurrence) chunk.data.at(offset) = value;
    builder.Chunk(chunk.type.c_str(), chunk.data);
  }
  return builder.Bytes();
}

TEST(Animation, BrokenAnimationsAreRefusedWithTheirReason) {
  const Bytes file = Animation(kFrames);
  // The reason is a part of the expected message, not the whole of it.
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  };
  // Offset 3 is the low byte of the first 32-bit field, 7 of the width and 15 of the x offset.
  // Moving frame 1 to x = 4 makes it end at 4 + 3 = 7 on a canvas 6 wide. Dispose operations run
  // from 0 to 2, so 3 is unknown. Width 5 for frame 0 no longer covers the canvas.
  const Case cases[] = {
      {"frame count too high", Animation(kFrames, 9), "declares 9 frames where the file holds 4"},
      {"no frames declared", WithPayloadByte(file, "acTL", 0, 3, 0), "declares no frames"},
      {"fcTL sequence number skipped", WithPayloadByte(file, "fcTL", 1, 3, 2), "sequence number 2, out of order"},
      {"fdAT sequence number skipped", WithPayloadByte(file, "fdAT", 1, 3, 9),
       "fdAT chunk has a sequence number out of order"},
      {"frame reaching outside", WithPayloadByte(file, "fcTL", 1, 15, 4), "Frame 1 reaches outside the image"},
      {"frame of width 0", WithPayloadByte(file, "fcTL", 2, 7, 0), "Frame 2 has a width or height of 0"},
      {"unknown dispose operation", WithPayloadByte(file, "fcTL", 3, 24, 3), "Frame 3 names a dispose or blend"},
      {"first frame not the image", WithPayloadByte(file, "fcTL", 0, 7, 5), "not the whole image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPNGObject image;
    try {
      ReadFrames(image, c.file);
      // This records a failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "read without an error";
    } catch (const Exception& error) {
      EXPECT_STREQ(error.ClassName(), "EPngInvalidAnimation");
      EXPECT_NE(error.Message().find(c.reason), std::string::npos) << error.Message();
    }
    // Without frames the same file reads as it always has.
    TPNGObject plain;
    TMemoryStream stream(c.file);
    EXPECT_NO_THROW(plain.ReadPng(stream));
  }
}

TEST(Animation, FramesCountAgainstTheImageLimit) {
  // Three frames of the whole 6 x 5 RGBA canvas besides the image: four times its storage.
  const Bytes file = Animation({{6, 5, 0, 0, 9, {}}, {6, 5, 0, 0, 8, {}}, {6, 5, 0, 0, 7, {}}});
  // Colour type 6 comes before depth 8 in this call, while Ihdr takes the depth first.
  const std::uint64_t imageBytes = ImageStorageBytes(6, 5, 6, 8, false);
  TPNGObject roomy;
  // The limit is inclusive: exactly the storage of the image and its three frames is accepted, and
  // one byte less is refused below.
  roomy.MaxImageBytes = 4 * imageBytes;
  EXPECT_NO_THROW(ReadFrames(roomy, file));
  TPNGObject tight;
  tight.MaxImageBytes = 4 * imageBytes - 1;
  try {
    ReadFrames(tight, file);
    ADD_FAILURE() << "read without an error";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.ClassName(), "EPngImageTooLarge");
  }
}

}  // namespace
