// The datastream reader's rules: signature, chunk order, skips, unknown chunks, and the list after a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png/PngImage.h"
#include "png/PngLang.h"
#include "tests/support/PngBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A valid 1 x 1 grey image's image data.
Bytes TinyIdat() { return Zlib({0, 0x80}); }

// Lists the types in the object's own chunk list, in list order, so a test sees what the reader
// kept rather than what the file held.
std::vector<std::string> ChunkTypes(const TPNGObject& image) {
  std::vector<std::string> types;
  for (std::int32_t i = 0; i < image.ChunkList.Count(); ++i) {
    types.emplace_back(ChunkTypeText(image.ChunkList.ItemAt(i)->TypeCode()));
  }
  return types;
}

// What one read leaves behind: the class name of the exception, if there was one, and the chunks
// listed at that moment. The expected value of each case has the same shape.
struct ReadOutcome {
  std::string errorClass;  // empty when ReadPng succeeded
  std::vector<std::string> chunks;
};

// Runs one read on a fresh object and turns a failure into data, so good and broken files can
// share one table. Catching the common base Exception by reference keeps the real class, which
// ClassName reports.
ReadOutcome Read(const Bytes& file) {
  TPNGObject image;
  ReadOutcome outcome;
  TMemoryStream stream(file);
  try {
    image.ReadPng(stream);
  } catch (const Exception& error) {
    outcome.errorClass = error.ClassName();
  }
  // Taken after the try block, on both paths: a failed read still shows the chunks it had listed
  // before it stopped.
  outcome.chunks = ChunkTypes(image);
  return outcome;
}

