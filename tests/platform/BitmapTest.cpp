// TBitmap: size, adopted handles, pixel formats, transparency, canvas, clipboard data and assignment.
#include "platform/Bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/SystemColors.h"
#include "tests/support/GraphicsFixtures.h"

namespace {

// Drives TBitmap through its public calls and checks the result in two ways: by its own getters,
// and by reading the GDI bitmap behind Handle() with GetObjectA or BitmapWords. A test gives the
// bitmap a size or a handle, paints through Canvas(), may convert the pixel format, then compares
// words listed row by row from the top. Where object lifetime matters, the live object count is
// taken before an inner block and compared after it, once the bitmaps in the block are destroyed.
constexpr std::uint32_t kWhite = Bgr(255, 255, 255);

// Paints pixels through the canvas, row by row.
void Paint(TBitmap& bitmap, const std::vector<std::uint32_t>& words) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      const std::uint32_t w = words[static_cast<std::size_t>(y * bitmap.Width() + x)];
      // Bgr words hold red in bits 16 to 23, while RGB() puts red in the low byte, so the channels
      // are unpacked and rebuilt: 0x00C80A0A, which is Bgr(200, 10, 10), becomes 0x000A0AC8.
      bitmap.Canvas().SetPixel(x, y, static_cast<TColor>(RGB(static_cast<BYTE>(w >> 16), static_cast<BYTE>(w >> 8),
                                                             static_cast<BYTE>(w))));
    }
  }
}

BITMAP DescriptionOf(HBITMAP handle) {
  BITMAP description{};
  EXPECT_NE(GetObjectA(handle, sizeof description, &description), 0);
  return description;
}

TEST(TBitmap, NewPixelsAreWhiteAndResizingKeepsTheRest) {
  const int liveBefore = GdiLiveObjectCount();
  {
    TBitmap bitmap;
    EXPECT_TRUE(bitmap.Empty());
    bitmap.SetWidth(2);
    EXPECT_TRUE(bitmap.Empty());  // no height yet
    bitmap.SetHeight(2);
    ASSERT_FALSE(bitmap.Empty());
    EXPECT_EQ(DescriptionOf(bitmap.Handle()).bmBitsPixel, 32);
    EXPECT_EQ(BitmapWords(bitmap.Handle(), 2, 2), std::vector<std::uint32_t>(4, kWhite));
    bitmap.Canvas().SetPixel(1, 1, clRed);
    // Widening shifts positions in the word list: the red pixel (1, 1) moves from index 1 * 2 + 1
    // = 3 to 1 * 3 + 1 = 4, and the new column 2 comes up white.
    bitmap.SetSize(3, 2);
    EXPECT_EQ(BitmapWords(bitmap.Handle(), 3, 2),
              (std::vector<std::uint32_t>{kWhite, kWhite, kWhite, kWhite, Bgr(255, 0, 0), kWhite}));
    // The canvas follows the new handle.
    bitmap.Canvas().SetPixel(2, 0, clBlue);
    EXPECT_EQ(BitmapWords(bitmap.Handle(), 3, 2)[2], Bgr(0, 0, 255));
    bitmap.SetSize(0, 2);
    EXPECT_TRUE(bitmap.Empty());
  }
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
}

TEST(TBitmap, AdoptsHandlesAndFreesThem) {
  const int liveBefore = GdiLiveObjectCount();
  {
    TBitmap bitmap;
    bitmap.SetSize(4, 4);
    BITMAPINFO info{};
    // A negative height asks for a top-down section; the bitmap must still report Height() as 3.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 5, -3, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bitmap.SetHandle(section);
    EXPECT_EQ(GdiLiveObjectCount(), liveBefore + 1);  // the old one is gone
    EXPECT_EQ(bitmap.Handle(), section);
    EXPECT_EQ(bitmap.Width(), 5);
    EXPECT_EQ(bitmap.Height(), 3);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);

    // Releasing hands ownership back, so the test has to delete the section itself or the final
    // count would be one too high.
    HBITMAP released = bitmap.ReleaseHandle();
    EXPECT_EQ(released, section);
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_TRUE(DeleteObject(released));
  }
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
}

