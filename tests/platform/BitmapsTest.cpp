// Bitmap objects: descriptions, monochrome and device-format bitmaps, DIB pixels in and out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/Gdi.h"
#include "tests/support/GraphicsFixtures.h"

namespace {

// Calls the GDI bitmap functions directly: bitmaps are created in several ways, rows are moved in
// and out as DIBs, and raw cells, colour table entries or BitmapWords output are compared with
// values worked out by hand. InfoOf builds the uncompressed header used both to create sections
// and to request rows; a positive height means bottom-up rows, a negative one top-down. It clears
// the whole structure, so biClrUsed and the colour table start at zero and a test sets just what
// it needs.
BITMAPINFO InfoOf(LONG width, LONG height, WORD bitCount) {
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, bitCount, BI_RGB, 0, 0, 0, 0, 0};
  return info;
}

// Deletes the context when the scope ends, also when a failed ASSERT leaves the test early.
class ScopedContext {
 public:
  ScopedContext() : dc_(CreateCompatibleDC(nullptr)) {}
  ~ScopedContext() { DeleteDC(dc_); }
  HDC Get() const { return dc_; }

 private:
  HDC dc_;
};

TEST(GetObjectA, DescribesEveryKindOfBitmap) {
  const int liveBefore = GdiLiveObjectCount();
  HDC dc = CreateCompatibleDC(nullptr);
  struct Case {
    const char* name;
    HBITMAP bitmap;
    LONG width, height;
    WORD bitsPixel;
    bool hasBits;
  };
  BITMAPINFO topDown = InfoOf(5, -3, 8);
  BITMAPINFO bottomUp = InfoOf(7, 2, 24);
  void* bits = nullptr;
  // The bitmaps all exist before the loop starts. A section's height keeps the sign of its header,
  // and the last entry reports 32 bits although bottomUp says 24, since CreateDIBitmap takes the
  // size from the header and the depth from the device.
  const Case kCases[] = {
      {"top-down DIB section", CreateDIBSection(nullptr, &topDown, DIB_RGB_COLORS, &bits, nullptr, 0), 5, -3, 8, true},
      {"bottom-up DIB section", CreateDIBSection(nullptr, &bottomUp, DIB_RGB_COLORS, &bits, nullptr, 0), 7, 2, 24,
       true},
      {"monochrome", CreateBitmap(9, 4, 1, 1, nullptr), 9, 4, 1, false},
      {"device format", CreateBitmap(3, 2, 1, 32, nullptr), 3, 2, 32, false},
      {"compatible", CreateCompatibleBitmap(dc, 6, 1), 6, 1, 32, false},
      {"from a DIB", CreateDIBitmap(dc, &bottomUp.bmiHeader, 0, nullptr, nullptr, DIB_RGB_COLORS), 7, 2, 32,
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.bitmap, nullptr);
    BITMAP description{};
    EXPECT_EQ(GetObjectA(c.bitmap, sizeof description, &description), static_cast<int>(sizeof description));
    EXPECT_EQ(description.bmWidth, c.width);
    EXPECT_EQ(description.bmHeight, c.height);
    EXPECT_EQ(description.bmBitsPixel, c.bitsPixel);
    EXPECT_EQ(description.bmPlanes, 1);
    EXPECT_EQ(description.bmBits != nullptr, c.hasBits);
    EXPECT_TRUE(DeleteObject(c.bitmap));
    EXPECT_EQ(GetObjectA(c.bitmap, sizeof description, &description), 0);
  }
  EXPECT_EQ(CreateBitmap(4, 4, 1, 8, nullptr), nullptr);  // neither monochrome nor the device format
  EXPECT_EQ(CreateBitmap(0, 4, 1, 1, nullptr), nullptr);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
}

