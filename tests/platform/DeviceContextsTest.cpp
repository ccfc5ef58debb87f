// Device contexts: selection and its rules, colours, the screen context, pixels and fills.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/Gdi.h"
#include "tests/support/GraphicsFixtures.h"

namespace {

TEST(SelectObject, ReturnsThePreviousBitmapStartingWithTheStockOne) {
  const int liveBefore = GdiLiveObjectCount();
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP first = CreateBitmap(2, 2, 1, 32, nullptr);
  HBITMAP second = CreateBitmap(3, 3, 1, 32, nullptr);
  // A new context already has a bitmap selected, and this call hands it back. Its 1 x 1 size and
  // single bit per pixel tell it from the 32-bit bitmaps made here.
  HGDIOBJ stock = SelectObject(dc, first);
  ASSERT_NE(stock, nullptr);
  BITMAP description{};
  ASSERT_NE(GetObjectA(stock, sizeof description, &description), 0);
  EXPECT_EQ(description.bmWidth, 1);
  EXPECT_EQ(description.bmBitsPixel, 1);
  EXPECT_FALSE(DeleteObject(stock));  // stock objects stay

  // Each selection returns the bitmap it displaces. Going stock, first, second and stock again
  // leaves both of our bitmaps unselected, and only then can they be deleted.
  EXPECT_EQ(SelectObject(dc, second), first);
  EXPECT_EQ(SelectObject(dc, stock), second);
  EXPECT_TRUE(DeleteObject(first));
  EXPECT_TRUE(DeleteObject(second));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
}

TEST(SelectObject, ABitmapLivesInOneContextAndCannotBeDeletedThere) {
  const int liveBefore = GdiLiveObjectCount();
  HDC one = CreateCompatibleDC(nullptr);
  HDC two = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateBitmap(2, 2, 1, 1, nullptr);
  HGDIOBJ stock = SelectObject(one, bitmap);
  // The refused call changes nothing in the second context: it still holds its stock bitmap when
  // the selection succeeds further down.
  EXPECT_EQ(SelectObject(two, bitmap), nullptr);
  EXPECT_FALSE(DeleteObject(bitmap));  // still selected: it stays, and the leak shows
  // The three are the two contexts and the bitmap. Stock bitmaps are not counted, or the number
  // would be higher.
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore + 3);
  EXPECT_TRUE(DeleteDC(one));  // gives the bitmap free
  EXPECT_NE(SelectObject(two, bitmap), nullptr);
  // The stock handle came from the first context but fits here too, as both started with the same
  // one.
  EXPECT_EQ(SelectObject(two, stock), bitmap);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteDC(two));
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
}

