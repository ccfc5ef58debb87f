// Re-framing an animation: the canvases composed as stored cells, each frame's rectangle and
// operations chosen again from them.
#include "png/Reframe.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/Streams.h"
#include "png/Animation.h"
#include "png/PixelFormat.h"
#include "png/PngObject.h"
#include "png/chunks/ChunkIDAT.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/chunks/ChunkPLTE.h"
#include "png/chunks/ChunkfcTL.h"
#include "png/chunks/ChunktRNS.h"
#include "png/codec/ImageCodec.h"
#include "png/graphics/StorageCells.h"

namespace {

// A pixel as the storage holds it, in one number: bits 0-23 the colour cell (blue, green, red of
// 24-bit planes, or the cell of 1, 4 or 8 bits), 24-31 alpha, 32-63 the low bytes of 16-bit
// samples. Equal cells show equal pixels, so canvases compose exactly in cells.
using TCell = std::uint64_t;
using TCells = std::vector<TCell>;

// The fully transparent canvas pixel, where no cell can be it.
constexpr TCell kOutsideCells = TCell{1} << 63;

struct TRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::uint64_t Area() const { return std::uint64_t{width} * height; }
};

// How one image's planes hold cells, and which cells are transparent or opaque.
class TCellFormat {
 public:
  explicit TCellFormat(const TPNGObject& image) {
    const TChunkIHDR& header = image.Header();
    colorType_ = header.ColorType;
    bitCount_ = header.DibInfo.bmiHeader.biBitCount;
    hasAlpha_ = HasAlphaSamples(colorType_);
    lowBytes_ = header.LowBytePlane != nullptr ? header.LowBytesPerPixel : 0;
    // 16-bit samples kept as their high byte are written with a low byte of 0: alpha 255 is then
    // 65280 in the file, not fully opaque.
    canBeOpaque_ = header.BitDepth != 16 || lowBytes_ > 0;
    const TChunktRNS* transparency = image.ChunkList.FirstOfClass<TChunktRNS>();
    paletteAlpha_.fill(255);
    isSupported_ = bitCount_ == 24 || IsCellDepth(bitCount_);
    if (hasAlpha_) {
      // All zero: alpha 0 over black, the low bytes too.
      empty_ = 0;
      blackTransparent_ = 0;
      canStoreEmpty_ = true;
    } else if (colorType_ == ctPalette) {
      empty_ = kOutsideCells;
      const TChunkPLTE* palette = image.ChunkList.FirstOfClass<TChunkPLTE>();
      const std::uint32_t entries = palette == nullptr ? 0 : static_cast<std::uint32_t>(palette->EntryCount);
      // tRNS gives alphas for its first entries only; the rest are opaque.
      const std::uint32_t withAlpha = transparency == nullptr ? 0 : std::min<std::uint32_t>(transparency->PayloadSize(), 256);
      for (std::uint32_t i = 0; i < withAlpha; ++i) paletteAlpha_[i] = transparency->AlphaTable[i];
      for (std::uint32_t i = 0; i < std::min<std::uint32_t>(entries, 256) && !canStoreEmpty_; ++i) {
        const RGBQUAD& color = header.DibInfo.bmiColors[i];
        if (paletteAlpha_[i] == 0 && (color.rgbRed | color.rgbGreen | color.rgbBlue) == 0 && i < (1u << bitCount_)) {
          blackTransparent_ = i;
          canStoreEmpty_ = true;
        }
      }
    } else {
      empty_ = kOutsideCells;
      // A key colour would make cells transparent through samples the gamma table may have moved.
      isSupported_ = isSupported_ && transparency == nullptr;
    }
  }

  bool IsSupported() const { return isSupported_; }
  TCell Empty() const { return empty_; }
  // Whether a pixel may be stored fully transparent (as black): needed for blending over, and for a
  // frame that must show a transparent pixel.
  bool CanStoreEmpty() const { return canStoreEmpty_; }

