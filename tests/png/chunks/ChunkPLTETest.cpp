// The palette chunk: size checks, the colour table under gamma, writing back and entry lookup.
#include <gtest/gtest.h>

#include "tests/support/ChunkLoad.h"

namespace {

// An image whose first chunk is a palette header, as the reader leaves it.
void AddPaletteHeader(TPNGObject& image) {
  image.ResetGamma();
  LoadChunk(image, "IHDR", HeaderPayload(4, 4, 8, 3));
}

TChunkPLTE& LoadPalette(TPNGObject& image, const Bytes& payload) {
  return dynamic_cast<TChunkPLTE&>(LoadChunk(image, "PLTE", payload));
}

Bytes Ramp(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  return bytes;
}

TEST(ChunkPLTE, PayloadSizes) {
  struct Case {
    std::size_t size;
    bool loads;
    std::int32_t entries;
  };
  const Case kCases[] = {{0, true, 0},      {3, true, 1},      {30, true, 10},
                         {768, true, 256}, {771, false, 0},   {10, false, 0}, {4, false, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    TPNGObject image;
    AddPaletteHeader(image);
    if (c.loads) {
      EXPECT_EQ(LoadPalette(image, Ramp(c.size)).EntryCount, c.entries);
    } else {
      EXPECT_THROW(LoadPalette(image, Ramp(c.size)), EPNGInvalidPalette);
    }
  }
}

TEST(ChunkPLTE, RejectedPaletteChangesNothing) {
  for (std::size_t badSize : {771u, 10u}) {
    SCOPED_TRACE(badSize);
    TPNGObject image;
    AddPaletteHeader(image);
    TChunkPLTE& first = LoadPalette(image, {1, 2, 3, 4, 5, 6});
    const RGBQUAD* table = image.Header().DibInfo.bmiColors;
    RGBQUAD before[256];
    std::memcpy(before, table, sizeof before);
    // A second palette chunk in the same image, and the first one loaded again, both rejected.
    EXPECT_THROW(LoadPalette(image, Bytes(badSize, 0xEE)), EPNGInvalidPalette);
    const Bytes wire = PngBuilder().Chunk("PLTE", Bytes(badSize, 0xEE)).Bytes();
    TMemoryStream stream(Bytes(wire.begin() + 8, wire.end()));
    EXPECT_THROW(first.Load(stream, Code("PLTE"), static_cast<std::uint32_t>(badSize)), EPNGInvalidPalette);
    EXPECT_EQ(first.EntryCount, 2);
    EXPECT_EQ(std::memcmp(before, table, sizeof before), 0);
    EXPECT_EQ(table[1].rgbRed, 4);
  }
}

TEST(ChunkPLTE, IdentityGammaWritesThePaletteBackAsRead) {
  TPNGObject image;
  AddPaletteHeader(image);
  const Bytes payload = Ramp(768);
  TChunkPLTE& palette = LoadPalette(image, payload);
  // Colour-table entries are blue, green, red; the payload is red, green, blue.
  const RGBQUAD& entry = image.Header().DibInfo.bmiColors[2];
  EXPECT_EQ(entry.rgbRed, payload[6]);
  EXPECT_EQ(entry.rgbGreen, payload[7]);
  EXPECT_EQ(entry.rgbBlue, payload[8]);
  EXPECT_EQ(entry.rgbReserved, 0);
  EXPECT_EQ(SavedPayload(palette, "PLTE"), payload);
}

TEST(ChunkPLTE, GammaCorrectsOnReadingAndIsUndoneOnWriting) {
  TPNGObject image;
  AddPaletteHeader(image);
  // Gamma 1.0: GammaLUT maps 1, 64, 128 to 21, 136, 186 (worked out by hand).
  LoadChunk(image, "gAMA", {0x00, 0x01, 0x86, 0xA0});
  TChunkPLTE& palette = LoadPalette(image, {1, 64, 128});
  const RGBQUAD& entry = image.Header().DibInfo.bmiColors[0];
  EXPECT_EQ(entry.rgbRed, 21);
  EXPECT_EQ(entry.rgbGreen, 136);
  EXPECT_EQ(entry.rgbBlue, 186);
  EXPECT_EQ(SavedPayload(palette, "PLTE"), (Bytes{1, 64, 128}));
  // What is written is the inverse table applied to the table, whatever the table holds now.
  image.Header().DibInfo.bmiColors[0] = RGBQUAD{/*blue=*/255, /*green=*/21, /*red=*/186, 0};
  EXPECT_EQ(SavedPayload(palette, "PLTE"), (Bytes{128, 1, 255}));
}

TEST(ChunkPLTE, PaletteEntryRange) {
  TPNGObject image;
  AddPaletteHeader(image);
  TChunkPLTE& palette = LoadPalette(image, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x10, 0x20, 0x30});
  EXPECT_EQ(palette.PaletteEntry(0), 0x010203u);
  EXPECT_EQ(palette.PaletteEntry(3), 0x102030u);
  EXPECT_THROW(palette.PaletteEntry(4), EPngError);
  EXPECT_THROW(palette.PaletteEntry(255), EPngError);

  TPNGObject empty;
  AddPaletteHeader(empty);
  TChunkPLTE& none = LoadPalette(empty, {});
  EXPECT_THROW(none.PaletteEntry(0), EPngError);
}

TEST(ChunkPLTE, CopyTakesTheEntryCountOnly) {
  TPNGObject image;
  AddPaletteHeader(image);
  TChunkPLTE& source = LoadPalette(image, Ramp(12));
  TChunkPLTE copy(&image);
  copy.CopyFrom(source);
  EXPECT_EQ(copy.EntryCount, 4);
  EXPECT_EQ(copy.PayloadSize(), 0u);
  TChunktRNS other(&image);
  EXPECT_THROW(copy.CopyFrom(other), EPngError);
  EXPECT_EQ(copy.EntryCount, 4);
}

TEST(ChunkPLTE, WithoutHeaderThereIsNoColourTable) {
  TPNGObject image;
  TChunkPLTE palette(&image);  // not in the list, which stays empty
  const Bytes wire = PngBuilder().Chunk("PLTE", {1, 2, 3}).Bytes();
  TMemoryStream stream(Bytes(wire.begin() + 8, wire.end()));
  EXPECT_THROW(palette.Load(stream, Code("PLTE"), 3), EPNGHeaderNotPresent);
  EXPECT_EQ(palette.EntryCount, 0);
}

}  // namespace