// Pins which error each broken file gives and how far the chunk list had grown by then. A gAMA
// before IHDR fails with an empty list, while an unknown critical chunk and a chunk with a bad CRC
// are already listed when the read fails.
TEST(ReadPng, OrderingSkipAndFailureRules) {
  const Bytes idat = TinyIdat();
  struct Case {
    const char* name;
    Bytes file;
    ReadOutcome want;
  };
  // The wrong signature differs from the right one only in its eighth byte, 11 in place of 10.
  // Missing image data is reported only once IEND is in the list. A length of 0x80000000 fails
  // before its tEXt chunk is listed, unlike the CRC case, where tEXt stays.
  const Case kCases[] = {
      {"minimal image", PngBuilder().Signature().Ihdr(1, 1, 8, 0).Idat(idat).Iend().Bytes(), {"", {"IHDR", "IDAT", "IEND"}}},
      {"short signature", Bytes{137, 80, 78, 71}, {"EPNGInvalidFileHeader", {}}},
      {"wrong signature", Bytes{137, 80, 78, 71, 13, 10, 26, 11, 0, 0}, {"EPNGInvalidFileHeader", {}}},
      {"signature alone", PngBuilder().Signature().Bytes(), {"EPngUnexpectedEnd", {}}},
      {"header then nothing", PngBuilder().Signature().Ihdr(1, 1, 8, 0).Bytes(), {"EPngUnexpectedEnd", {"IHDR"}}},
      {"gAMA first", PngBuilder().Signature().Chunk("gAMA", {0, 0, 0xB1, 0x8F}).Ihdr(1, 1, 8, 0).Bytes(),
       {"EPNGIHDRNotFirst", {}}},
      {"no image data", PngBuilder().Signature().Ihdr(1, 1, 8, 0).Iend().Bytes(), {"EPNGNoImageData", {"IHDR", "IEND"}}},
      {"cHRM dropped",
       PngBuilder().Signature().Ihdr(1, 1, 8, 0).Chunk("cHRM", Bytes(32, 1)).Idat(idat).Iend().Bytes(),
       {"", {"IHDR", "IDAT", "IEND"}}},
      {"unknown ancillary kept",
       PngBuilder().Signature().Ihdr(1, 1, 8, 0).Chunk("pHYs", Bytes(9, 2)).Idat(idat).Iend().Bytes(),
       {"", {"IHDR", "pHYs", "IDAT", "IEND"}}},
      {"unknown critical", PngBuilder().Signature().Ihdr(1, 1, 8, 0).Chunk("ABCD", {1, 2}).Idat(idat).Iend().Bytes(),
       {"EPNGUnknownCriticalChunk", {"IHDR", "ABCD"}}},
      {"CRC error keeps the failing chunk",
       PngBuilder().Signature().Ihdr(1, 1, 8, 0).ChunkWithCrc("tEXt", {'a', 0, 'b'}, 1).Bytes(),
       {"EPngInvalidCRC", {"IHDR", "tEXt"}}},
      {"later IDAT after another chunk skipped",
       PngBuilder().Signature().Ihdr(1, 1, 8, 0).Idat(idat).Chunk("tEXt", {'k', 0}).Idat(idat).Iend().Bytes(),
       {"", {"IHDR", "IDAT", "tEXt", "IEND"}}},
      {"bytes after IEND ignored",
       PngBuilder().Signature().Ihdr(1, 1, 8, 0).Idat(idat).Iend().Raw({1, 2, 3, 4, 5, 6, 7, 8, 9}).Bytes(),
       {"", {"IHDR", "IDAT", "IEND"}}},
      {"length beyond 2^31", PngBuilder().Signature().Ihdr(1, 1, 8, 0).Raw({0x80, 0, 0, 0, 't', 'E', 'X', 't'}).Bytes(),
       {"EPngInvalidCRC", {"IHDR"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ReadOutcome got = Read(c.file);
    EXPECT_EQ(got.errorClass, c.want.errorClass);
    EXPECT_EQ(got.chunks, c.want.chunks);
  }
}

// Loads more chunks than the small files above: IHDR, 22 ancillary ones, IDAT and IEND make 25, so
// index 24 must be IEND.
TEST(ReadPng, ManyChunksLoadCompletely) {
  PngBuilder file;
  file.Signature().Ihdr(1, 1, 8, 0);
  // The lower-case first letter makes teXt ancillary, so the reader may keep it without knowing
  // it; it is a different type from tEXt.
  for (int i = 0; i < 22; ++i) file.Chunk("teXt", {static_cast<std::uint8_t>(i)});
  file.Idat(TinyIdat()).Iend();
  const ReadOutcome got = Read(file.Bytes());
  EXPECT_EQ(got.errorClass, "");
  ASSERT_EQ(got.chunks.size(), 25u);
  EXPECT_EQ(got.chunks[24], "IEND");
}

// A second IHDR in a broken file must not change how the first one's image data is laid out: a
// 2 x 1 Adam7 image (pixel 0 in pass 1, pixel 1 in pass 6) read, and written in both modes.
TEST(ReadPng, LaterHeaderLeavesTheFirstOnesInterlace) {
  // The image data holds two reduced rows, each a filter byte and one sample: 0, 10 for pass 1 and
  // 0, 200 for pass 6. Laid out by the second header, without interlace, the one row would be 0,
  // 10, 0 and the pixels 10 and 0 instead of 10 and 200.
  const Bytes file = PngBuilder()
                         .Signature()
                         .Ihdr(2, 1, 8, 0, 1)
                         .Ihdr(2, 1, 8, 0, 0)
                         .Idat(Zlib({0, 10, 0, 200}))
                         .Iend()
                         .Bytes();
  for (const bool isExact : {false, true}) {
    SCOPED_TRACE(isExact ? "exact" : "default");
    TPNGObject image;
    image.ExactSamples = isExact;
    TMemoryStream stream(file);
    image.ReadPng(stream);
    EXPECT_EQ(image.InterlaceMode, 1);
    EXPECT_EQ(Bytes(image.PixelRow(0), image.PixelRow(0) + 2), (Bytes{10, 200}));
    TMemoryStream written;
    image.WritePng(written);
    const std::vector<ParsedChunk> chunks = ParseChunks(written.Bytes());
    ASSERT_GE(chunks.size(), 1u);
    ASSERT_EQ(chunks[0].data.size(), 13u);
    // Byte 12 is the last of the 13 bytes of IHDR, the interlace method. The size check above
    // keeps this index in range.
    EXPECT_EQ(chunks[0].data[12], 1);  // the layout the image data is written in
    // Reading the output back shows that the header and the data agree: image data written in
    // another layout than the header names would not give 10 and 200 again.
    TPNGObject again;
    TMemoryStream writtenStream(written.Bytes());
    again.ReadPng(writtenStream);
    EXPECT_EQ(Bytes(again.PixelRow(0), again.PixelRow(0) + 2), (Bytes{10, 200}));
  }
}

// A failed read does not bring back the image loaded before it. Three bytes are too few for a
// signature, so the failure comes at the very start, and still the object ends up empty, with
// width and height 0.
TEST(ReadPng, FailedReadEmptiesTheEarlierContent) {
  TPNGObject image;
  TMemoryStream good(PngBuilder().Signature().Ihdr(1, 1, 8, 0).Idat(TinyIdat()).Iend().Bytes());
  image.ReadPng(good);
  EXPECT_EQ(image.Width(), 1);
  TMemoryStream bad(Bytes{1, 2, 3});
  EXPECT_THROW(image.ReadPng(bad), EPNGInvalidFileHeader);
  EXPECT_TRUE(image.IsEmpty());
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Height(), 0);
}

// The payload and its place must both survive: pHYs stood right after IHDR, so it is looked for at
// index 1. The CRC is checked as well, since a writer must produce a valid one for a type it does
// not interpret.
TEST(WritePng, UnknownAncillaryChunkIsWrittenBackByteForByte) {
  const Bytes phys = {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1};
  const Bytes file = PngBuilder().Signature().Ihdr(1, 1, 8, 0).Chunk("pHYs", phys).Idat(TinyIdat()).Iend().Bytes();
  TPNGObject image;
  TMemoryStream in(file);
  image.ReadPng(in);
  TMemoryStream out;
  image.WritePng(out);
  const auto chunks = ParseChunks(out.Bytes());
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].type, "pHYs");
  EXPECT_EQ(chunks[1].data, phys);
  EXPECT_TRUE(chunks[1].crcMatches);
  EXPECT_EQ(chunks.back().type, "IEND");
}

