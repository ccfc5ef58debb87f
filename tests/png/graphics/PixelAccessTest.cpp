// Single pixels, transparency kind and key colour, and the platform palette of an image.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/SystemColors.h"
#include "png/PngImage.h"
#include "tests/support/GraphicsFixtures.h"

namespace {

// The tests build small PNGs in memory, load them into a TPNGObject and compare its answers with
// packed colours, raw row bytes and the platform's own palette calls. Colours carry red in the low
// byte, green above it and blue on top, while the stored RGB rows run blue, green, red, so the
// write tests look at the bytes as well as at the colour read back. Tables of cases run in one
// loop with a new image per case. The palette tests also count live GDI objects around an inner
// scope, so images must be destroyed before the second count.
constexpr TColor Rgb(int red, int green, int blue) { return red | (green << 8) | (blue << 16); }
constexpr TColor Gray(int level) { return Rgb(level, level, level); }

// Four RGB triples as a PLTE chunk holds them: black, white, (10, 20, 30) and (40, 50, 60). Cell
// value 3 therefore reads as Rgb(40, 50, 60), and 4 is the first index beyond the palette.
const std::vector<std::uint8_t> kFourEntries = {0, 0, 0, 255, 255, 255, 10, 20, 30, 40, 50, 60};

TEST(PixelColor, OutsideTheImageIsZeroAndWritesNothing) {
  TPNGObject image;
  LoadPng(image, PngOf(3, 2, 8, 2, {ByteRow(9, 7), ByteRow(9, 7)}));
  // A row of 3 pixels takes 9 bytes and is padded to 12, since DIB rows end on a multiple of four.
  // Copying 2 * 12 bytes takes in the padding, so a stray write there would show too.
  const std::vector<std::uint8_t> before(image.Header().ColorPlane, image.Header().ColorPlane + 2 * 12);
  struct Case {
    int x, y;
  };
  // One step past the left, right, bottom and top edges of the 3 x 2 image.
  for (const Case& c : {Case{-1, 0}, Case{3, 0}, Case{0, 2}, Case{0, -1}}) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    EXPECT_EQ(image.PixelColor(c.x, c.y), 0);
    image.SetPixelColor(c.x, c.y, Rgb(1, 2, 3));
  }
  EXPECT_EQ(std::vector<std::uint8_t>(image.Header().ColorPlane, image.Header().ColorPlane + 2 * 12), before);
  // The last pixel inside still reads 7, 7, 7, so the zeros above come from the bounds and not
  // from a blank image.
  EXPECT_EQ(image.PixelColor(2, 1), Rgb(7, 7, 7));

  TPNGObject empty;
  EXPECT_EQ(empty.PixelColor(0, 0), 0);
  empty.SetPixelColor(0, 0, 0);  // no header: nothing to do, nothing raised
}