// Every new context holds the same stock bitmap, so drawing into one must not show in another
// (nor race with a context on another thread).
TEST(SelectObject, DrawingIntoTheStockBitmapGoesNowhere) {
  const int liveBefore = GdiLiveObjectCount();
  HDC drawn = CreateCompatibleDC(nullptr);
  HDC other = CreateCompatibleDC(nullptr);
  HDC source = CreateCompatibleDC(nullptr);
  HBITMAP white = CreateBitmap(1, 1, 1, 32, nullptr);
  HGDIOBJ stock = SelectObject(source, white);
  const RECT all{0, 0, 1, 1};
  HBRUSH brush = CreateSolidBrush(RGB(255, 255, 255));
  // The source has to be proven white first; with a black source the black pixels read at the end
  // would prove nothing.
  ASSERT_EQ(FillRect(source, &all, brush), 1);
  ASSERT_EQ(GetPixel(source, 0, 0), RGB(255, 255, 255));

  // SetPixel must report a colour and has none to report here, so it returns CLR_INVALID. The
  // fills and blits below return success although they leave no trace.
  EXPECT_EQ(SetPixel(drawn, 0, 0, RGB(255, 255, 255)), CLR_INVALID);
  EXPECT_EQ(FillRect(drawn, &all, brush), 1);  // taken, as the screen takes it
  EXPECT_TRUE(BitBlt(drawn, 0, 0, 1, 1, source, 0, 0, SRCCOPY));
  EXPECT_TRUE(BitBlt(drawn, 0, 0, 1, 1, source, 0, 0, NOTSRCCOPY));
  const std::uint32_t whitePixel = 0x00FFFFFF;
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  // One row of one 32-bit pixel is exactly four bytes, so the single word whitePixel serves as the
  // whole image.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  // White is written last on purpose: a context that kept its drawing would be white at this
  // point, whatever the inverted copy before it had left.
  EXPECT_EQ(StretchDIBits(drawn, 0, 0, 1, 1, 0, 0, 1, 1, &whitePixel, &info, DIB_RGB_COLORS, SRCCOPY), 1);
  // Here the bitmap is named by its own handle instead of through a context. The result counts the
  // rows set, and 0 means the write was refused.
  EXPECT_EQ(SetDIBits(nullptr, stock, 0, 1, &whitePixel, &info, DIB_RGB_COLORS), 0);

  // The stock bitmap starts black and stays so, seen from any context.
  EXPECT_EQ(GetPixel(drawn, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(other, 0, 0), RGB(0, 0, 0));

  EXPECT_TRUE(DeleteObject(brush));
  // White must leave its context before it can be deleted; a bitmap that is still selected is
  // refused.
  EXPECT_EQ(SelectObject(source, stock), white);
  EXPECT_TRUE(DeleteObject(white));
  EXPECT_TRUE(DeleteDC(source));
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_TRUE(DeleteDC(drawn));
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
}

TEST(SelectObject, RefusesWhatCannotBeSelected) {
  HDC dc = CreateCompatibleDC(nullptr);
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateBitmap(1, 1, 1, 1, nullptr);
  LOGPALETTE entries{};
  entries.palNumEntries = 1;
  HPALETTE palette = CreatePalette(&entries);
  // Every refusal returns null, the same whether the context, the object or the pairing of the two
  // is at fault.
  EXPECT_EQ(SelectObject(screen, bitmap), nullptr);
  // In GDI a palette goes into a context through SelectPalette, so SelectObject turns this valid
  // handle down.
  EXPECT_EQ(SelectObject(dc, palette), nullptr);
  EXPECT_EQ(SelectObject(dc, nullptr), nullptr);
  EXPECT_EQ(SelectObject(nullptr, bitmap), nullptr);
  // None of the selections succeeded, so nothing holds the bitmap and the deletion goes through.
  // The next line then tries the stale handle.
  DeleteObject(bitmap);
  EXPECT_EQ(SelectObject(dc, bitmap), nullptr);  // deleted
  DeleteObject(palette);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

TEST(DeviceContext, ColoursStartWhiteOnBlackAndReturnThePreviousValue) {
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SetBkColor(dc, RGB(1, 2, 3)), RGB(255, 255, 255));
  EXPECT_EQ(SetBkColor(dc, RGB(4, 5, 6)), RGB(1, 2, 3));
  EXPECT_EQ(SetTextColor(dc, RGB(7, 8, 9)), RGB(0, 0, 0));
  EXPECT_EQ(GetBkColor(dc), RGB(4, 5, 6));
  EXPECT_EQ(GetTextColor(dc), RGB(7, 8, 9));
  DeleteDC(dc);
  // The context is gone, so there is no previous colour to return. CLR_INVALID cannot be mistaken
  // for one, because RGB leaves the top byte zero.
  EXPECT_EQ(SetBkColor(dc, 0), CLR_INVALID);
  EXPECT_EQ(SetTextColor(dc, 0), CLR_INVALID);
}

TEST(DeviceContext, ScreenContextIsReleasedNotDeleted) {
  const int liveBefore = GdiLiveObjectCount();
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  // A screen context counts as a live object until it is released, so a forgotten ReleaseDC shows
  // up as a leak.
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore + 1);
  EXPECT_FALSE(DeleteDC(screen));
  {
    // The canvas lives in a scope of its own so that its handles are gone before the final count.
    DibCanvas source(1, 1, Bgr(1, 1, 1));
    EXPECT_TRUE(BitBlt(screen, 0, 0, 1, 1, source.Dc(), 0, 0, SRCCOPY));  // drawn nowhere
  }
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  // Releasing works once, and only for a context that GetDC gave; a memory context has to go
  // through DeleteDC instead.
  EXPECT_EQ(ReleaseDC(nullptr, screen), 0);
  HDC memory = CreateCompatibleDC(nullptr);
  EXPECT_EQ(ReleaseDC(nullptr, memory), 0);
  DeleteDC(memory);
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
}

TEST(DeviceContext, PixelsAndFillsTakeTheNearestColourTheBitmapHolds) {
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  // The negative height puts the top row first in memory, so cells[0] to cells[3] are row 0. Two
  // palette entries are in use, which leaves black and blue as the only colours.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -2, 1, 8, BI_RGB, 0, 0, 0, 2, 0};
  info.bmiColors[0] = {0, 0, 0, 0};
  info.bmiColors[1] = {255, 0, 0, 0};  // blue
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, section);
  auto* cells = static_cast<std::uint8_t*>(bits);

  // SetPixel returns the colour stored, not the one asked for. By squared distance RGB(10, 10,
  // 200) is 3225 from blue and 40200 from black, so index 1 is written.
  EXPECT_EQ(SetPixel(dc, 1, 0, RGB(10, 10, 200)), RGB(0, 0, 255));
  EXPECT_EQ(cells[1], 1);
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 0, 255));
  // Columns run from 0 to 3, so 4 is the first one outside.
  EXPECT_EQ(GetPixel(dc, 4, 0), CLR_INVALID);

  // A blue of 180 is 75 away from full blue and 180 away from black, so the fill also writes index
  // 1.
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 180));
  // Right and bottom are exclusive: bottom 1 ends the fill after row 0, and right 10 is cut to the
  // width of 4.
  const RECT area{2, -5, 10, 1};  // clipped to columns 2 and 3 of row 0
  EXPECT_EQ(FillRect(dc, &area, brush), 1);
  EXPECT_EQ(cells[2], 1);
  EXPECT_EQ(cells[3], 1);
  EXPECT_EQ(cells[4 + 2], 0);  // row 1 untouched (rows are 4 bytes)
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_EQ(FillRect(dc, &area, brush), 0);

  // The section must be deselected before DeleteObject, which refuses a selected bitmap.
  SelectObject(dc, previous);
  DeleteObject(section);
  DeleteDC(dc);
}

}  // namespace
