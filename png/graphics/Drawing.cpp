// Drawing the image onto a canvas: stretched when opaque, through masks for a key colour, blended for alpha.
#include <cstdlib>

#include "platform/Canvas.h"
#include "platform/SystemColors.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PixelFormat.h"
#include "png/PngObject.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/chunks/ChunkPLTE.h"
#include "png/chunks/ChunktRNS.h"
#include "png/graphics/DeviceGuards.h"
#include "png/graphics/StorageCells.h"

namespace {

// Integer blend: exact at both ends, since (v * 255 + 255) >> 8 is v for every byte v.
inline std::uint8_t Blend(std::uint32_t source, std::uint32_t dest, std::uint32_t alpha) {
  return static_cast<std::uint8_t>((source * alpha + dest * (255 - alpha) + 255) >> 8);
}

inline void BlendPixel(unsigned char* pixel, std::uint32_t blue, std::uint32_t green, std::uint32_t red,
                       std::uint32_t alpha) {
  pixel[0] = Blend(blue, pixel[0], alpha);
  pixel[1] = Blend(green, pixel[1], alpha);
  pixel[2] = Blend(red, pixel[2], alpha);  // the fourth byte keeps the destination's
}

}  // namespace

void TPNGObject::DrawOnCanvas(TCanvas& canvas, const TRect& rect) {
  if (!HasHeader()) return;
  const TChunkIHDR& header = Header();
  switch (TransparencyKind()) {
    case tkKeyColor:
      DrawMasked(canvas.Handle(), header.ColorPlane, header.DibInfo.bmiHeader, header.DibInfo, rect,
                 ResolveSystemColor(KeyColor()));
      break;
    case tkPartial: DrawBlended(canvas.Handle(), rect); break;
    default:
      static_cast<void>(StretchDIBits(canvas.Handle(), rect.Left, rect.Top, rect.Width(),
                                      rect.Height(), 0, 0, Width(), Height(), header.ColorPlane,
                                      &header.DibInfo, DIB_RGB_COLORS, SRCCOPY));  // results are not examined
      break;
  }
}

void DrawMasked(HDC dc, const void* bits, const BITMAPINFOHEADER& header, const BITMAPINFO& info, const TRect& rect,
                TColor key) {
  const int width = rect.Width();
  const int height = rect.Height();
  const int sourceWidth = std::abs(header.biWidth);
  const int sourceHeight = std::abs(header.biHeight);
  // An empty or inverted rectangle has no room for the masks.
  if (width <= 0 || height <= 0) return;

  // Declared so that the bitmaps go first (opaque mask, transparent mask, work area, image), then
  // the contexts (work, opaque mask, transparent mask, image).
  MemoryContext imageDc(dc);
  MemoryContext transparentDc(dc);
  MemoryContext opaqueDc(dc);
  MemoryContext workDc(dc);
  SelectedBitmap image(imageDc.Get(), CreateDIBitmap(dc, &header, CBM_INIT, bits, &info, DIB_RGB_COLORS));
  SelectedBitmap work(workDc.Get(), CreateCompatibleBitmap(dc, width, height));
  SelectedBitmap transparentMask(transparentDc.Get(), CreateBitmap(width, height, 1, 1, nullptr));
  SelectedBitmap opaqueMask(opaqueDc.Get(), CreateBitmap(width, height, 1, 1, nullptr));

  // The results of these device calls are not examined: a part that could not be made draws nothing.
  // Transparent mask: 1 where the image shows the key, compared in the device's format.
  const COLORREF previousBackground = SetBkColor(imageDc.Get(), static_cast<COLORREF>(key) & 0x00FFFFFF);
  static_cast<void>(StretchBlt(transparentDc.Get(), 0, 0, width, height, imageDc.Get(), 0, 0, sourceWidth,
                               sourceHeight, SRCCOPY));
  static_cast<void>(SetBkColor(imageDc.Get(), previousBackground));
  static_cast<void>(BitBlt(opaqueDc.Get(), 0, 0, width, height, transparentDc.Get(), 0, 0, NOTSRCCOPY));
  // Work area: the destination, blackened where the image is opaque ...
  static_cast<void>(BitBlt(workDc.Get(), 0, 0, width, height, dc, rect.Left, rect.Top, SRCCOPY));
  static_cast<void>(BitBlt(workDc.Get(), 0, 0, width, height, transparentDc.Get(), 0, 0, SRCAND));
  // ... the image, blackened where it is transparent, laid over it.
  static_cast<void>(StretchBlt(imageDc.Get(), 0, 0, sourceWidth, sourceHeight, opaqueDc.Get(), 0, 0, width, height,
                               SRCAND));
  static_cast<void>(StretchBlt(workDc.Get(), 0, 0, width, height, imageDc.Get(), 0, 0, sourceWidth, sourceHeight,
                               SRCPAINT));
  static_cast<void>(BitBlt(dc, rect.Left, rect.Top, width, height, workDc.Get(), 0, 0, SRCCOPY));
}

