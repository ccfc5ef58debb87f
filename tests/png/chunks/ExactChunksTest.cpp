// Exact mode writes back every chunk it cannot rebuild as read byte for byte, unless a caller
// changed it; the default mode rebuilds every chunk from its fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "png/PngImage.h"
#include "tests/support/PngBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds small PNG files with chunks that the fields of their classes cannot reproduce, reads them
// in exact or default mode, writes them and compares the payloads in front of the image data.
// FileOf assembles the file, Read sets the mode and loads it, Written saves it to memory, and
// PayloadsBeforeImageData takes the result apart. Exact mode must give back the bytes as read,
// also through a copy of the image, until a caller changes a field or the colour table. The
// default mode gives the rebuilt payloads listed with the cases.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Builds the 13 header bytes: width and height with the high byte first, then bit depth and colour
// type, then zeros for compression, filter and interlace method.
Bytes HeaderBytes(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType) {
  Bytes payload;
  for (std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  for (int field : {bitDepth, colorType, 0, 0, 0}) payload.push_back(static_cast<std::uint8_t>(field));
  return payload;
}

// One chunk to put in the file. The same payload later serves as the expected result of exact
// mode.
struct FileChunk {
  const char* type;
  Bytes payload;
};

// The chunks before the image data (the header first), one row of image data, IEND.
Bytes FileOf(const std::vector<FileChunk>& chunks, const Bytes& row) {
  PngBuilder builder;
  builder.Signature();
  for (const FileChunk& chunk : chunks) builder.Chunk(chunk.type, chunk.payload);
  // The row already starts with its filter byte, so it is deflated as it stands into a single
  // IDAT.
  return builder.Idat(Zlib(row)).Iend().Bytes();
}

void Read(TPNGObject& image, const Bytes& file, bool exact) {
  // The mode is set before reading, so the reader already works in it when it meets the damaged
  // chunks.
  image.ExactSamples = exact;
  TMemoryStream stream(file);
  image.ReadPng(stream);
}

Bytes Written(TPNGObject& image) {
  TMemoryStream stream;
  image.WritePng(stream);
  return stream.Bytes();
}

// Payloads of the chunks before the first IDAT.
std::vector<Bytes> PayloadsBeforeImageData(const Bytes& file) {
  std::vector<Bytes> payloads;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    // Stopping here keeps the image data and IEND out of the comparison, so the cases judge only
    // the chunks they list.
    if (chunk.type == "IDAT") break;
    EXPECT_TRUE(chunk.crcMatches) << chunk.type;
    payloads.push_back(chunk.data);
  }
  return payloads;
}

// A zTXt payload: keyword, separator, method 0, the text as zlib deflates it at our default level 7.
Bytes CompressedText(const std::string& keyword, const std::string& text) {
  return Joined(Joined(Text(keyword), {0, 0}), Zlib(Text(text), 7));
}

// The first byte is the filter type None; then come gray 10 with alpha 255 and gray 20 with alpha
// 0.
const Bytes kGreyAlphaRow = {0, 10, 255, 20, 0};  // 2 x 1 grey+alpha, 8 bits
const Bytes kPaletteRow = {0, 0, 1};              // 2 x 1 palette, 8 bits

struct Case {
  const char* name;
  std::vector<FileChunk> chunks;  // before the image data, the header first
  Bytes row;
  // One payload per entry of chunks, in the same order, header included.
  std::vector<Bytes> defaultPayloads;  // what the default mode writes for each of them
};