TEST(TBitmap, PixelFormatsKeepColoursTheyCanHold) {
  const std::uint32_t r = Bgr(200, 10, 10), g = Bgr(10, 200, 10), b = Bgr(10, 10, 200);
  struct Case {
    const char* name;
    TPixelFormat format;
    WORD bitsPixel;
    std::vector<std::uint32_t> painted;
    std::vector<std::uint32_t> want;
  };
  const std::uint32_t k = Bgr(0, 0, 0);
  // Four distinct colours do not fit a 1-bit table, so the second case falls back to black and
  // white. Red (200, 10, 10) goes to black: its squared distance is 40200 there and 123075 to
  // white.
  const Case kCases[] = {
      {"black and white to 1 bit", TPixelFormat::pf1bit, 1, {k, kWhite, kWhite, k}, {k, kWhite, kWhite, k}},
      {"three colours to 1 bit: the fixed table", TPixelFormat::pf1bit, 1, {r, g, b, kWhite}, {k, k, k, kWhite}},
      {"two colours to 1 bit: their own table", TPixelFormat::pf1bit, 1, {r, g, g, r}, {r, g, g, r}},
      {"three colours to 4 bits", TPixelFormat::pf4bit, 4, {r, g, b, r}, {r, g, b, r}},
      {"three colours to 8 bits", TPixelFormat::pf8bit, 8, {r, g, b, g}, {r, g, b, g}},
      {"24 bits", TPixelFormat::pf24bit, 24, {r, g, b, kWhite}, {r, g, b, kWhite}},
      {"32 bits", TPixelFormat::pf32bit, 32, {r, g, b, kWhite}, {r, g, b, kWhite}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TBitmap bitmap;
    bitmap.SetSize(2, 2);
    // Painting comes before the conversion because a bitmap's own table is built from the colours
    // present at that moment.
    Paint(bitmap, c.painted);
    bitmap.SetPixelFormat(c.format);
    EXPECT_EQ(bitmap.PixelFormat(), c.format);
    const BITMAP description = DescriptionOf(bitmap.Handle());
    EXPECT_EQ(description.bmBitsPixel, c.bitsPixel);
    EXPECT_NE(description.bmBits, nullptr);
    EXPECT_EQ(BitmapWords(bitmap.Handle(), 2, 2), c.want);
  }
}

TEST(TBitmap, TransparentColourIsTheBottomLeftPixelUntilSet) {
  TBitmap bitmap;
  EXPECT_EQ(bitmap.TransparentColor(), 0);
  bitmap.SetSize(3, 2);
  bitmap.Canvas().SetPixel(0, 1, static_cast<TColor>(RGB(1, 2, 3)));
  EXPECT_EQ(bitmap.TransparentColor(), static_cast<TColor>(RGB(1, 2, 3)));
  // clWindow is a system colour constant; the getter returns it unresolved, and setting it does
  // not switch Transparent() on.
  bitmap.SetTransparentColor(clWindow);
  EXPECT_EQ(bitmap.TransparentColor(), clWindow);  // stored as given
  EXPECT_FALSE(bitmap.Transparent());
  bitmap.SetTransparent(true);
  EXPECT_TRUE(bitmap.Transparent());
}

TEST(TBitmap, CanvasFillsWithTheBrushColour) {
  TBitmap bitmap;
  bitmap.SetSize(3, 1);
  bitmap.Canvas().BrushColor = clHighlight;
  // The right and bottom edges are exclusive: columns 1 and 2 are filled, and column 0 stays
  // white.
  bitmap.Canvas().FillRect(TRect{1, 0, 3, 1});
  const std::uint32_t highlight = Bgr(0, 120, 215);
  EXPECT_EQ(BitmapWords(bitmap.Handle(), 3, 1), (std::vector<std::uint32_t>{kWhite, highlight, highlight}));
  EXPECT_EQ(bitmap.Canvas().Pixel(1, 0), static_cast<TColor>(RGB(0, 120, 215)));
  EXPECT_EQ(bitmap.Canvas().Pixel(3, 0), -1);
}

TEST(TBitmap, ClipboardDataIsAnIndependentCopy) {
  const int liveBefore = GdiLiveObjectCount();
  {
    TBitmap bitmap;
    bitmap.SetSize(2, 1);
    Paint(bitmap, {Bgr(200, 10, 10), Bgr(10, 10, 200)});
    bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    UINT format = 0;
    HGDIOBJ data = nullptr;
    HPALETTE palette = nullptr;
    bitmap.SaveToClipboardFormat(format, data, palette);
    EXPECT_EQ(format, CF_BITMAP);
    ASSERT_NE(data, nullptr);
    ASSERT_NE(palette, nullptr);
    PALETTEENTRY entries[256];
    EXPECT_EQ(GetPaletteEntries(palette, 0, 256, entries), 256u);
    // In the fixed 8-bit table this blue would land at index 4 (36 * 0 + 6 * 0 + 4), so 1 shows
    // that the second painted colour kept its own slot.
    EXPECT_EQ(GetNearestPaletteIndex(palette, RGB(10, 10, 200)), 1u);  // the colours' own table

    bitmap.Canvas().SetPixel(0, 0, clWhite);  // the data keeps what was saved
    TBitmap loaded;
    loaded.LoadFromClipboardFormat(format, data, palette);
    EXPECT_EQ(loaded.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(BitmapWords(loaded.Handle(), 2, 1), (std::vector<std::uint32_t>{Bgr(200, 10, 10), Bgr(10, 10, 200)}));
    EXPECT_THROW(loaded.LoadFromClipboardFormat(CF_BITMAP + 1, data, palette), EInvalidGraphic);
    // Loading took a copy, so the handles still belong to the test and are freed while loaded
    // lives on.
    EXPECT_TRUE(DeleteObject(data));
    EXPECT_TRUE(DeleteObject(palette));
    EXPECT_THROW(loaded.LoadFromClipboardFormat(CF_BITMAP, data, nullptr), EInvalidGraphic);  // deleted
  }
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
}

TEST(TBitmap, AssignsAnotherBitmapAndRefusesOtherObjects) {
  TBitmap source;
  source.SetSize(2, 1);
  Paint(source, {Bgr(1, 2, 3), Bgr(4, 5, 6)});
  source.SetPixelFormat(TPixelFormat::pf24bit);
  source.SetTransparentColor(clRed);
  source.SetTransparent(true);
  TBitmap copy;
  copy.AssignFrom(source);
  EXPECT_NE(copy.Handle(), source.Handle());
  EXPECT_EQ(copy.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(copy.TransparentColor(), clRed);
  EXPECT_TRUE(copy.Transparent());
  EXPECT_EQ(BitmapWords(copy.Handle(), 2, 1), (std::vector<std::uint32_t>{Bgr(1, 2, 3), Bgr(4, 5, 6)}));
  TPersistent other;
  // EXPECT_THROW would not look at the message, hence the try block; ADD_FAILURE covers the case
  // where nothing is thrown.
  try {
    copy.AssignFrom(other);
    ADD_FAILURE() << "no error raised";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), "Cannot assign a TPersistent to a TBitmap");
  }
}

}  // namespace
