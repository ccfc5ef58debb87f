// The compressed text chunk: method and stream checks on reading, deflating on writing.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/ChunkLoad.h"

namespace {

using namespace std::string_literals;

// Reads and writes compressed text chunks, whose payload is a keyword, a zero byte, a method byte
// and a zlib stream. Reading accepts only method 0 and an intact stream; otherwise the text is
// empty and no exception is raised. Writing deflates the text at the level set in the image and
// reports failure through the result of Save. The tests build payloads with Concat and Zlib, and
// check written ones by parsing the saved bytes again.
Bytes Concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TChunkzTXt& LoadZtxt(TPNGObject& image, const Bytes& payload) {
  return dynamic_cast<TChunkzTXt&>(LoadChunk(image, "zTXt", payload));
}

// The chunks the object writes: none when Save fails, else one.
std::vector<ParsedChunk> Saved(TChunk& chunk, bool wantResult = true) {
  TMemoryStream stream;
  EXPECT_EQ(chunk.Save(stream), wantResult);
  return ParseChunks(stream.Bytes(), 0);
}

TEST(ChunkzTXt, ReadsTheInflatedText) {
  // Longer than the 256-byte steps of the inflater, with zero bytes inside.
  std::string text;
  // The values run from 0 to 96 and start over, so a zero byte comes every 97 characters. A
  // thousand characters need four steps of 256 bytes, the last one only partly filled.
  for (int i = 0; i < 1000; ++i) text += static_cast<char>(i % 97);
  TPNGObject image;
  TChunkzTXt& chunk = LoadZtxt(image, Concat(AsBytes("Comment\0\0"s), Zlib(AsBytes(text))));
  EXPECT_EQ(chunk.Keyword, "Comment");
  EXPECT_EQ(chunk.Text, text);
}

TEST(ChunkzTXt, UnreadableTextReadsEmptyWithoutError) {
  const Bytes stream = Zlib(AsBytes("Hello, world"));
  Bytes badHeader = stream;
  // A zlib header is valid only if its first two bytes, taken as one big-endian number, divide by
  // 31. Flipping the lowest bit changes that number by one, so the division no longer works out.
  PatchByte(badHeader, 1, stream[1], static_cast<std::uint8_t>(stream[1] ^ 0x01));  // header check fails
  Bytes badChecksum = stream;
  // The stream ends with its Adler-32 checksum, so changing the last byte leaves the deflated data
  // intact and only the final comparison fails.
  PatchByte(badChecksum, stream.size() - 1, stream.back(), static_cast<std::uint8_t>(stream.back() ^ 0x01));
  // Five bytes take away the four-byte checksum and the last byte of the deflated data.
  const Bytes truncated(stream.begin(), stream.end() - 5);
  struct Case {
    const char* name;
    Bytes payload;
  };
  const Case kCases[] = {
      {"method 1", Concat(AsBytes("K\0\1"s), stream)},
      {"bad zlib header", Concat(AsBytes("K\0\0"s), badHeader)},
      {"bad checksum", Concat(AsBytes("K\0\0"s), badChecksum)},
      {"truncated stream", Concat(AsBytes("K\0\0"s), truncated)},
      {"method byte without stream", AsBytes("Key\0\0"s)},
      {"zero byte last", AsBytes("Key\0"s)},
      {"no zero byte", AsBytes("Keyword")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TPNGObject image;
    // The pointer is assigned inside the macro so that the chunk can still be inspected after the
    // check that nothing was thrown.
    TChunkzTXt* chunk = nullptr;
    EXPECT_NO_THROW(chunk = &LoadZtxt(image, c.payload));
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->Text, "");
  }
}

TEST(ChunkzTXt, ShortPayloadIsReadAsPlainText) {
  TPNGObject image;
  // Three bytes take the plain text path, so x is text here, although it stands where longer
  // payloads have the method byte.
  TChunkzTXt& chunk = LoadZtxt(image, AsBytes("A\0x"s));
  EXPECT_EQ(chunk.Keyword, "A");
  EXPECT_EQ(chunk.Text, "x");
}

TEST(ChunkzTXt, WritesKeywordMethodAndStreamAtTheDeflateLevel) {
  const std::string text = "The quick brown fox jumps over the lazy dog, the quick brown fox.";
  // Level 0 stores the text without compressing it and level 9 compresses hardest, so the streams
  // differ and a level that was ignored would be noticed.
  for (int level : {0, 9}) {
    SCOPED_TRACE(level);
    TPNGObject image;
    image.DeflateLevel = static_cast<std::uint8_t>(level);
    TChunkzTXt chunk(&image);
    chunk.Keyword = "Title";
    chunk.Text = text;
    const std::vector<ParsedChunk> chunks = Saved(chunk);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].type, "zTXt");
    EXPECT_TRUE(chunks[0].crcMatches);
    // Keyword, separator, method 0, then the stream zlib makes at that level with its standard settings.
    EXPECT_EQ(chunks[0].data, Concat(AsBytes("Title\0\0"s), Zlib(AsBytes(text), level)));
  }
}

TEST(ChunkzTXt, EmptyTextIsWrittenAndKeptAsOneSpace) {
  TPNGObject image;
  TChunkzTXt chunk(&image);
  chunk.Keyword = "K";
  const std::vector<ParsedChunk> chunks = Saved(chunk);
  ASSERT_EQ(chunks.size(), 1u);
  const Bytes& data = chunks[0].data;
  ASSERT_GE(data.size(), 3u);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 3), (Bytes{'K', 0, 0}));
  EXPECT_EQ(Unzlib(Bytes(data.begin() + 3, data.end())), AsBytes(" "));
  // Saving changes the object too: the space replaces the empty string in the Text field.
  EXPECT_EQ(chunk.Text, " ");
}

TEST(ChunkzTXt, TextThatCannotBeDeflatedWritesNothing) {
  TPNGObject image;
  image.DeflateLevel = 10;  // zlib accepts levels up to 9 only
  TChunkzTXt chunk(&image);
  chunk.Keyword = "K";
  chunk.Text = "text";
  // Save returns false and the stream stays empty, so there is no half-written chunk with a length
  // but no data.
  EXPECT_TRUE(Saved(chunk, /*wantResult=*/false).empty());
}

TEST(ChunkzTXt, WrittenChunkReadsBack) {
  TPNGObject image;
  TChunkzTXt chunk(&image);
  chunk.Keyword = "Software";
  chunk.Text = "line one\0line two"s;
  const std::vector<ParsedChunk> chunks = Saved(chunk);
  ASSERT_EQ(chunks.size(), 1u);
  // A second image reads the payload, so nothing but the written bytes can carry the keyword and
  // the text across.
  TPNGObject other;
  TChunkzTXt& read = LoadZtxt(other, chunks[0].data);
  EXPECT_EQ(read.Keyword, "Software");
  EXPECT_EQ(read.Text, "line one\0line two"s);
}

}  // namespace
