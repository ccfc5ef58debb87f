// The canvases an animation shows: each frame's pixels widened to 16-bit RGBA, drawn and disposed.
#include "png/ComposedFrames.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "png/PixelFormat.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PngObject.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/chunks/ChunkfcTL.h"
#include "png/chunks/ChunktRNS.h"
#include "png/graphics/StorageCells.h"

namespace {

// Plays an animation onto one canvas of 16-bit RGBA, four values per pixel, row after row. Each
// call of Next first disposes the frame drawn before, then reads the new frame's pixels through
// TPixelReader and replaces or blends the canvas inside that frame's rectangle. Between two calls
// the canvas is what a viewer shows. ComposedFrames collects these canvases, while
// CheckSameComposition steps two images side by side and raises an error at the first visible
// difference.
constexpr std::uint16_t kOpaque = 65535;

// 8-bit samples widen as v * 257; 16-bit ones kept as their high byte are written with a low byte of 0.
std::uint16_t Widened(std::uint8_t high, const unsigned char* low, int sample, int bitDepth) {
  // The two bytes join to the full sample, 0x12 and 0x34 to 0x1234. Without low bytes, 0x80
  // becomes 0x8080 at depth 8 and 0x8000 at depth 16.
  if (low != nullptr) return static_cast<std::uint16_t>((high << 8) | low[sample]);
  return static_cast<std::uint16_t>(bitDepth == 16 ? high << 8 : high * 257);
}

// Reads pixels of one set of planes as the file holds them.
class TPixelReader {
 public:
  // Colour type, depth and tRNS come from the image and hold for every frame; the planes passed to
  // Read supply the pixel storage and the palette.
  explicit TPixelReader(const TPNGObject& image) : image_(image), header_(image.Header()) {
    transparency_ = image.ChunkList.FirstOfClass<TChunktRNS>();
  }

  void Read(const TChunkIHDR& planes, std::int32_t x, std::int32_t y, std::uint16_t* rgba) const {
    const int bitCount = planes.DibInfo.bmiHeader.biBitCount;
    const unsigned char* row = planes.ColorPlaneRow(y);
    const unsigned char* alpha = planes.AlphaPlaneRow(y);
    const unsigned char* low = planes.LowByteRow(y);
    // From here low points at this pixel's own low bytes, indexed by sample in file order: grey
    // then alpha, or red, green, blue, alpha.
    if (low != nullptr) low += static_cast<std::int64_t>(x) * planes.LowBytesPerPixel;
    switch (header_.ColorType) {
      case ctPalette: {
        const std::uint32_t index = CellAt(row, bitCount, x);
        const RGBQUAD& entry = planes.DibInfo.bmiColors[index];
        rgba[0] = static_cast<std::uint16_t>(entry.rgbRed * 257);
        rgba[1] = static_cast<std::uint16_t>(entry.rgbGreen * 257);
        rgba[2] = static_cast<std::uint16_t>(entry.rgbBlue * 257);
        // tRNS gives alphas for its first entries only; the rest are opaque.
        const bool hasAlpha = transparency_ != nullptr && index < transparency_->PayloadSize();
        rgba[3] = hasAlpha ? static_cast<std::uint16_t>(transparency_->AlphaTable[index] * 257) : kOpaque;
        return;
      }
      case ctGray:
      case ctGrayAlpha: {
        const std::uint32_t cell = CellAt(row, bitCount, x);
        std::uint32_t sample = cell;
        std::uint16_t grey = 0;
        if (header_.BitDepth >= 8) {
          grey = Widened(static_cast<std::uint8_t>(cell), low, 0, header_.BitDepth);
          // The tRNS key is compared at the file's depth, so sample keeps that value apart from
          // the widened grey; at 16 bits it needs both bytes.
          sample = header_.BitDepth == 16 ? grey : cell;
        } else {
          // A 2-bit sample sits in a 4-bit cell as 5 times itself.
          if (header_.BitDepth == 2) sample = cell / kGrayTwoBitCellScale;
          // The division is exact, since 65535 is a multiple of 1, 3 and 15: a 2-bit cell of 10 is
          // sample 2 and gives 2 * 65535 / 3 = 43690.
          grey = static_cast<std::uint16_t>(sample * kOpaque / ((1u << header_.BitDepth) - 1));
        }
        rgba[0] = rgba[1] = rgba[2] = grey;
        if (alpha != nullptr) {
          rgba[3] = Widened(alpha[x], low, 1, header_.BitDepth);
        } else {
          rgba[3] = IsKey({sample}) ? 0 : kOpaque;
        }
        return;
      }
      default: {
        const unsigned char* pixel = row + 3 * static_cast<std::int64_t>(x);
        // The colour plane holds blue, green, red through the gamma table; the file red, green, blue.
        for (int c = 0; c < 3; ++c) {
          // With low bytes present the stored byte is joined as it is; otherwise the inverse table
          // first takes the gamma correction back out.
          const std::uint8_t stored = low != nullptr ? pixel[2 - c] : image_.InverseGammaLUT[pixel[2 - c]];
          rgba[c] = Widened(stored, low, c, header_.BitDepth);
        }
        if (alpha != nullptr) {
          rgba[3] = Widened(alpha[x], low, 3, header_.BitDepth);
        } else {
          // At depth 8 the shift undoes the widening: 0x80 became 0x8080, and its high byte is
          // 0x80 again.
          const auto atDepth = [&](int c) -> std::uint32_t { return header_.BitDepth == 16 ? rgba[c] : rgba[c] >> 8; };
          rgba[3] = IsKey({atDepth(0), atDepth(1), atDepth(2)}) ? 0 : kOpaque;
        }
        return;
      }
    }
  }