// Lists the damaged chunks with their rebuilt forms. In the case {'A', 0, 0} the payload has only
// three bytes and is read as plain text, so its text is one zero byte and not empty. With two
// palettes the first keeps its count of three entries: the second overwrites entries 0 and 1, so
// the first is rebuilt as the 40s and 50s followed by its own 30, 31, 32.
std::vector<Case> DamagedChunkCases() {
  const Bytes greyAlpha = HeaderBytes(2, 1, 8, 4);
  const Bytes palette = HeaderBytes(2, 1, 8, 3);
  // Twelve bytes make four palette entries. Their values differ from the grey ramp, so the exact
  // and the default result cannot be confused.
  const Bytes twelve = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const Bytes stream = Zlib(Text("hello"));
  return {
      {"tEXt without a separator", {{"IHDR", greyAlpha}, {"tEXt", Text("ABCD")}}, kGreyAlphaRow,
       {greyAlpha, Text(std::string("ABCD\0", 5))}},
      {"empty tEXt", {{"IHDR", greyAlpha}, {"tEXt", {}}}, kGreyAlphaRow, {greyAlpha, {0}}},
      {"tEXt of two bytes", {{"IHDR", greyAlpha}, {"tEXt", {'A', 0}}}, kGreyAlphaRow, {greyAlpha, {0}}},
      {"zTXt of method 1", {{"IHDR", greyAlpha}, {"zTXt", Joined({'K', 0, 1}, stream)}}, kGreyAlphaRow,
       {greyAlpha, CompressedText("K", " ")}},
      {"zTXt whose stream does not inflate", {{"IHDR", greyAlpha}, {"zTXt", {'K', 0, 0, 1, 2, 3, 4}}}, kGreyAlphaRow,
       {greyAlpha, CompressedText("K", " ")}},
      {"zTXt without a separator", {{"IHDR", greyAlpha}, {"zTXt", Text("KEYWORD")}}, kGreyAlphaRow,
       {greyAlpha, CompressedText("KEYWORD", " ")}},
      {"zTXt cut after the method", {{"IHDR", greyAlpha}, {"zTXt", {'A', 0, 0}}}, kGreyAlphaRow,
       {greyAlpha, CompressedText("A", std::string(1, '\0'))}},
      {"zTXt with bytes after its stream", {{"IHDR", greyAlpha}, {"zTXt", Joined(Joined({'K', 0, 0}, stream), {7, 7})}},
       kGreyAlphaRow, {greyAlpha, CompressedText("K", "hello")}},
      {"tIME of 6 bytes", {{"IHDR", greyAlpha}, {"tIME", {7, 208, 6, 1, 12, 30}}}, kGreyAlphaRow,
       {greyAlpha, Bytes(7, 0)}},
      {"tIME of 8 bytes", {{"IHDR", greyAlpha}, {"tIME", {7, 208, 6, 1, 12, 30, 45, 0}}}, kGreyAlphaRow,
       {greyAlpha, Bytes(7, 0)}},
      // The grey ramp takes the colour table: entry n is n, n, n.
      {"PLTE in a grey+alpha image", {{"IHDR", greyAlpha}, {"PLTE", twelve}}, kGreyAlphaRow,
       {greyAlpha, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}}},
      // Both are written from the one colour table, which the second filled last.
      {"two PLTE chunks",
       {{"IHDR", palette}, {"PLTE", {10, 11, 12, 20, 21, 22, 30, 31, 32}}, {"PLTE", {40, 41, 42, 50, 51, 52}}},
       kPaletteRow,
       {palette, {40, 41, 42, 50, 51, 52, 30, 31, 32}, {40, 41, 42, 50, 51, 52}}},
      {"IHDR with a byte after its fields", {{"IHDR", Joined(greyAlpha, {0x55})}}, kGreyAlphaRow, {greyAlpha}},
  };
}

TEST(ExactChunks, DamagedChunksComeBackAsReadInExactModeAndRebuiltByDefault) {
  for (const Case& c : DamagedChunkCases()) {
    SCOPED_TRACE(c.name);
    const Bytes file = FileOf(c.chunks, c.row);
    std::vector<Bytes> asRead;
    // Collects the input payloads, which are what exact mode has to write, damage included.
    for (const FileChunk& chunk : c.chunks) asRead.push_back(chunk.payload);
    {
      SCOPED_TRACE("exact");
      TPNGObject image;
      Read(image, file, /*exact=*/true);
      const Bytes written = Written(image);
      // Comparing the whole lists also catches a chunk that was dropped, added or moved.
      EXPECT_EQ(PayloadsBeforeImageData(written), asRead);
      // A second writing gives the same file.
      EXPECT_EQ(Written(image), written);
    }
    {
      SCOPED_TRACE("default");
      // The default mode gets its own image, so nothing kept by the exact read can influence it.
      TPNGObject image;
      Read(image, file, /*exact=*/false);
      EXPECT_EQ(PayloadsBeforeImageData(Written(image)), c.defaultPayloads);
    }
  }
}

