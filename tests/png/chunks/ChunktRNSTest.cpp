// The transparency chunk: size limit, the key-colour flag, the key colour in both directions.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/ChunkLoad.h"

namespace {

// Checks how a transparency chunk turns its payload into an alpha table, a flag and a key colour,
// and how SetKeyColor turns a colour back into a payload. What the bytes mean depends on the
// colour type in the header, so the header is loaded before the chunk, and for palette images with
// a palette the PLTE chunk goes in between. KeyColor then looks up colours through that palette.
// Rgb packs a colour with red in the lowest byte, the order in which TColor values are compared
// here.
TColor Rgb(int red, int green, int blue) { return red | (green << 8) | (blue << 16); }

// Resetting the gamma tables first keeps them at identity, so palette bytes reach the colour table
// unchanged and can be compared directly.
void AddHeader(TPNGObject& image, int colorType, int bitDepth = 8) {
  image.ResetGamma();
  LoadChunk(image, "IHDR", HeaderPayload(4, 4, bitDepth, colorType));
}

TChunktRNS& LoadTrns(TPNGObject& image, const Bytes& payload) {
  return dynamic_cast<TChunktRNS&>(LoadChunk(image, "tRNS", payload));
}

TEST(ChunktRNS, PayloadOfMoreThan256BytesIsRejectedBeforeAnythingChanges) {
  TPNGObject image;
  AddHeader(image, 3);
  TChunktRNS trns(&image);
  EXPECT_THROW(LoadInto(trns, "tRNS", Bytes(257, 0)), EPNGInvalidPalette);
  EXPECT_FALSE(trns.HasKeyColor);
  // A new chunk has an all-zero table. The opaque fill that a successful load does has therefore
  // not started when the size is refused.
  EXPECT_TRUE(std::all_of(trns.AlphaTable, trns.AlphaTable + 256, [](std::uint8_t a) { return a == 0; }));
  // 256 bytes is the largest size accepted, one for each possible palette index. One zero among
  // opaque entries also sets the flag.
  Bytes full(256, 255);
  full[200] = 0;
  LoadInto(trns, "tRNS", full);
  EXPECT_TRUE(trns.HasKeyColor);
  EXPECT_EQ(trns.AlphaTable[200], 0);
  EXPECT_EQ(SavedPayload(trns, "tRNS"), full);
}

TEST(ChunktRNS, KeyColorFlagByColourType) {
  struct Case {
    const char* name;
    int colorType;
    Bytes payload;
    // The flag is preset to the opposite of the wanted value where loading must write it, and to
    // the same value for gray alpha and rgba, where loading must leave it alone. In the palette
    // cases it ends up true just where exactly one entry is below 255, so two zeros give false.
    bool before, want;
  };
  const Case kCases[] = {
      {"palette, one zero", 3, {255, 0, 255}, false, true},
      {"palette, one partial", 3, {255, 128}, false, true},
      {"palette, two zeros", 3, {0, 0}, true, false},
      {"palette, all opaque", 3, {255, 255}, true, false},
      {"palette, empty", 3, {}, true, false},
      {"gray", 0, {0, 0x80}, false, true},
      {"gray, 6 bytes", 0, {1, 2, 3, 4, 5, 6}, false, true},
      {"rgb", 2, {0, 1, 0, 2, 0, 3}, false, true},
      {"gray alpha keeps false", 4, {0, 0}, false, false},
      {"rgba keeps true", 6, {0, 0, 0, 0, 0, 0}, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TPNGObject image;
    AddHeader(image, c.colorType);
    TChunktRNS trns(&image);
    trns.HasKeyColor = c.before;
    LoadInto(trns, "tRNS", c.payload);
    EXPECT_EQ(trns.HasKeyColor, c.want);
  }
}

TEST(ChunktRNS, EntriesBeyondThePayloadStayOpaque) {
  TPNGObject image;
  AddHeader(image, 3);
  TChunktRNS trns(&image);
  // The 7s stand for values left from earlier use. They must all be gone after a two-byte load:
  // two entries come from the payload and the other 254 become 255.
  std::fill(trns.AlphaTable, trns.AlphaTable + 256, 7);
  LoadInto(trns, "tRNS", {10, 20});
  EXPECT_EQ(trns.AlphaTable[0], 10);
  EXPECT_EQ(trns.AlphaTable[1], 20);
  EXPECT_TRUE(std::all_of(trns.AlphaTable + 2, trns.AlphaTable + 256, [](std::uint8_t a) { return a == 255; }));
}

TEST(ChunktRNS, KeyColorByColourType) {
  const Bytes palette = {1, 2, 3, 0x10, 0x20, 0x30, 7, 8, 9};
  struct Case {
    const char* name;
    int colorType, bitDepth;
    // Gray and rgb payloads hold two bytes per sample, and only the low byte of each pair reaches
    // the colour: 0x1234 gives 0x34. For palette images the index of the first zero alpha picks
    // the entry, so {255, 0, 255} means entry 1, which is 0x10, 0x20, 0x30.
    Bytes trns;
    TColor want;
  };
  const Case kCases[] = {
      {"gray", 0, 8, {0x00, 0x80}, Rgb(0x80, 0x80, 0x80)},
      {"gray 16-bit takes the low byte", 0, 16, {0x12, 0x34}, Rgb(0x34, 0x34, 0x34)},
      {"gray 2-bit sample is not scaled", 0, 2, {0x00, 0x03}, Rgb(3, 3, 3)},
      {"gray with 6 bytes uses the first two", 0, 8, {0x00, 0x44, 0x55, 0x66, 0x77, 0x88}, Rgb(0x44, 0x44, 0x44)},
      {"rgb", 2, 8, {0x00, 0x10, 0x00, 0x20, 0x00, 0x30}, Rgb(0x10, 0x20, 0x30)},
      {"rgb 16-bit takes the low bytes", 2, 16, {0xAB, 0x10, 0xCD, 0x20, 0xEF, 0x30}, Rgb(0x10, 0x20, 0x30)},
      {"palette, entry 1 transparent", 3, 8, {255, 0, 255}, Rgb(0x10, 0x20, 0x30)},
      {"palette, first zero wins", 3, 8, {255, 255, 0, 0}, Rgb(7, 8, 9)},
      {"palette, no zero alpha", 3, 8, {255, 128}, 0},
      {"gray alpha", 4, 8, {0x00, 0x80}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TPNGObject image;
    AddHeader(image, c.colorType, c.bitDepth);
    // KeyColor needs the palette chunk to look up the entry, so it is loaded ahead of the tRNS
    // chunk. The other colour types ignore it and get none.
    if (c.colorType == 3) LoadChunk(image, "PLTE", palette);
    EXPECT_EQ(LoadTrns(image, c.trns).KeyColor(), c.want);
  }
}

TEST(ChunktRNS, PaletteKeyColorOutsideThePaletteRaises) {
  TPNGObject image;
  AddHeader(image, 3);
  LoadChunk(image, "PLTE", {1, 2, 3, 4, 5, 6});
  // The first zero alpha is at index 2, but six palette bytes make only entries 0 and 1. The load
  // itself succeeds; the range check strikes when the colour is asked for.
  TChunktRNS& trns = LoadTrns(image, {255, 255, 0});
  EXPECT_THROW(trns.KeyColor(), EPngError);
}

TEST(ChunktRNS, PaletteImageWithoutPaletteHasBlackKeyColor) {
  TPNGObject image;
  AddHeader(image, 3);
  // The colour table holds 9, 9, 9 at the transparent index, which shows that without a PLTE chunk
  // the result is 0 and not whatever the table contains.
  image.Header().DibInfo.bmiColors[1] = RGBQUAD{9, 9, 9, 0};
  EXPECT_EQ(LoadTrns(image, {255, 0}).KeyColor(), 0);
}

TEST(ChunktRNS, SetKeyColorOnPaletteImages) {
  const TColor kColor = Rgb(0x11, 0x22, 0x33);
  const RGBQUAD kEntry{/*blue=*/0x33, /*green=*/0x22, /*red=*/0x11, 0};
  struct Case {
    const char* name;
    std::vector<int> entriesHoldingColor;
    Bytes want;
  };
  // The payload is cut just after the matching entry: a match at index 5 gives five 255s and one
  // 0, six bytes in all. The search covers the colour table past the eight palette entries, so
  // index 200 is found and gives 201 bytes. With no match a single zero is written.
  const Case kCases[] = {
      {"at entry 5", {5}, {255, 255, 255, 255, 255, 0}},
      {"first match wins", {5, 7}, {255, 255, 255, 255, 255, 0}},
      {"absent", {}, {0}},
      {"beyond the palette, in the table", {200}, [] {
         Bytes want(201, 255);
         want[200] = 0;
         return want;
       }()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TPNGObject image;
    AddHeader(image, 3);
    // Eight gray entries fill the palette, none of them equal to the colour searched for, so only
    // the entries planted below can match.
    LoadChunk(image, "PLTE", Bytes(8 * 3, 0x80));
    for (int entry : c.entriesHoldingColor) image.Header().DibInfo.bmiColors[entry] = kEntry;
    // Ten zero bytes differ from the wanted payloads in length and content, so leftovers of the
    // old payload would show.
    TChunktRNS& trns = LoadTrns(image, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    trns.SetKeyColor(kColor);
    EXPECT_TRUE(trns.HasKeyColor);
    EXPECT_EQ(SavedPayload(trns, "tRNS"), c.want);
  }
}

TEST(ChunktRNS, SetKeyColorOnGrayAndRgbImages) {
  struct Case {
    const char* name;
    int colorType;
    Bytes want;
    TColor wantKey;
  };
  const TColor kColor = Rgb(0x10, 0x20, 0x30);
  const Case kCases[] = {
      {"gray takes the red byte", 0, {0x00, 0x10}, Rgb(0x10, 0x10, 0x10)},
      {"rgb", 2, {0x00, 0x10, 0x00, 0x20, 0x00, 0x30}, kColor},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TPNGObject image;
    AddHeader(image, c.colorType);
    // The one-byte payload is too short for either type, so SetKeyColor has to resize it: two
    // bytes for gray, six for rgb, each sample with a zero high byte.
    TChunktRNS& trns = LoadTrns(image, {0xFF});
    trns.SetKeyColor(kColor);
    EXPECT_TRUE(trns.HasKeyColor);
    EXPECT_EQ(trns.KeyColor(), c.wantKey);
    EXPECT_EQ(SavedPayload(trns, "tRNS"), c.want);
  }
}

TEST(ChunktRNS, SetKeyColorOnOtherColourTypesKeepsThePayloadSize) {
  TPNGObject image;
  AddHeader(image, 6);
  TChunktRNS& trns = LoadTrns(image, {9, 9, 9});
  trns.SetKeyColor(Rgb(1, 2, 3));
  EXPECT_TRUE(trns.HasKeyColor);
  // The old 9s are cleared although the colour has no place in this colour type; only the length
  // of three survives.
  EXPECT_EQ(SavedPayload(trns, "tRNS"), (Bytes{0, 0, 0}));
}

TEST(ChunktRNS, CopyTakesTableFlagAndPayload) {
  TPNGObject image;
  AddHeader(image, 3);
  TChunktRNS& source = LoadTrns(image, {255, 0, 255});
  TChunktRNS copy(&image);
  copy.CopyFrom(source);
  EXPECT_TRUE(copy.HasKeyColor);
  EXPECT_EQ(copy.AlphaTable[1], 0);
  // Entry 3 lies past the three payload bytes, so its 255 shows that the whole table is copied and
  // not just the part that the payload covers.
  EXPECT_EQ(copy.AlphaTable[3], 255);
  EXPECT_EQ(SavedPayload(copy, "tRNS"), (Bytes{255, 0, 255}));
  TChunktIME other(&image);
  EXPECT_THROW(copy.CopyFrom(other), EPngError);
}

}  // namespace
