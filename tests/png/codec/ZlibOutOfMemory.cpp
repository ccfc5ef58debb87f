// zlib's window allocation, made inside inflate on first use, made to fail: the platform's
// out-of-memory error must come out, as for every other allocation, not a zlib data error or a
// quiet failure. A program of its own, because it replaces malloc for the whole process.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/PngImage.h"
#include "png/codec/FastInflate.h"
#include "png/codec/ZlibAdapter.h"
#include "tests/support/PngBuilder.h"

extern "C" void* __libc_malloc(std::size_t bytes);

namespace {

// zlib's window for the default 15 window bits; nothing else of these tests asks for this size.
constexpr std::size_t kWindowBytes = std::size_t{1} << 15;
bool failWindow = false;
int windowsRefused = 0;

}  // namespace

extern "C" void* malloc(std::size_t bytes) {
  if (failWindow && bytes == kWindowBytes) {
    ++windowsRefused;
    return nullptr;
  }
  return __libc_malloc(bytes);
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// Fails the window allocation while it lives.
class WindowRefused {
 public:
  WindowRefused() {
    windowsRefused = 0;
    failWindow = true;
  }
  ~WindowRefused() { failWindow = false; }
  WindowRefused(const WindowRefused&) = delete;
  WindowRefused& operator=(const WindowRefused&) = delete;
};

Bytes TextOfLength(std::size_t length) {
  Bytes text(length);
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 4));
  return text;
}

TEST(ZlibOutOfMemory, ReadingImageDataRaisesOutOfMemory) {
  // 2 rows of 4000 RGBA pixels: inflate runs over several calls and needs its window.
  Bytes raw;
  for (int y = 0; y < 2; ++y) {
    raw.push_back(0);
    const Bytes row = TextOfLength(4000 * 4);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  PngBuilder file;
  file.Signature().Ihdr(4000, 2, 8, 6).Idat(Zlib(raw)).Iend();
  // The image data goes through zlib, not the fast inflater, which has no window to refuse.
  SetFastInflateEnabled(false);
  {
    TPNGObject image;
    TMemoryStream in(file.Bytes());
    ASSERT_NO_THROW(image.ReadPng(in));  // the file itself is sound
  }
  TPNGObject image;
  TMemoryStream in(file.Bytes());
  const WindowRefused refused;
  EXPECT_THROW(image.ReadPng(in), EOutOfMemory);
  EXPECT_GT(windowsRefused, 0);
}

TEST(ZlibOutOfMemory, FastInflaterReadsImageDataWithoutZlib) {
  if (!HasFastInflater()) GTEST_SKIP() << "built without the fast inflater";
  // With zlib's window refused, the image still reads: zlib had no part in it.
  Bytes raw;
  for (int y = 0; y < 2; ++y) {
    raw.push_back(0);
    const Bytes row = TextOfLength(4000 * 4);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  PngBuilder file;
  file.Signature().Ihdr(4000, 2, 8, 6).Idat(Zlib(raw)).Iend();
  SetFastInflateEnabled(true);
  TPNGObject image;
  TMemoryStream in(file.Bytes());
  const WindowRefused refused;
  EXPECT_NO_THROW(image.ReadPng(in));
  EXPECT_EQ(windowsRefused, 0);
  EXPECT_EQ(image.AlphaRow(1)[3999], raw.back());
}

TEST(ZlibOutOfMemory, InflateWholeRaisesOutOfMemory) {
  const Bytes stream = Zlib(TextOfLength(2000));
  HeapBlock output;
  std::size_t outputLength = 0;
  std::string errorText;
  ASSERT_TRUE(InflateWhole(stream.data(), stream.size(), output, outputLength, errorText));
  const WindowRefused refused;
  EXPECT_THROW(InflateWhole(stream.data(), stream.size(), output, outputLength, errorText), EOutOfMemory);
  EXPECT_GT(windowsRefused, 0);
}

}  // namespace