void TPNGObject::DrawBlended(HDC dc, const TRect& rect) {
  const TChunkIHDR& header = Header();
  const auto width = static_cast<LONG>(header.Width);
  const auto height = static_cast<LONG>(header.Height);
  const int bitCount = header.DibInfo.bmiHeader.biBitCount;
  const bool isTrueColor = bitCount == 24;
  const bool isGray = IsCellDepth(bitCount) && header.ColorType == ctGrayAlpha;
  const bool isPalette = IsCellDepth(bitCount) && header.ColorType != ctGrayAlpha;
  const TChunkPLTE* palette = ChunkList.FirstOfClass<TChunkPLTE>();
  const TChunktRNS* transparency = ChunkList.FirstOfClass<TChunktRNS>();
  // Nothing to blend: an empty image, a storage without pixels, or palette alphas without
  // colours (a palette image lacking its PLTE chunk) draw nothing.
  if (width == 0 || height == 0 || header.ColorPlane == nullptr) return;
  if (isPalette && (palette == nullptr || transparency == nullptr)) return;
  if ((isTrueColor || isGray) && header.AlphaPlane == nullptr) return;

  BITMAPINFO bufferInfo{};
  bufferInfo.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  MemoryContext memory(nullptr);
  if (memory.Get() == nullptr) RaisePngError<EPNGOutMemory>(PngLang::kOutOfResources);
  void* bufferBits = nullptr;
  SelectedBitmap buffer(memory.Get(), CreateDIBSection(memory.Get(), &bufferInfo, DIB_RGB_COLORS, &bufferBits,
                                                       nullptr, 0));
  if (buffer.Get() == nullptr || bufferBits == nullptr) RaisePngError<EPNGOutMemory>(PngLang::kOutOfResources);

  // The destination under the image, at the image's own size.
  static_cast<void>(StretchBlt(memory.Get(), 0, 0, width, height, dc, rect.Left, rect.Top, width, height, SRCCOPY));

  const std::int64_t bufferStride = DibRowStride(width, 32);
  for (LONG y = 0; y < height; ++y) {
    const unsigned char* row = PixelRow(y);
    const unsigned char* alphaRow =
        header.AlphaPlane != nullptr ? header.AlphaPlane + static_cast<std::int64_t>(y) * width : nullptr;
    unsigned char* out = static_cast<unsigned char*>(bufferBits) + y * bufferStride;
    for (LONG x = 0; x < width; ++x, out += 4) {
      if (isTrueColor) {
        const unsigned char* pixel = row + 3 * static_cast<std::int64_t>(x);
        BlendPixel(out, pixel[0], pixel[1], pixel[2], alphaRow[x]);
      } else if (isGray) {
        const std::uint32_t gray = CellAt(row, bitCount, x);
        BlendPixel(out, gray, gray, gray, alphaRow[x]);
      } else if (isPalette) {
        // A 2-bit image is held in 4-bit cells, so the cell depth says how to read the index.
        const auto index = static_cast<std::uint8_t>(CellAt(row, bitCount, x));
        const std::uint32_t entry = palette->PaletteEntry(index);  // raises before the destination is touched
        BlendPixel(out, entry & 0xFF, (entry >> 8) & 0xFF, (entry >> 16) & 0xFF, transparency->AlphaTable[index]);
      }
    }
  }

  static_cast<void>(StretchBlt(dc, rect.Left, rect.Top, width, height, memory.Get(), 0, 0, width, height, SRCCOPY));
}