TEST(ExactChunks, ChunksTheCallerChangesAreRebuiltInExactMode) {
  const Bytes greyAlpha = HeaderBytes(2, 1, 8, 4);
  const Bytes file = FileOf({{"IHDR", greyAlpha},
                             {"tEXt", Text("ABCD")},
                             {"zTXt", {'K', 0, 1, 9, 9}},
                             {"tIME", {7, 208, 6, 1, 12, 30}},
                             {"PLTE", {0, 1, 2, 3, 4, 5}}},
                            kGreyAlphaRow);
  TPNGObject image;
  Read(image, file, /*exact=*/true);
  // Chunks keep their file order with the header at index 0, so 1 to 3 are the text, compressed
  // text and time chunks. The palette at 4 is changed through the colour table instead.
  auto& text = dynamic_cast<TChunktEXt&>(*image.ChunkList.ItemAt(1));
  text.Text = "new";
  auto& compressed = dynamic_cast<TChunkzTXt&>(*image.ChunkList.ItemAt(2));
  compressed.Keyword = "Key";
  auto& time = dynamic_cast<TChunktIME&>(*image.ChunkList.ItemAt(3));
  time.Second = 59;
  // In a grey+alpha image the colour table holds the grey ramp, so entry 1 was 1, 1, 1. The change
  // is made in the table and not in the chunk, and the palette must still count as changed.
  image.Header().DibInfo.bmiColors[1].rgbGreen = 200;
  const std::vector<Bytes> payloads = PayloadsBeforeImageData(Written(image));
  // Stops the test if a chunk is missing, since the lines below index the list directly.
  ASSERT_EQ(payloads.size(), 5u);
  EXPECT_EQ(payloads[1], Text(std::string("ABCD\0new", 8)));
  // Only the keyword was set. The text stayed empty because method 1 is not read, and the expected
  // stream here is that of an empty text, not of the single space in the default cases.
  EXPECT_EQ(payloads[2], CompressedText("Key", ""));
  // The six-byte payload never reached the fields, so the old date is gone once the chunk is
  // rebuilt: six zero bytes and the new second.
  EXPECT_EQ(payloads[3], (Bytes{0, 0, 0, 0, 0, 0, 59}));
  // The palette had two entries, so six bytes are written, now from the colour table: 0, 0, 0 and
  // the changed 1, 200, 1.
  EXPECT_EQ(payloads[4], (Bytes{0, 0, 0, 1, 200, 1}));
}

TEST(ExactChunks, ACopyOfAnExactImageKeepsTheDamagedChunks) {
  const Bytes greyAlpha = HeaderBytes(2, 1, 8, 4);
  const std::vector<FileChunk> chunks = {
      {"IHDR", greyAlpha}, {"tEXt", Text("ABCD")}, {"tIME", {1, 2, 3}}, {"PLTE", {9, 8, 7}}};
  TPNGObject source;
  Read(source, FileOf(chunks, kGreyAlphaRow), /*exact=*/true);
  TPNGObject copy;
  // The copy is never told to use exact mode, so both the mode and the payloads as read must come
  // across with the assignment.
  copy.AssignFrom(source);
  std::vector<Bytes> asRead;
  for (const FileChunk& chunk : chunks) asRead.push_back(chunk.payload);
  // Rebuilding would give different bytes for all but the header: a separator after ABCD, seven
  // zeros for the time and 0, 0, 0 for the palette.
  EXPECT_EQ(PayloadsBeforeImageData(Written(copy)), asRead);
}

}  // namespace