  // The cell at (x, y); every fully transparent pixel reads as Empty().
  TCell Read(const TChunkIHDR& planes, std::int32_t x, std::int32_t y) const {
    const unsigned char* row = planes.ColorPlaneRow(y);
    TCell cell = 0;
    if (bitCount_ == 24) {
      const unsigned char* pixel = row + 3 * static_cast<std::int64_t>(x);
      cell = pixel[0] | (TCell{pixel[1]} << 8) | (TCell{pixel[2]} << 16);
    } else {
      cell = CellAt(row, bitCount_, x);
    }
    if (hasAlpha_) cell |= TCell{planes.AlphaPlaneRow(y)[x]} << 24;
    if (lowBytes_ > 0) {
      const unsigned char* low = planes.LowByteRow(y) + static_cast<std::int64_t>(x) * lowBytes_;
      for (int i = 0; i < lowBytes_; ++i) cell |= TCell{low[i]} << (32 + 8 * i);
    }
    return IsTransparent(cell) ? empty_ : cell;
  }

  void Write(TChunkIHDR& planes, std::int32_t x, std::int32_t y, TCell cell) const {
    if (cell == empty_) {
      assert(canStoreEmpty_);
      cell = blackTransparent_;
    }
    unsigned char* row = planes.ColorPlaneRow(y);
    if (bitCount_ == 24) {
      unsigned char* pixel = row + 3 * static_cast<std::int64_t>(x);
      for (int i = 0; i < 3; ++i) pixel[i] = static_cast<unsigned char>(cell >> (8 * i));
    } else {
      SetCellAt(row, bitCount_, x, static_cast<std::uint32_t>(cell & 0xFF));
    }
    if (hasAlpha_) planes.AlphaPlaneRow(y)[x] = static_cast<unsigned char>(cell >> 24);
    if (lowBytes_ > 0) {
      unsigned char* low = planes.LowByteRow(y) + static_cast<std::int64_t>(x) * lowBytes_;
      for (int i = 0; i < lowBytes_; ++i) low[i] = static_cast<unsigned char>(cell >> (32 + 8 * i));
    }
  }

  bool IsOpaque(TCell cell) const {
    if (cell == empty_) return false;
    if (hasAlpha_) return canBeOpaque_ && AlphaOf(cell) == 255 && (lowBytes_ == 0 || LowAlphaOf(cell) == 255);
    if (colorType_ == ctPalette) return paletteAlpha_[cell & 0xFF] == 255;
    return true;
  }

 private:
  static std::uint8_t AlphaOf(TCell cell) { return static_cast<std::uint8_t>(cell >> 24); }
  // Alpha is the last sample, so its low byte is the last one.
  std::uint8_t LowAlphaOf(TCell cell) const { return static_cast<std::uint8_t>(cell >> (32 + 8 * (lowBytes_ - 1))); }

  bool IsTransparent(TCell cell) const {
    if (hasAlpha_) return AlphaOf(cell) == 0 && (lowBytes_ == 0 || LowAlphaOf(cell) == 0);
    if (colorType_ == ctPalette) return paletteAlpha_[cell & 0xFF] == 0;
    return false;
  }

  int colorType_ = 0;
  int bitCount_ = 0;
  bool hasAlpha_ = false;
  int lowBytes_ = 0;
  bool canBeOpaque_ = true;
  bool isSupported_ = false;
  std::array<std::uint8_t, 256> paletteAlpha_{};
  bool canStoreEmpty_ = false;
  TCell blackTransparent_ = 0;
  TCell empty_ = kOutsideCells;
};

TRect RectOf(const TChunkfcTL& control) { return {control.XOffset, control.YOffset, control.Width, control.Height}; }

// A canvas of the image's size; the rectangle's pixels at (x, y) of it.
class TCanvasGeometry {
 public:
  TCanvasGeometry(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}
  std::size_t At(const TRect& rect, std::uint32_t x, std::uint32_t y) const {
    return (std::size_t{y} + rect.y) * width_ + x + rect.x;
  }
  std::size_t Pixels() const { return std::size_t{width_} * height_; }
  std::uint32_t Width() const { return width_; }
  std::uint32_t Height() const { return height_; }

