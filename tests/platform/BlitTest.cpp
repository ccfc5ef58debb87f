// Transfers between bitmaps: raster operations, the monochrome rules, stretching, clipping and overlap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/Gdi.h"
#include "tests/support/GraphicsFixtures.h"

namespace {

// A memory context holding a bitmap, both freed at the end of the test.
class Selected {
 public:
  explicit Selected(HBITMAP bitmap) : dc_(CreateCompatibleDC(nullptr)), bitmap_(bitmap) {
    EXPECT_NE(bitmap, nullptr);
    previous_ = SelectObject(dc_, bitmap);
  }
  ~Selected() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC Dc() const { return dc_; }
  HBITMAP Bitmap() const { return bitmap_; }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ previous_ = nullptr;
};

// 1-bit rows of a monochrome bitmap as GetDIBits gives them, one byte per row for widths up to 8.
std::vector<std::uint8_t> MonochromeRows(HBITMAP bitmap, int width, int height) {
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 1, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(4 * height));
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), bits.data(), &info, DIB_RGB_COLORS), height);
  DeleteDC(dc);
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < height; ++y) rows.push_back(bits[static_cast<std::size_t>(4 * y)]);
  return rows;
}

TEST(BitBlt, RasterOperationsCombineWholePixels) {
  // S and D worked bit by bit: F0 0F AA against 3C FF 55 (red, green, blue).
  const std::uint32_t source = Bgr(0xF0, 0x0F, 0xAA);
  const std::uint32_t dest = Bgr(0x3C, 0xFF, 0x55);
  struct Case {
    const char* name;
    DWORD rop;
    std::uint32_t want32;  // a 32-bit destination: all four bytes take part
    std::uint32_t want24;  // a 24-bit destination
  };
  const Case kCases[] = {
      {"copy", SRCCOPY, 0x00F00FAA, 0xF00FAA},
      {"inverted copy", NOTSRCCOPY, 0xFF0FF055, 0x0FF055},
      {"and", SRCAND, 0x00300F00, 0x300F00},
      {"or", SRCPAINT, 0x00FCFFFF, 0xFCFFFF},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DibCanvas from(1, 1, source);
    DibCanvas to32(1, 1, dest);
    ASSERT_TRUE(BitBlt(to32.Dc(), 0, 0, 1, 1, from.Dc(), 0, 0, c.rop));
    EXPECT_EQ(to32.At(0, 0), c.want32);

    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, 1, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    Selected to24(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    auto* bytes = static_cast<std::uint8_t*>(bits);
    bytes[0] = 0x55;  // blue, green, red
    bytes[1] = 0xFF;
    bytes[2] = 0x3C;
    ASSERT_TRUE(BitBlt(to24.Dc(), 0, 0, 1, 1, from.Dc(), 0, 0, c.rop));
    EXPECT_EQ(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16), static_cast<int>(c.want24));
  }
}

TEST(BitBlt, ColourToMonochromeMarksTheSourceBackgroundColour) {
  DibCanvas colour(5, 1);
  const std::uint32_t red = Bgr(255, 0, 0);
  const std::uint32_t kRow[5] = {red, Bgr(255, 255, 255), red, Bgr(254, 0, 0), Bgr(255, 0, 0, 0x7F)};
  for (int x = 0; x < 5; ++x) colour.At(x, 0) = kRow[x];
  SetBkColor(colour.Dc(), RGB(255, 0, 0));
  Selected mask(CreateBitmap(5, 1, 1, 1, nullptr));
  ASSERT_TRUE(BitBlt(mask.Dc(), 0, 0, 5, 1, colour.Dc(), 0, 0, SRCCOPY));
  // Red matches, white and almost-red do not; the fourth byte is not part of the colour.
  EXPECT_EQ(MonochromeRows(mask.Bitmap(), 5, 1), std::vector<std::uint8_t>{0b10101000});
}