TEST(PixelColor, ReadsEachColourTypeAsItsStorageHoldsIt) {
  ByteRow wide(300);
  // The product wraps at 256: pixel 299 holds 2093 % 256 = 45.
  for (int x = 0; x < 300; ++x) wide[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x * 7);
  // gAMA 1.0 makes the gamma table differ from the identity; gray + alpha ignores it.
  const ExtraChunk gamma{"gAMA", {0x00, 0x01, 0x86, 0xA0}};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> png;
    int x, y;
    TColor want;
  };
  // Cells are packed from the high bits down. In 0x53 the second 4-bit cell is 3, shown as 3 * 17
  // = 51; 0b11011000 holds the 2-bit samples 3, 1, 2, 0; pixel 9 of the 1-bit row is the second
  // bit of the second byte. In the palette case, row 1 starts with index 3, whose entry is (40,
  // 50, 60).
  const Case kCases[] = {
      {"gray 8, 300 wide, last pixel", PngOf(300, 1, 8, 0, {wide}), 299, 0, Gray(299 * 7 % 256)},
      {"gray 1, set cell", PngOf(10, 1, 1, 0, {{0b10000000, 0b01000000}}), 0, 0, Gray(255)},
      {"gray 1, clear cell", PngOf(10, 1, 1, 0, {{0b10000000, 0b01000000}}), 1, 0, Gray(0)},
      {"gray 1, second byte", PngOf(10, 1, 1, 0, {{0b10000000, 0b01000000}}), 9, 0, Gray(255)},
      {"gray 4, cell 3", PngOf(2, 1, 4, 0, {{0x53}}), 1, 0, Gray(51)},
      // 2-bit samples live in 4-bit cells; sample s shows level 85 s.
      {"gray 2, sample 1", PngOf(4, 1, 2, 0, {{0b11011000}}), 1, 0, Gray(85)},
      {"gray 2, sample 2", PngOf(4, 1, 2, 0, {{0b11011000}}), 2, 0, Gray(170)},
      {"gray + alpha under gamma", PngOf(2, 1, 8, 4, {{100, 255, 30, 0}}, {gamma}), 1, 0, Gray(30)},
      {"palette", PngOf(2, 2, 8, 3, {{0, 1}, {3, 2}}, {{"PLTE", kFourEntries}}), 0, 1, Rgb(40, 50, 60)},
      {"RGB ignores alpha", PngOf(1, 2, 8, 6, {{1, 2, 3, 4}, {5, 6, 7, 0}}), 0, 1, Rgb(5, 6, 7)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TPNGObject image;
    LoadPng(image, c.png);
    EXPECT_EQ(image.PixelColor(c.x, c.y), c.want);
  }
}

TEST(PixelColor, PaletteCellBeyondThePaletteRaises) {
  TPNGObject image;
  // Index 5 does not stop the load; it raises only when that pixel is read, and its neighbour with
  // index 1 still reads white.
  LoadPng(image, PngOf(2, 1, 8, 3, {{1, 5}}, {{"PLTE", kFourEntries}}));
  EXPECT_EQ(image.PixelColor(0, 0), Rgb(255, 255, 255));
  EXPECT_THROW(static_cast<void>(image.PixelColor(1, 0)), EPngError);
}

TEST(SetPixelColor, RgbStoresBlueGreenRedAndReadsBack) {
  TPNGObject image;
  LoadPng(image, PngOf(3, 2, 8, 2, {ByteRow(9, 0), ByteRow(9, 0)}));
  image.SetPixelColor(1, 1, Rgb(0x11, 0x22, 0x33));
  // Three bytes per pixel put pixel 1 at bytes 3 to 5.
  const unsigned char* row = image.PixelRow(1);
  EXPECT_EQ(row[3], 0x33);
  EXPECT_EQ(row[4], 0x22);
  EXPECT_EQ(row[5], 0x11);
  EXPECT_EQ(image.PixelColor(1, 1), Rgb(0x11, 0x22, 0x33));
  // The same column in the other row is still black, so the write found the right row.
  EXPECT_EQ(image.PixelColor(1, 0), 0);
}

TEST(SetPixelColor, OneBitPaletteImageChangesOneBit) {
  TPNGObject image;
  LoadPng(image, PngOf(16, 1, 1, 3, {{0x00, 0x00}}, {{"PLTE", {0, 0, 0, 255, 255, 255}}}));
  // Pixel 9 is bit 1 from the left in byte 1, mask 0x80 >> 1 = 0x40. White is entry 1, so that bit
  // is set and byte 0 stays as it was.
  image.SetPixelColor(9, 0, clWindow);  // a system colour: white
  const unsigned char* row = image.PixelRow(0);
  EXPECT_EQ(row[0], 0x00);
  EXPECT_EQ(row[1], 0b01000000);
  // The palette has no (20, 20, 20); black at entry 0 is nearer than white, so the bit is cleared
  // again.
  image.SetPixelColor(9, 0, Rgb(20, 20, 20));
  EXPECT_EQ(row[1], 0x00);
}

