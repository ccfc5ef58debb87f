// Device contexts, DIB sections and the handle table.
#include "platform/Gdi.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>

namespace {

BITMAPINFO MakeInfo(LONG width, LONG height, WORD bitCount) {
  // Clearing everything first leaves the fields not set here at zero, including the colour table.
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = bitCount;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// Row bytes worked out by hand: bits per row rounded up to whole 32-bit words.
TEST(DibRowStride, RoundsRowsUpToFourBytes) {
  struct Case {
    std::int64_t width;
    int bitCount;
    std::int64_t want;
  };
  // 33 pixels of 1 bit need two words, so 8 bytes; 5 pixels of 24 bits are 120 bits, which take
  // four words or 16 bytes. The last row is 2147483647 * 4, already a multiple of four, and needs
  // 64-bit arithmetic.
  const Case kCases[] = {
      {1, 1, 4},   {32, 1, 4},  {33, 1, 8},   {3, 4, 4},     {9, 4, 8},    {5, 8, 8},
      {1, 24, 4},  {5, 24, 16}, {3, 32, 12},  {65535, 24, 196608},  // 196605 bytes of pixels
      {2147483647, 32, 8589934588},  // beyond 32 bits
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.bitCount);
    EXPECT_EQ(DibRowStride(c.width, c.bitCount), c.want);
  }
}

TEST(CreateDIBSection, GivesZeroFilledPlaneOfStrideTimesRows) {
  struct Case {
    LONG width;
    LONG height;
    WORD bitCount;
    std::size_t wantBytes;  // row bytes by hand, times the rows
  };
  // A negative height only turns the row order round, so its absolute value counts: 5 x -4 at 8
  // bits takes 8 * 4 = 32 bytes.
  const Case kCases[] = {
      {33, 3, 1, 8 * 3}, {3, 2, 4, 4 * 2}, {5, -4, 8, 8 * 4}, {5, 3, 24, 16 * 3}, {3, -1, 32, 12 * 1},
      {1000, 700, 24, 3000 * 700},
  };
  const int liveBefore = GdiLiveObjectCount();
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bitCount);
    const BITMAPINFO info = MakeInfo(c.width, c.height, c.bitCount);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(bits, nullptr);
    // malloc_usable_size accepts only the start of a heap block, so this check relies on the plane
    // beginning exactly where its allocation does. The block may be larger than asked, hence the
    // comparison with at least.
    EXPECT_GE(malloc_usable_size(bits), c.wantBytes);
    const auto* bytes = static_cast<const unsigned char*>(bits);
    std::size_t nonZero = 0;
    // The bytes are summed up into one check, as the largest case has 2100000 of them and would
    // otherwise report each one.
    for (std::size_t i = 0; i < c.wantBytes; ++i) nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    std::memset(bits, 0xAB, c.wantBytes);  // every byte is ours to write (the sanitizer checks it)
    EXPECT_TRUE(DeleteObject(bitmap));
  }
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
}

TEST(CreateDIBSection, WithoutContextIsAllowed) {
  const BITMAPINFO info = MakeInfo(2, 2, 8);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_NE(bits, nullptr);
  EXPECT_TRUE(DeleteObject(bitmap));
}

TEST(CreateDIBSection, RefusesWhatItCannotMake) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each one spoils an
    // otherwise valid 4 x 4 header of 8 bits, so a refusal can be put down to that change.
    void (*spoil)(BITMAPINFO&);
  };
  const Case kCases[] = {
      {"header size 41", [](BITMAPINFO& i) { i.bmiHeader.biSize = 41; }},
      {"width 0", [](BITMAPINFO& i) { i.bmiHeader.biWidth = 0; }},
      {"negative width", [](BITMAPINFO& i) { i.bmiHeader.biWidth = -4; }},
      {"height 0", [](BITMAPINFO& i) { i.bmiHeader.biHeight = 0; }},
      {"two planes", [](BITMAPINFO& i) { i.bmiHeader.biPlanes = 2; }},
      {"2 bits", [](BITMAPINFO& i) { i.bmiHeader.biBitCount = 2; }},
      {"16 bits", [](BITMAPINFO& i) { i.bmiHeader.biBitCount = 16; }},
      {"0 bits", [](BITMAPINFO& i) { i.bmiHeader.biBitCount = 0; }},
      {"run-length compression", [](BITMAPINFO& i) { i.bmiHeader.biCompression = 1; }},
      // About 2^33 bytes per row times 2^31 rows does not fit in 64 bits.
      {"too large", [](BITMAPINFO& i) {
         i.bmiHeader.biWidth = 0x7FFFFFFF;
         // The magnitude of this height, 2^31, does not even fit into a signed 32-bit value, so
         // the row count has to be worked out in a wider type.
         i.bmiHeader.biHeight = INT32_MIN;
         i.bmiHeader.biBitCount = 32;
       }},
  };
  const int liveBefore = GdiLiveObjectCount();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BITMAPINFO info = MakeInfo(4, 4, 8);
    c.spoil(info);
    int sentinel = 0;
    // The pointer starts out non-null, so finding null after the call proves that a failure clears
    // it.
    void* bits = &sentinel;
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
  }
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
}

TEST(CreateDIBSection, RefusesADeletedContext) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_TRUE(DeleteDC(dc));
  const BITMAPINFO info = MakeInfo(4, 4, 8);
  int sentinel = 0;
  void* bits = &sentinel;
  // A null context is allowed, but a deleted one is not treated as null: the call is refused and
  // clears the pointer.
  EXPECT_EQ(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  EXPECT_EQ(CreateCompatibleDC(dc), nullptr);
}

TEST(GdiHandles, DeleteOnlyOnceAndOnlyTheRightKind) {
  const int liveBefore = GdiLiveObjectCount();
  HDC dc = CreateCompatibleDC(nullptr);
  HDC compatible = CreateCompatibleDC(dc);
  ASSERT_NE(dc, nullptr);
  ASSERT_NE(compatible, nullptr);
  EXPECT_NE(dc, compatible);
  const BITMAPINFO info = MakeInfo(4, 4, 24);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  // Two contexts and one bitmap; contexts and bitmaps share this one count.
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore + 3);

  // A handle of one kind passed where the other is expected names nothing.
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(dc)));
  EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(bitmap)));
  EXPECT_FALSE(DeleteObject(nullptr));
  EXPECT_FALSE(DeleteDC(nullptr));
  // The refused deletions must leave the count alone as well as return false.
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore + 3);

  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_FALSE(DeleteObject(bitmap));
  // The second context was made from dc but does not depend on it: each is deleted on its own.
  EXPECT_TRUE(DeleteDC(compatible));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);

  // A later object does not bring a deleted handle back to life.
  HDC next = CreateCompatibleDC(nullptr);
  // The new context is created right after the deletions, when a freed place is most likely to be
  // used again, and must still get a different handle.
  EXPECT_NE(next, dc);
  EXPECT_FALSE(DeleteDC(dc));
  // Success here also shows that the stale handle on the line above did not take the new context
  // with it.
  EXPECT_TRUE(DeleteDC(next));
}

}  // namespace