TEST(CreateBitmap, MonochromeRowsArePaddedToTwoBytes) {
  // 9 pixels a row: two bytes; row 0 all set, row 1 only the last pixel.
  const std::uint8_t rows[4] = {0xFF, 0x80, 0x00, 0x80};
  // With the four-byte padding of a DIB, row 1 would start at rows[4], past the array. No colour
  // table is passed: a set bit reads as white, a clear one as black.
  HBITMAP bitmap = CreateBitmap(9, 2, 1, 1, rows);
  const std::vector<std::uint32_t> words = BitmapWords(bitmap, 9, 2);
  const std::uint32_t white = Bgr(255, 255, 255);
  for (int x = 0; x < 9; ++x) {
    EXPECT_EQ(words[static_cast<std::size_t>(x)], white) << x;
    EXPECT_EQ(words[static_cast<std::size_t>(9 + x)], x == 8 ? white : 0u) << x;
  }
  DeleteObject(bitmap);
}

TEST(GetDIBits, SameDepthKeepsIndicesAndCopiesOnlyTheTableInUse) {
  BITMAPINFO info = InfoOf(3, 1, 8);
  info.bmiHeader.biClrUsed = 3;
  // RGBQUAD lists blue first, so {0, 0, 255, 0} is red.
  info.bmiColors[0] = {0, 0, 255, 0};
  info.bmiColors[1] = {0, 255, 0, 0};
  info.bmiColors[2] = {0, 255, 0, 0};  // the same colour twice: the index must survive
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // A lookup by colour could turn this 2 into 1, since both entries are the same green; copying
  // the index cannot.
  static_cast<std::uint8_t*>(bits)[0] = 2;
  static_cast<std::uint8_t*>(bits)[1] = 0;
  static_cast<std::uint8_t*>(bits)[2] = 1;

  BITMAPINFO request = InfoOf(3, 1, 8);
  // The filler must be written after InfoOf, which clears the table; an entry still at 0x77 later
  // was not touched by GetDIBits.
  std::memset(request.bmiColors, 0x77, sizeof request.bmiColors);
  std::uint8_t cells[4] = {};
  ScopedContext dc;
  EXPECT_EQ(GetDIBits(dc.Get(), section, 0, 1, cells, &request, DIB_RGB_COLORS), 1);
  EXPECT_EQ(cells[0], 2);
  EXPECT_EQ(cells[1], 0);
  EXPECT_EQ(cells[2], 1);
  EXPECT_EQ(request.bmiColors[0].rgbRed, 255);
  EXPECT_EQ(request.bmiColors[2].rgbGreen, 255);
  EXPECT_EQ(request.bmiColors[3].rgbRed, 0x77);  // not part of the bitmap's table
  DeleteObject(section);
}