// Writing an object without chunks is no error; the stream gets the eight signature bytes and
// nothing more.
TEST(WritePng, EmptyObjectWritesTheSignatureOnly) {
  TPNGObject image;
  TMemoryStream out;
  image.WritePng(out);
  EXPECT_EQ(out.Bytes(), (Bytes{137, 80, 78, 71, 13, 10, 26, 10}));
}

// Fixes the settings a new object starts with and how it behaves before any header exists. Header
// throws in that state, so callers ask HasHeader first.
TEST(PngObject, DefaultsAndSettings) {
  TPNGObject image;
  EXPECT_EQ(image.RowFilters, TRowFilters{rfSub});
  EXPECT_EQ(image.DeflateLevel, 7);
  EXPECT_EQ(image.IdatChunkLimit, 65535u);
  EXPECT_EQ(image.InterlaceMode, 0);
  EXPECT_TRUE(image.IsEmpty());
  EXPECT_FALSE(image.HasHeader());
  EXPECT_THROW(image.Header(), EPNGHeaderNotPresent);
  // A limit of 1000 is ignored without an exception and the old 65535 stays; 65536 is accepted.
  image.SetIdatChunkLimit(1000);
  EXPECT_EQ(image.IdatChunkLimit, 65535u);
  image.SetIdatChunkLimit(65536);
  EXPECT_EQ(image.IdatChunkLimit, 65536u);
  // There is no image to resize yet, so both size changes throw.
  EXPECT_THROW(image.ChangeWidth(10), EPngError);
  EXPECT_THROW(image.ChangeHeight(10), EPngError);
}

// The order of the handlers is the check: EPngError comes first, so it would catch EPngInvalidCRC
// if that derived from it. Code that catches only EPngError therefore misses CRC errors and must
// catch Exception to see both.
TEST(PngErrors, ClassesAreSiblingsWithTheirMessages) {
  try {
    RaisePngError<EPngInvalidCRC>(PngLang::kInvalidCRC);
  } catch (const EPngError&) {
    ADD_FAILURE() << "EPngInvalidCRC must not derive from EPngError";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.ClassName(), "EPngInvalidCRC");
    EXPECT_EQ(error.Message(),
              "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc "
              "error)");
  }
}

}  // namespace