 private:
  // Grey and truecolour images: whether the samples, at the image's depth, are tRNS's key.
  bool IsKey(std::initializer_list<std::uint32_t> samples) const {
    // The key takes two bytes per sample, so grey needs 2 bytes and truecolour 6; a shorter tRNS
    // matches no pixel.
    if (transparency_ == nullptr || transparency_->PayloadSize() < 2 * samples.size()) return false;
    std::size_t at = 0;
    for (const std::uint32_t sample : samples) {
      const std::uint32_t key = (transparency_->AlphaTable[at] << 8) | transparency_->AlphaTable[at + 1];
      if (key != sample) return false;
      at += 2;
    }
    return true;
  }

  const TPNGObject& image_;
  const TChunkIHDR& header_;
  const TChunktRNS* transparency_ = nullptr;
};

std::uint16_t Rounded(double value) { return static_cast<std::uint16_t>(std::lround(value)); }

// Blends colours that are not premultiplied by alpha. White at alpha 32768 over opaque black gives
// outAlpha 1 and colour 32768.
void DrawOver(std::uint16_t* canvas, const std::uint16_t* source) {
  // A fully transparent source changes nothing, and leaving here also keeps outAlpha above 0 for
  // the division below.
  if (source[3] == 0) return;
  if (source[3] == kOpaque) {
    for (int c = 0; c < 4; ++c) canvas[c] = source[c];
    return;
  }
  const double sourceAlpha = source[3] / 65535.0, canvasAlpha = canvas[3] / 65535.0;
  const double outAlpha = sourceAlpha + canvasAlpha * (1 - sourceAlpha);
  for (int c = 0; c < 3; ++c) {
    canvas[c] = Rounded((source[c] * sourceAlpha + canvas[c] * canvasAlpha * (1 - sourceAlpha)) / outAlpha);
  }
  canvas[3] = Rounded(outAlpha * 65535.0);
}

// Turns a pixel index into column and row: index 23 at width 10 is (3, 2).
std::string PixelName(std::size_t pixel, std::uint32_t width) {
  char text[48];
  std::snprintf(text, sizeof text, "(%zu, %zu)", pixel % width, pixel / width);
  return text;
}

}  // namespace

TFrameComposer::TFrameComposer(const TPNGObject& image) : image_(image), frames_(AnimationFrames(image)) {
  // The canvas starts as transparent black. A still image has no frames, so it gets no canvas and
  // the first Next returns false.
  if (!frames_.empty()) canvas_.assign(std::size_t{image.Header().Width} * image.Header().Height * 4, 0);
}