TEST(GetDIBits, OtherDepthsTakeTheFixedTableAndItsNearestColours) {
  DibCanvas source(3, 1);
  source.At(0, 0) = Bgr(255, 0, 0);
  source.At(1, 0) = Bgr(200, 200, 200);
  source.At(2, 0) = Bgr(20, 20, 20);
  HBITMAP device = CreateCompatibleBitmap(source.Dc(), 3, 1);
  {
    ScopedContext dc;
    HGDIOBJ previous = SelectObject(dc.Get(), device);
    BitBlt(dc.Get(), 0, 0, 3, 1, source.Dc(), 0, 0, SRCCOPY);
    // The bitmap leaves the context before GetDIBits reads it, as GDI requires, and before the
    // context is deleted.
    SelectObject(dc.Get(), previous);
  }
  struct Case {
    WORD bitCount;
    std::uint8_t want[3];  // cell values worked out from the fixed tables
    int whiteIndex;
  };
  // 1 bit: black, white. 4 bits: the VGA colours (bright red 9, silver 7, black 0).
  // 8 bits: a 6 x 6 x 6 cube, index 36 r + 6 g + b with levels of 51, then at 216 + g - 1 the
  // grays g * 255 / 41: 200 is nearest gray 199 (g 32), 20 nearest gray 18 (g 3).
  const Case kCases[] = {{1, {0, 1, 0}, 1}, {4, {9, 7, 0}, 15}, {8, {180, 247, 218}, 215}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bitCount);
    BITMAPINFO request = InfoOf(3, 1, c.bitCount);
    std::uint8_t bits[4] = {};
    ScopedContext dc;
    ASSERT_EQ(GetDIBits(dc.Get(), device, 0, 1, bits, &request, DIB_RGB_COLORS), 1);
    const RGBQUAD& white = request.bmiColors[c.whiteIndex];
    EXPECT_EQ(white.rgbRed + white.rgbGreen + white.rgbBlue, 3 * 255);
    for (int x = 0; x < 3; ++x) {
      // The left pixel sits in the high bits. With 4 bits, the bytes 0x97 0x00 give 9 for x = 0, 7
      // for x = 1 and 0 for x = 2.
      const int cell = c.bitCount == 8   ? bits[x]
                       : c.bitCount == 4 ? (bits[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF
                                         : (bits[0] >> (7 - x)) & 1;
      EXPECT_EQ(cell, c.want[x]) << x;
    }
  }
  DeleteObject(device);
}

TEST(GetDIBits, RowsComeInTheOrderTheRequestAsks) {
  // A top-down section: red on top, blue below.
  BITMAPINFO info = InfoOf(1, -2, 24);
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* bytes = static_cast<std::uint8_t*>(bits);
  bytes[2] = 255;  // row 0 red
  bytes[4] = 255;  // row 1 blue (blue byte first)
  ScopedContext dc;
  BITMAPINFO bottomUp = InfoOf(1, 2, 24);
  std::uint8_t out[8] = {};
  ASSERT_EQ(GetDIBits(dc.Get(), section, 0, 2, out, &bottomUp, DIB_RGB_COLORS), 2);
  EXPECT_EQ(out[0], 255);  // the bottom row, blue, comes first
  EXPECT_EQ(out[6], 255);  // then red
  // Scan line 1 counts from the bottom: the top row here.
  BITMAPINFO oneRow = InfoOf(1, 1, 24);
  std::uint8_t row[4] = {};
  // The start line counts within the bitmap's two rows, not within the one-row height of the
  // request.
  ASSERT_EQ(GetDIBits(dc.Get(), section, 1, 1, row, &oneRow, DIB_RGB_COLORS), 1);
  EXPECT_EQ(row[2], 255);
  DeleteObject(section);
}

TEST(CreateDIBitmap, HoldsTheDibUprightInTheDeviceFormat) {
  BITMAPINFO info = InfoOf(3, 2, 4);  // bottom-up, 4 bits
  info.bmiColors[1] = {3, 2, 1, 0};
  info.bmiColors[2] = {6, 5, 4, 0};
  const std::uint8_t cells[8] = {0x12, 0x00, 0, 0,   // bottom row: 1, 2, 0
                                 0x21, 0x10, 0, 0};  // top row: 2, 1, 1
  ScopedContext dc;
  HBITMAP bitmap = CreateDIBitmap(dc.Get(), &info.bmiHeader, CBM_INIT, cells, &info, DIB_RGB_COLORS);
  const std::uint32_t one = Bgr(1, 2, 3), two = Bgr(4, 5, 6);
  // The words run from the top, so the second stored row comes first: 2, 1, 1 and then 1, 2, 0,
  // with index 0 black.
  EXPECT_EQ(BitmapWords(bitmap, 3, 2), (std::vector<std::uint32_t>{two, one, one, one, two, 0}));
  DeleteObject(bitmap);
}

TEST(SetDIBits, MapsColoursToTheNearestEntryOfTheBitmapsTable) {
  BITMAPINFO info = InfoOf(2, 1, 8);
  info.bmiHeader.biClrUsed = 2;
  info.bmiColors[0] = {0, 0, 0, 0};
  info.bmiColors[1] = {0, 0, 200, 0};
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // By squared distance, (150, 10, 10) is 22700 from black and 2700 from (200, 0, 0), so it takes
  // entry 1; (60, 0, 0) is 3600 from black and 19600 from the red, so it takes entry 0.
  const std::uint32_t pixels[2] = {Bgr(150, 10, 10), Bgr(60, 0, 0)};
  const BITMAPINFO source = InfoOf(2, 1, 32);
  EXPECT_EQ(SetDIBits(nullptr, section, 0, 1, pixels, &source, DIB_RGB_COLORS), 1);
  EXPECT_EQ(static_cast<std::uint8_t*>(bits)[0], 1);
  EXPECT_EQ(static_cast<std::uint8_t*>(bits)[1], 0);
  DeleteObject(section);
}

}  // namespace