TEST(BitBlt, MonochromeToColourTakesTheDestinationColours) {
  const std::uint8_t rows[2] = {0b10100000, 0};  // rows of a monochrome bitmap are padded to 2 bytes
  Selected mask(CreateBitmap(4, 1, 1, 1, rows));
  {
    DibCanvas fresh(4, 1, Bgr(1, 2, 3));  // a new context: white background, black text
    ASSERT_TRUE(BitBlt(fresh.Dc(), 0, 0, 4, 1, mask.Dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(fresh.Words(), (std::vector<std::uint32_t>{Bgr(255, 255, 255), 0, Bgr(255, 255, 255), 0}));
  }
  DibCanvas coloured(4, 1);
  SetBkColor(coloured.Dc(), RGB(0, 255, 0));
  SetTextColor(coloured.Dc(), RGB(0, 0, 255));
  SetBkColor(mask.Dc(), RGB(255, 0, 0));  // the source context's colours play no part
  ASSERT_TRUE(BitBlt(coloured.Dc(), 0, 0, 4, 1, mask.Dc(), 0, 0, SRCCOPY));
  const std::uint32_t green = Bgr(0, 255, 0);
  const std::uint32_t blue = Bgr(0, 0, 255);
  EXPECT_EQ(coloured.Words(), (std::vector<std::uint32_t>{green, blue, green, blue}));
}

TEST(BitBlt, MonochromeToMonochromeCopiesBits) {
  const std::uint8_t rows[2] = {0b11010000, 0};
  Selected source(CreateBitmap(4, 1, 1, 1, rows));
  Selected dest(CreateBitmap(4, 1, 1, 1, nullptr));
  SetBkColor(source.Dc(), RGB(0, 0, 0));  // no colour rule between two monochrome bitmaps
  ASSERT_TRUE(BitBlt(dest.Dc(), 0, 0, 4, 1, source.Dc(), 0, 0, NOTSRCCOPY));
  EXPECT_EQ(MonochromeRows(dest.Bitmap(), 4, 1), std::vector<std::uint8_t>{0b00100000});
}

TEST(StretchBlt, NearestNeighbourTakesThePixelUnderEachCentre) {
  const std::uint32_t a = Bgr(10, 0, 0), b = Bgr(20, 0, 0), c = Bgr(30, 0, 0), d = Bgr(40, 0, 0);
  DibCanvas square(2, 2);
  square.At(0, 0) = a;
  square.At(1, 0) = b;
  square.At(0, 1) = c;
  square.At(1, 1) = d;
  DibCanvas large(4, 4);
  ASSERT_TRUE(StretchBlt(large.Dc(), 0, 0, 4, 4, square.Dc(), 0, 0, 2, 2, SRCCOPY));
  EXPECT_EQ(large.Words(), (std::vector<std::uint32_t>{a, a, b, b, a, a, b, b, c, c, d, d, c, c, d, d}));

  // Four to two: the centres of the two halves fall on pixels 1 and 3.
  DibCanvas row(4, 1);
  for (int x = 0; x < 4; ++x) row.At(x, 0) = Bgr(static_cast<std::uint8_t>(x + 1), 0, 0);
  DibCanvas half(2, 1);
  ASSERT_TRUE(StretchBlt(half.Dc(), 0, 0, 2, 1, row.Dc(), 0, 0, 4, 1, SRCCOPY));
  EXPECT_EQ(half.Words(), (std::vector<std::uint32_t>{Bgr(2, 0, 0), Bgr(4, 0, 0)}));
}

TEST(StretchBlt, StretchingThereAndBackRestoresEveryPixel) {
  struct Case {
    int small;
    int large;
  };
  for (const Case& c : {Case{3, 5}, Case{3, 8}, Case{7, 9}, Case{2, 13}}) {
    SCOPED_TRACE(testing::Message() << c.small << " -> " << c.large);
    DibCanvas original(c.small, 1);
    for (int x = 0; x < c.small; ++x) original.At(x, 0) = Bgr(static_cast<std::uint8_t>(x + 1), 0, 0);
    DibCanvas stretched(c.large, 1);
    DibCanvas back(c.small, 1);
    ASSERT_TRUE(StretchBlt(stretched.Dc(), 0, 0, c.large, 1, original.Dc(), 0, 0, c.small, 1, SRCCOPY));
    ASSERT_TRUE(StretchBlt(back.Dc(), 0, 0, c.small, 1, stretched.Dc(), 0, 0, c.large, 1, SRCCOPY));
    EXPECT_EQ(back.Words(), original.Words());
  }
}

TEST(StretchBlt, NegativeWidthMirrors) {
  DibCanvas row(3, 1);
  for (int x = 0; x < 3; ++x) row.At(x, 0) = Bgr(static_cast<std::uint8_t>(x + 1), 0, 0);
  DibCanvas mirrored(3, 1);
  ASSERT_TRUE(StretchBlt(mirrored.Dc(), 3, 0, -3, 1, row.Dc(), 0, 0, 3, 1, SRCCOPY));
  EXPECT_EQ(mirrored.Words(), (std::vector<std::uint32_t>{Bgr(3, 0, 0), Bgr(2, 0, 0), Bgr(1, 0, 0)}));
}

TEST(BitBlt, PixelsOutsideEitherBitmapAreLeftAlone) {
  DibCanvas source(2, 2, Bgr(9, 9, 9));
  DibCanvas dest(3, 3, Bgr(1, 1, 1));
  // A column and a row fall off the destination, a row reads past the source.
  ASSERT_TRUE(BitBlt(dest.Dc(), 2, -1, 2, 3, source.Dc(), 0, 0, SRCCOPY));
  const std::uint32_t o = Bgr(1, 1, 1), s = Bgr(9, 9, 9);
  EXPECT_EQ(dest.Words(), (std::vector<std::uint32_t>{o, o, s, o, o, o, o, o, o}));
}

TEST(BitBlt, OverlappingCopyWithinOneBitmapReadsTheOriginal) {
  DibCanvas row(4, 1);
  for (int x = 0; x < 4; ++x) row.At(x, 0) = Bgr(static_cast<std::uint8_t>(x + 1), 0, 0);
  ASSERT_TRUE(BitBlt(row.Dc(), 1, 0, 3, 1, row.Dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(row.Words(), (std::vector<std::uint32_t>{Bgr(1, 0, 0), Bgr(1, 0, 0), Bgr(2, 0, 0), Bgr(3, 0, 0)}));
}

TEST(BitBlt, RefusesBadHandlesAndUnknownOperations) {
  DibCanvas source(1, 1, Bgr(9, 9, 9));
  DibCanvas dest(1, 1, Bgr(1, 1, 1));
  HDC deleted = CreateCompatibleDC(nullptr);
  DeleteDC(deleted);
  EXPECT_FALSE(BitBlt(dest.Dc(), 0, 0, 1, 1, source.Dc(), 0, 0, 0x00AA0029));  // leaves the destination
  EXPECT_FALSE(BitBlt(dest.Dc(), 0, 0, 1, 1, deleted, 0, 0, SRCCOPY));
  EXPECT_FALSE(BitBlt(deleted, 0, 0, 1, 1, source.Dc(), 0, 0, SRCCOPY));
  EXPECT_FALSE(StretchBlt(dest.Dc(), 0, 0, 1, 1, nullptr, 0, 0, 1, 1, SRCCOPY));
  EXPECT_EQ(dest.At(0, 0), Bgr(1, 1, 1));
}

TEST(StretchDIBits, BottomUpSourceRectangleCountsFromTheBottomRow) {
  // A 1 x 3 bottom-up 24-bit DIB: memory holds the bottom row first.
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, 3, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  const std::uint8_t bits[12] = {0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0};  // red 3 (bottom), 2, 1 (top)
  DibCanvas whole(1, 3);
  EXPECT_EQ(StretchDIBits(whole.Dc(), 0, 0, 1, 3, 0, 0, 1, 3, bits, &info, DIB_RGB_COLORS, SRCCOPY), 3);
  EXPECT_EQ(whole.Words(), (std::vector<std::uint32_t>{Bgr(1, 0, 0), Bgr(2, 0, 0), Bgr(3, 0, 0)}));
  DibCanvas bottom(1, 1);
  StretchDIBits(bottom.Dc(), 0, 0, 1, 1, 0, 0, 1, 1, bits, &info, DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(bottom.At(0, 0), Bgr(3, 0, 0));
  // A palette DIB is drawn through its colour table, stretched.
  BITMAPINFO paletted;
  std::memset(&paletted, 0, sizeof paletted);
  paletted.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -1, 1, 4, BI_RGB, 0, 0, 0, 0, 0};
  paletted.bmiColors[1] = {30, 20, 10, 0};
  paletted.bmiColors[2] = {60, 50, 40, 0};
  const std::uint8_t cells[4] = {0x12, 0, 0, 0};
  DibCanvas stretched(4, 1);
  StretchDIBits(stretched.Dc(), 0, 0, 4, 1, 0, 0, 2, 1, cells, &paletted, DIB_RGB_COLORS, SRCCOPY);
  const std::uint32_t first = Bgr(10, 20, 30), second = Bgr(40, 50, 60);
  EXPECT_EQ(stretched.Words(), (std::vector<std::uint32_t>{first, first, second, second}));
}

}  // namespace
