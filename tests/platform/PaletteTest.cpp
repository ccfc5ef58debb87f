// Logical palettes: entries in and out, and the nearest entry to a colour.
#include <gtest/gtest.h>

#include "platform/Gdi.h"

namespace {

// Builds logical palettes from short entry lists and checks creation, nearest-colour search,
// copying of entries and deletion through handles. Each handle comes from CreatePalette and goes
// back through DeleteObject, after which the palette functions must answer with their failure
// values.
LOGPALETTE PaletteOf(std::initializer_list<PALETTEENTRY> entries) {
  LOGPALETTE palette{};
  palette.palVersion = 0x300;
  for (const PALETTEENTRY& entry : entries) palette.palPalEntry[palette.palNumEntries++] = entry;
  return palette;
}

TEST(GetNearestPaletteIndex, LeastSquaredDistanceWithTheLowestIndexOnTies) {
  const LOGPALETTE entries = PaletteOf({{100, 0, 0, 0}, {0, 100, 0, 0}, {50, 50, 0, 0}, {50, 50, 0, 0}});
  HPALETTE palette = CreatePalette(&entries);
  ASSERT_NE(palette, nullptr);
  struct Case {
    COLORREF color;
    // The expected index. For RGB(60, 40, 0) the squared distances are 40² + 40² = 3200 to entry
    // 0, 60² + 60² = 7200 to entry 1 and 10² + 10² = 200 to entries 2 and 3, so 2 wins as the
    // lower of the equal pair.
    UINT want;
  };
  const Case kCases[] = {
      {RGB(50, 50, 0), 2},   // exact, and the same as entry 3
      {RGB(0, 100, 0), 1},   // exact
      {RGB(60, 40, 0), 2},   // 200 against 3200 and 3200 + ...
      {RGB(75, 25, 0), 0},   // 1250 to entry 0 and to entry 2
      {RGB(25, 75, 0), 1},   // 1250 to entry 1 and to entry 2
      {RGB(0, 0, 255), 2},   // 5000 + 65025 beats 10000 + 65025
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.color);
    EXPECT_EQ(GetNearestPaletteIndex(palette, c.color), c.want);
  }
  EXPECT_TRUE(DeleteObject(palette));
  // The deleted handle must be recognised as such, not searched.
  EXPECT_EQ(GetNearestPaletteIndex(palette, RGB(0, 0, 0)), CLR_INVALID);
}

TEST(GetPaletteEntries, CopiesOnlyTheEntriesThatExist) {
  const LOGPALETTE entries = PaletteOf({{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}});
  HPALETTE palette = CreatePalette(&entries);
  PALETTEENTRY out[256] = {};
  EXPECT_EQ(GetPaletteEntries(palette, 0, 256, out), 3u);
  EXPECT_EQ(out[2].peBlue, 9);
  // Five entries are asked for from index 2, but only 3 - 2 = 1 exists; it is written to the start
  // of out.
  EXPECT_EQ(GetPaletteEntries(palette, 2, 5, out), 1u);
  EXPECT_EQ(out[0].peRed, 7);
  // A start index equal to the entry count copies nothing.
  EXPECT_EQ(GetPaletteEntries(palette, 3, 1, out), 0u);
  EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 3u);  // the size
  DeleteObject(palette);
  EXPECT_EQ(GetPaletteEntries(palette, 0, 256, out), 0u);
}

// Both ends of the range are tried from outside, with 0 and 257, and the upper end from inside
// with 256. A null pointer is refused as well.
TEST(CreatePalette, NeedsOneTo256Entries) {
  LOGPALETTE entries{};
  entries.palVersion = 0x300;
  EXPECT_EQ(CreatePalette(&entries), nullptr);
  entries.palNumEntries = 257;
  EXPECT_EQ(CreatePalette(&entries), nullptr);
  EXPECT_EQ(CreatePalette(nullptr), nullptr);
  entries.palNumEntries = 256;
  HPALETTE palette = CreatePalette(&entries);
  EXPECT_NE(palette, nullptr);
  EXPECT_TRUE(DeleteObject(palette));
  // The second deletion of the same handle reports failure.
  EXPECT_FALSE(DeleteObject(palette));
}

}  // namespace