bool TFrameComposer::Next() {
  // Returning before the disposal leaves the last frame's canvas in place after the end.
  if (next_ == frames_.size()) return false;
  const std::uint32_t width = image_.Header().Width;
  if (next_ > 0) {
    // The frame before is disposed only now: its canvas was what the caller saw.
    const TChunkfcTL& last = *frames_[next_ - 1].Control;
    const bool isPrevious = last.DisposeOp == doPrevious && next_ > 1;
    // Nothing was shown before the first frame, so when it asks for the previous canvas its
    // rectangle is cleared instead. Here next_ still counts the frames drawn, and 1 means the last
    // one was the first.
    const bool isBackground = last.DisposeOp == doBackground || (last.DisposeOp == doPrevious && next_ == 1);
    for (std::uint32_t y = 0; y < last.Height && (isPrevious || isBackground); ++y) {
      for (std::uint32_t x = 0; x < last.Width; ++x) {
        // Frame coordinates are moved by the offsets: at width 100 with offsets 3 and 2, frame
        // pixel (4, 1) is canvas pixel (7, 3), value index (3 * 100 + 7) * 4 = 1228.
        const std::size_t at = ((std::size_t{y} + last.YOffset) * width + x + last.XOffset) * 4;
        for (int c = 0; c < 4; ++c) canvas_[at + c] = isPrevious ? beforeFrame_[at + c] : 0;
      }
    }
  }
  const TFrame& frame = frames_[next_++];
  const TChunkfcTL& control = *frame.Control;
  const bool isNextPrevious = control.DisposeOp == doPrevious;
  // The copy must come after the disposal above and before any drawing, as it is what the next
  // call restores. Other disposals never read it, so they skip the cost.
  if (isNextPrevious) beforeFrame_ = canvas_;
  const TPixelReader reader(image_);
  for (std::uint32_t y = 0; y < control.Height; ++y) {
    for (std::uint32_t x = 0; x < control.Width; ++x) {
      std::uint16_t source[4];
      reader.Read(*frame.Planes, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), source);
      std::uint16_t* to = canvas_.data() + ((std::size_t{y} + control.YOffset) * width + x + control.XOffset) * 4;
      if (control.BlendOp == boOver) {
        DrawOver(to, source);
      } else {
        // Replacing takes the alpha too, so a transparent source pixel makes a hole in what was
        // drawn before.
        for (int c = 0; c < 4; ++c) to[c] = source[c];
      }
    }
  }
  return true;
}

// Memory grows by width * height * 8 bytes per frame, 80000 for a 100 by 100 canvas.
std::vector<TComposedCanvas> ComposedFrames(const TPNGObject& image) {
  std::vector<TComposedCanvas> canvases;
  TFrameComposer composer(image);
  while (composer.Next()) canvases.push_back(composer.Canvas());
  return canvases;
}

void CheckSameComposition(const TPNGObject& want, const TPNGObject& got) {
  const bool isSameCanvas = want.Header().Width == got.Header().Width && want.Header().Height == got.Header().Height;
  // Equal sizes let one index address the same pixel in both canvases, and equal frame counts make
  // both composers end together in the loop below.
  if (!isSameCanvas || AnimationFrames(want).size() != AnimationFrames(got).size()) {
    RaisePngError<EPngVerifyFailed>(PngLang::kComposedCanvasDiffers);
  }
  TFrameComposer wanted(want), shown(got);
  for (std::size_t frame = 0; wanted.Next() && shown.Next(); ++frame) {
    const TComposedCanvas& a = wanted.Canvas();
    const TComposedCanvas& b = shown.Canvas();
    for (std::size_t p = 0; p < a.size() / 4; ++p) {
      const std::uint16_t* x = a.data() + 4 * p;
      const std::uint16_t* y = b.data() + 4 * p;
      // The colour of a fully transparent pixel cannot be seen, so there only the alphas must
      // agree; elsewhere all four values must be equal, without tolerance.
      const bool isSame = x[3] == 0 ? y[3] == 0 : x[0] == y[0] && x[1] == y[1] && x[2] == y[2] && x[3] == y[3];
      if (!isSame) {
        RaisePngError<EPngVerifyFailed>(
            FormatMessage(PngLang::kComposedPixelDiffers, std::to_string(frame), PixelName(p, want.Header().Width)));
      }
    }
  }
}