 private:
  std::uint32_t width_, height_;
};

// Draws a frame as stored onto the canvas; false when it blends a partly transparent pixel over one
// that is not fully transparent, which cells cannot hold.
bool DrawFrame(TCells& canvas, const TCanvasGeometry& geometry, const TCellFormat& format, const TFrame& frame) {
  const TChunkfcTL& control = *frame.Control;
  const TRect rect = RectOf(control);
  for (std::uint32_t y = 0; y < rect.height; ++y) {
    for (std::uint32_t x = 0; x < rect.width; ++x) {
      const TCell cell = format.Read(*frame.Planes, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
      TCell& to = canvas[geometry.At(rect, x, y)];
      if (control.BlendOp == boSource || to == format.Empty() || format.IsOpaque(cell)) {
        // Over a fully transparent pixel, over gives the source itself.
        if (control.BlendOp == boSource || cell != format.Empty()) to = cell;
      } else if (cell != format.Empty()) {
        return false;
      }
    }
  }
  return true;
}

void Dispose(TCells& canvas, const TCells& beforeFrame, const TCanvasGeometry& geometry, const TRect& rect,
             std::uint8_t disposeOp, bool isFirst, TCell empty) {
  if (disposeOp == doNone) return;
  const bool isPrevious = disposeOp == doPrevious && !isFirst;
  for (std::uint32_t y = 0; y < rect.height; ++y) {
    for (std::uint32_t x = 0; x < rect.width; ++x) {
      const std::size_t at = geometry.At(rect, x, y);
      canvas[at] = isPrevious ? beforeFrame[at] : empty;
    }
  }
}

// How a frame blending over stores the pixels of its rectangle that stay as the base shows them:
// all fully transparent black, or each that is fully opaque as itself (over an equal opaque pixel,
// it draws the same), whichever deflates smaller.
enum class TStaying : std::uint8_t { Transparent, OpaqueKept };

// One way to draw a frame onto a base canvas.
struct TChoice {
  bool isValid = false;
  TRect rect;
  std::uint8_t blendOp = boSource;
  TStaying staying = TStaying::Transparent;
  bool keepsFrame = false;  // the frame's own rectangle and data
};

// The smallest rectangle holding every pixel where shown differs from base, and the exact ways to
// draw it: none when no blend can give shown there.
std::vector<TChoice> ChooseRect(const TCells& base, const TCells& shown, const TCanvasGeometry& geometry,
                                const TCellFormat& format) {
  std::uint32_t left = geometry.Width(), top = geometry.Height(), right = 0, bottom = 0;
  const TRect whole{0, 0, geometry.Width(), geometry.Height()};
  for (std::uint32_t y = 0; y < geometry.Height(); ++y) {
    for (std::uint32_t x = 0; x < geometry.Width(); ++x) {
      const std::size_t at = geometry.At(whole, x, y);
      if (base[at] == shown[at]) continue;
      left = std::min(left, x);
      right = std::max(right, x + 1);
      top = std::min(top, y);
      bottom = std::max(bottom, y + 1);
    }
  }
  // Nothing changes: a frame still needs a pixel; one the base already shows.
  const TRect rect = left < right ? TRect{left, top, right - left, bottom - top} : TRect{0, 0, 1, 1};
  bool isSourceExact = true, isOverExact = format.CanStoreEmpty(), staysOpaque = false;
  for (std::uint32_t y = 0; y < rect.height; ++y) {
    for (std::uint32_t x = 0; x < rect.width; ++x) {
      const std::size_t at = geometry.At(rect, x, y);
      if (shown[at] == format.Empty()) isSourceExact = isSourceExact && format.CanStoreEmpty();
      if (base[at] == shown[at]) {
        staysOpaque = staysOpaque || format.IsOpaque(shown[at]);
        continue;
      }
      // Over changes a pixel exactly only to a fully opaque one. Over a fully transparent pixel a
      // partly transparent one would be exact too, but viewers that blend alpha by itself (Pillow's
      // reader) show it fainter.
      isOverExact = isOverExact && format.IsOpaque(shown[at]);
    }
  }
  std::vector<TChoice> choices;
  if (isOverExact) {
    choices.push_back({true, rect, boOver, TStaying::Transparent, false});
    if (staysOpaque) choices.push_back({true, rect, boOver, TStaying::OpaqueKept, false});
  }
  if (isSourceExact) choices.push_back({true, rect, boSource, TStaying::Transparent, false});
  return choices;
}

// The frame's own rectangle and data, when drawn onto base they give shown.
TChoice KeepFrame(const TCells& base, const TCells& shown, const TCanvasGeometry& geometry, const TCellFormat& format,
                  const TFrame& frame) {
  TCells drawn = base;
  TChoice choice;
  if (!DrawFrame(drawn, geometry, format, frame) || drawn != shown) return choice;
  choice.isValid = true;
  choice.keepsFrame = true;
  choice.rect = RectOf(*frame.Control);
  choice.blendOp = frame.Control->BlendOp;
  return choice;
}

std::unique_ptr<TChunkIHDR> NewPlanes(TPNGObject& image, const TRect& rect) {
  const TChunkIHDR& header = image.Header();
  auto planes = std::make_unique<TChunkIHDR>(&image);
  planes->Width = rect.width;
  planes->Height = rect.height;
  planes->BitDepth = header.BitDepth;
  planes->ColorType = header.ColorType;
  planes->InterlaceMethod = header.InterlaceMethod;
  planes->AllocateImage();
  // Palette and grey frames show their cells through the image's colour table.
  std::memcpy(planes->DibInfo.bmiColors, header.DibInfo.bmiColors, sizeof planes->DibInfo.bmiColors);
  return planes;
}

// What a frame becomes: its rectangle, operations and, unless it keeps its own, new planes.
struct TPlan {
  TChoice choice;
  std::uint8_t disposeOp = doNone;
  std::unique_ptr<TChunkIHDR> planes;
};

std::unique_ptr<TChunkIHDR> PlanesFor(TPNGObject& image, const TChoice& choice, const TCells& base,
                                      const TCells& shown, const TCanvasGeometry& geometry, const TCellFormat& format) {
  std::unique_ptr<TChunkIHDR> planes = NewPlanes(image, choice.rect);
  for (std::uint32_t y = 0; y < choice.rect.height; ++y) {
    for (std::uint32_t x = 0; x < choice.rect.width; ++x) {
      const std::size_t at = geometry.At(choice.rect, x, y);
      // Blending over, a pixel that stays is stored fully transparent, or as itself where opaque.
      const bool stays = choice.blendOp == boOver && base[at] == shown[at];
      const bool isCleared = stays && (choice.staying == TStaying::Transparent || !format.IsOpaque(shown[at]));
      format.Write(*planes, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), isCleared ? format.Empty() : shown[at]);
    }
  }
  return planes;
}