TEST(SetPixelColor, CellsTakeAnIndexTheyCanHold) {
  // Red and blue; the table's unused entries are black, the nearest to black by far, but a
  // 1-bit cell can only name entries 0 and 1: equally far, so the lower one.
  TPNGObject image;
  LoadPng(image, PngOf(8, 1, 1, 3, {{0xFF}}, {{"PLTE", {255, 0, 0, 0, 0, 255}}}));
  // Pixel 3 is the fourth bit from the left, and index 0 clears it: 0xFF becomes 0b11101111.
  // Reading back gives red, the colour of the entry chosen, not the black asked for.
  image.SetPixelColor(3, 0, Rgb(0, 0, 0));
  EXPECT_EQ(image.PixelRow(0)[0], 0b11101111);
  EXPECT_EQ(image.PixelColor(3, 0), Rgb(255, 0, 0));

  TPNGObject gray;
  LoadPng(gray, PngOf(2, 1, 4, 0, {{0x00}}));
  // Pixel 1 is the low half of the byte, so the result is 0x03 and the high half keeps pixel 0.
  gray.SetPixelColor(1, 0, Gray(50));  // nearest ramp level 51, cell 3
  EXPECT_EQ(gray.PixelRow(0)[0], 0x03);

  TPNGObject grayAlpha;
  LoadPng(grayAlpha, PngOf(2, 1, 8, 4, {{0, 77, 0, 88}}));
  // Gray and alpha lie in separate rows, one byte per pixel each, so writing a colour leaves the
  // alpha of 88 in place.
  grayAlpha.SetPixelColor(1, 0, Rgb(9, 200, 200));  // the red byte, as it is
  EXPECT_EQ(grayAlpha.PixelRow(0)[1], 9);
  EXPECT_EQ(grayAlpha.AlphaRow(0)[1], 88);
}

TEST(TransparencyKind, FollowsColourTypeAndTransparencyChunk) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> png;
    TTransparencyKind want;
    TColor key;
  };
  const ExtraChunk palette{"PLTE", kFourEntries};
  // A tRNS key holds two bytes per sample, high byte first, so {0, 0x80} means level 0x80. In a
  // palette, one fully transparent entry can serve as the key: {255, 0} gives entry 1, white. With
  // {0, 0} two entries are transparent, more than one key can name, so the kind is partial, though
  // KeyColor still gives the first of them.
  const Case kCases[] = {
      {"RGBA", PngOf(1, 1, 8, 6, {{1, 2, 3, 4}}), tkPartial, 0},
      {"gray + alpha", PngOf(1, 1, 8, 4, {{1, 2}}), tkPartial, 0},
      {"RGB with tRNS", PngOf(1, 1, 8, 2, {{1, 2, 3}}, {{"tRNS", {0, 0x10, 0, 0x20, 0, 0x30}}}), tkKeyColor,
       Rgb(0x10, 0x20, 0x30)},
      {"gray with tRNS", PngOf(1, 1, 8, 0, {{1}}, {{"tRNS", {0, 0x80}}}), tkKeyColor, Gray(0x80)},
      {"palette, tRNS 255 0", PngOf(1, 1, 8, 3, {{1}}, {palette, {"tRNS", {255, 0}}}), tkKeyColor,
       Rgb(255, 255, 255)},
      {"palette, tRNS 0 0", PngOf(1, 1, 8, 3, {{1}}, {palette, {"tRNS", {0, 0}}}), tkPartial, Rgb(0, 0, 0)},
      {"gray", PngOf(1, 1, 8, 0, {{1}}), tkNone, 0},
      {"palette", PngOf(1, 1, 8, 3, {{1}}, {palette}), tkNone, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TPNGObject image;
    LoadPng(image, c.png);
    EXPECT_EQ(image.TransparencyKind(), c.want);
    EXPECT_EQ(image.IsTransparent(), c.want != tkNone);
    EXPECT_EQ(image.KeyColor(), c.key);
  }
  TPNGObject empty;
  // Without a header the key colour is plain 0, while the other three calls raise, AdoptPalette
  // even for a null handle.
  EXPECT_EQ(empty.KeyColor(), 0);
  EXPECT_THROW(static_cast<void>(empty.TransparencyKind()), EPNGHeaderNotPresent);
  EXPECT_THROW(static_cast<void>(empty.CurrentPalette()), EPNGHeaderNotPresent);
  EXPECT_THROW(empty.AdoptPalette(nullptr), EPNGHeaderNotPresent);
}

