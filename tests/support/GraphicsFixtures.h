// Fixtures for drawing and conversion tests: small PNG images built in memory, and a 32-bit canvas to read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/Canvas.h"
#include "platform/Gdi.h"
#include "platform/Streams.h"
#include "png/PngObject.h"
#include "tests/support/PngBuilder.h"

using ByteRow = std::vector<std::uint8_t>;

struct ExtraChunk {
  const char* type;
  std::vector<std::uint8_t> payload;
};

// A PNG of the given rows (packed samples without the filter byte; each gets filter type None),
// with extra chunks between IHDR and IDAT, e.g. PLTE and tRNS.
inline std::vector<std::uint8_t> PngOf(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                                       std::uint8_t colorType, const std::vector<ByteRow>& rows,
                                       const std::vector<ExtraChunk>& extra = {}) {
  std::vector<std::uint8_t> raw;
  for (const ByteRow& row : rows) {
    raw.push_back(0);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  PngBuilder png;
  png.Signature().Ihdr(width, height, bitDepth, colorType);
  for (const ExtraChunk& chunk : extra) png.Chunk(chunk.type, chunk.payload);
  png.Idat(Zlib(raw)).Iend();
  return png.Bytes();
}

inline void LoadPng(TPNGObject& image, const std::vector<std::uint8_t>& bytes) {
  TMemoryStream stream(std::vector<unsigned char>(bytes.begin(), bytes.end()));
  image.ReadPng(stream);
}

// Pixel words as a 32-bit DIB holds them: blue in bits 0-7, green 8-15, red 16-23, fourth byte 24-31.
constexpr std::uint32_t Bgr(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t fourth = 0) {
  return std::uint32_t{blue} | (std::uint32_t{green} << 8) | (std::uint32_t{red} << 16) | (std::uint32_t{fourth} << 24);
}

// A memory context holding a top-down 32-bit DIB section whose pixels the test reads directly,
// and a canvas over that context.
class DibCanvas {
 public:
  DibCanvas(int width, int height, std::uint32_t fill = Bgr(0, 0, 0)) : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    pixels_ = static_cast<std::uint32_t*>(bits);
    EXPECT_NE(pixels_, nullptr);
    previous_ = SelectObject(dc_, bitmap_);
    canvas_.SetHandle(dc_);
    for (int i = 0; i < width * height; ++i) pixels_[i] = fill;
  }
  ~DibCanvas() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  DibCanvas(const DibCanvas&) = delete;
  DibCanvas& operator=(const DibCanvas&) = delete;

  TCanvas& Canvas() { return canvas_; }
  HDC Dc() const { return dc_; }
  std::uint32_t& At(int x, int y) { return pixels_[y * width_ + x]; }
  std::uint32_t Rgb(int x, int y) const { return pixels_[y * width_ + x] & 0x00FFFFFF; }
  std::vector<std::uint32_t> Words() const { return std::vector<std::uint32_t>(pixels_, pixels_ + width_ * height_); }

 private:
  int width_;
  int height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  std::uint32_t* pixels_ = nullptr;
  TCanvas canvas_;
};

// The pixels of any bitmap as 32-bit words, rows top-down, read through GetDIBits.
inline std::vector<std::uint32_t> BitmapWords(HBITMAP bitmap, int width, int height) {
  std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), words.data(), &info, DIB_RGB_COLORS), height);
  DeleteDC(dc);
  return words;
}