// The bytes a frame's planes deflate to, by which candidates are compared: one encoding, each row's
// filter type chosen by the least sum, zlib at level 9. Cheaper than the trials the image is written
// with, and it ranks candidates as they do closely enough.
class TEncodedSize {
 public:
  // The samples pass through image's table on writing, as its frames do.
  explicit TEncodedSize(const TPNGObject& image) : gammaTable_(image.InverseGammaLUT) {
    settings_.Encoding.FilterChoice = {TRowFilters{rfNone, rfSub, rfUp, rfAverage, rfPaeth}, true};
    settings_.Encoding.Deflate.Zlib.Level = 9;
  }
  std::uint64_t Of(TChunkIHDR& planes) const {
    TMemoryStream stream;
    EncodeImageData(stream, TChunkIDAT::ImageDataRun(), {planes, false, gammaTable_}, settings_);
    return stream.Bytes().size();
  }

 private:
  TPNGObject settings_;
  const std::uint8_t* gammaTable_;
};

}  // namespace

TReframeOutcome ReframeAnimation(TPNGObject& image) {
  const std::vector<TFrame> frames = AnimationFrames(image);
  if (frames.size() < 2) return TReframeOutcome::NotAnimated;
  const TCellFormat format(image);
  if (!format.IsSupported()) return TReframeOutcome::Refused;
  const TCanvasGeometry geometry(image.Header().Width, image.Header().Height);
  const TCell empty = format.Empty();
  const TEncodedSize encodedSize(image);

  // The input's canvas before each frame (after the dispose operations before it), and the
  // canvas each frame shows; the output's canvas before its frame, which the plans reproduce.
  TCells inputCanvas(geometry.Pixels(), empty), inputBeforeFrame;
  TCells shown, shownLast;
  TCells outputBase(geometry.Pixels(), empty);
  std::vector<TPlan> plans(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const TFrame& frame = frames[i];
    shown = inputCanvas;
    if (!DrawFrame(shown, geometry, format, frame)) return TReframeOutcome::Refused;

    // The bases the frame before can leave: dispose none, background, or previous (which on the
    // first frame acts as background).
    struct TBase {
      std::uint8_t disposeOp;
      TCells canvas;
    };
    std::vector<TBase> bases;
    if (i == 0) {
      bases.push_back({doNone, outputBase});
    } else {
      bases.push_back({doNone, shownLast});
      TCells cleared = shownLast;
      Dispose(cleared, cleared, geometry, plans[i - 1].choice.rect, doBackground, true, empty);
      bases.push_back({doBackground, std::move(cleared)});
      if (i > 1) bases.push_back({doPrevious, outputBase});
    }
    TChoice best;
    std::size_t bestBase = 0;
    std::uint64_t bestBytes = std::numeric_limits<std::uint64_t>::max();
    std::unique_ptr<TChunkIHDR> bestPlanes;
    // The image itself stays the whole canvas.
    const bool mustKeep = frame.IsImage;
    // Each exact way of drawing the frame onto each base is encoded; the fewest bytes win, the
    // first of equals.
    for (std::size_t b = 0; b < bases.size() && !mustKeep; ++b) {
      for (const TChoice& choice : ChooseRect(bases[b].canvas, shown, geometry, format)) {
        std::unique_ptr<TChunkIHDR> planes = PlanesFor(image, choice, bases[b].canvas, shown, geometry, format);
        const std::uint64_t bytes = encodedSize.Of(*planes);
        if (bytes >= bestBytes) continue;
        best = choice;
        bestBase = b;
        bestBytes = bytes;
        bestPlanes = std::move(planes);
      }
    }
    for (std::size_t b = 0; b < bases.size() && !best.isValid; ++b) {
      best = KeepFrame(bases[b].canvas, shown, geometry, format, frame);
      bestBase = b;
    }
    if (!best.isValid) return TReframeOutcome::Refused;
    if (i > 0) plans[i - 1].disposeOp = bases[bestBase].disposeOp;
    plans[i].choice = best;
    plans[i].planes = std::move(bestPlanes);
    outputBase = std::move(bases[bestBase].canvas);

    const TChunkfcTL& control = *frame.Control;
    if (control.DisposeOp == doPrevious) inputBeforeFrame = inputCanvas;
    inputCanvas = shown;
    Dispose(inputCanvas, inputBeforeFrame, geometry, RectOf(control), control.DisposeOp, i == 0, empty);
    std::swap(shown, shownLast);
  }

  // Only now, with every frame made exact, does the image change.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    TChunkfcTL& control = *frames[i].Control;
    TPlan& plan = plans[i];
    control.DisposeOp = plan.disposeOp;
    if (plan.choice.keepsFrame) continue;
    control.XOffset = plan.choice.rect.x;
    control.YOffset = plan.choice.rect.y;
    control.Width = plan.choice.rect.width;
    control.Height = plan.choice.rect.height;
    control.BlendOp = plan.choice.blendOp;
    control.Planes = std::move(plan.planes);
  }
  return TReframeOutcome::Reframed;
}