TEST(CurrentPalette, IsBuiltOnceFromAll256TableEntries) {
  // Taken before the images exist; the inner scope ends their lives before the count is compared
  // again.
  const int liveBefore = GdiLiveObjectCount();
  {
    TPNGObject rgb;
    LoadPng(rgb, PngOf(1, 1, 8, 2, {{1, 2, 3}}));
    EXPECT_EQ(rgb.CurrentPalette(), nullptr);

    TPNGObject image;
    LoadPng(image, PngOf(1, 1, 8, 3, {{1}}, {{"PLTE", kFourEntries}}));
    HPALETTE palette = image.CurrentPalette();
    ASSERT_NE(palette, nullptr);
    // The second call returns the same handle, so the palette is kept by the image and not built
    // anew.
    EXPECT_EQ(image.CurrentPalette(), palette);
    PALETTEENTRY entries[256];
    // The file gives 4 entries but the palette has 256. Entry 3 comes from the file, and entry
    // 200, beyond it, is black.
    EXPECT_EQ(GetPaletteEntries(palette, 0, 256, entries), 256u);
    EXPECT_EQ(entries[3].peRed, 40);
    EXPECT_EQ(entries[3].peBlue, 60);
    EXPECT_EQ(entries[200].peGreen, 0);
  }
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);  // the image freed its palette
}

TEST(AdoptPalette, ReplacesTheEntriesGivenAndDropsTheCachedPalette) {
  const int liveBefore = GdiLiveObjectCount();
  {
    TPNGObject image;
    ByteRow many(3 * 20);
    // Ascending bytes make entry n equal to (3n, 3n + 1, 3n + 2), so an entry left alone can be
    // told from a replaced one.
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint8_t>(i);
    LoadPng(image, PngOf(1, 1, 8, 3, {{17}}, {{"PLTE", many}}));
    // Asked for before the adoption, so that there is a cached palette to drop.
    HPALETTE before = image.CurrentPalette();

    LOGPALETTE entries{};
    entries.palVersion = 0x300;
    entries.palNumEntries = 16;
    for (int i = 0; i < 16; ++i) entries.palPalEntry[i] = {200, static_cast<BYTE>(i), 100, 0};
    HPALETTE given = CreatePalette(&entries);
    image.AdoptPalette(given);
    const RGBQUAD* table = image.Header().DibInfo.bmiColors;
    EXPECT_EQ(table[15].rgbRed, 200);
    EXPECT_EQ(table[15].rgbGreen, 15);
    EXPECT_EQ(table[15].rgbBlue, 100);
    EXPECT_EQ(table[16].rgbRed, 48);  // entry 16 of the file: bytes 48, 49, 50
    // Adopting 16 entries does not shorten the palette: the chunk still counts 20.
    EXPECT_EQ(image.ChunkList.FirstOfClass<TChunkPLTE>()->EntryCount, 20);
    EXPECT_EQ(GetPaletteEntries(before, 0, 1, nullptr), 0u);  // deleted
    HPALETTE after = image.CurrentPalette();
    EXPECT_NE(after, before);
    // The new palette is built from the adopted table: (200, 3, 100) is exactly entry 3.
    EXPECT_EQ(GetNearestPaletteIndex(after, RGB(200, 3, 100)), 3u);
    // DeleteObject succeeds only on a live handle, so the image copied the entries and did not
    // take the palette over.
    EXPECT_TRUE(DeleteObject(given));  // still the caller's

    TPNGObject rgb;
    LoadPng(rgb, PngOf(1, 1, 8, 2, {{1, 2, 3}}));
    rgb.AdoptPalette(given);  // deleted and unused: nothing happens
  }
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
}

}  // namespace
