// TBitmap: the owned handle, resizing and format conversion, transparency, its canvas and clipboard data.
#include "platform/Bitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "platform/PixelSurface.h"

namespace {

// Serves both as the fill for areas a conversion leaves uncovered and as the mask that drops the
// unused top byte of a pixel word.
constexpr std::uint32_t kWhite = 0x00FFFFFF;

// A memory context for one call.
class MemoryContext {
 public:
  // Made without a reference device. Copying is deleted below because two holders would each
  // delete the same context.
  MemoryContext() : dc_(CreateCompatibleDC(nullptr)) {}
  ~MemoryContext() { static_cast<void>(DeleteDC(dc_)); }  // nothing to report at the end of a call
  MemoryContext(const MemoryContext&) = delete;
  MemoryContext& operator=(const MemoryContext&) = delete;
  HDC Get() const { return dc_; }

 private:
  HDC dc_;
};

// The default of 0 means no fixed depth: ConvertedBitmap then makes a device-dependent bitmap, and
// SaveToClipboardFormat makes no palette.
int BitCountOf(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    case TPixelFormat::pf24bit: return 24;
    case TPixelFormat::pf32bit: return 32;
    default: return 0;
  }
}

// The sign of height sets the row order: positive describes rows bottom-up, negative top-down. The
// cleared structure also leaves the colour table black until it is filled.
BITMAPINFO DibInfoOf(int width, int height, int bitCount) {
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, static_cast<WORD>(bitCount), BI_RGB, 0, 0, 0, 0, 0};
  return info;
}

// The bitmap's pixels as 32-bit words, rows top-down; empty for a bad handle.
std::vector<std::uint32_t> PixelsOf(HBITMAP bitmap, int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  BITMAPINFO info = DibInfoOf(width, -height, 32);
  MemoryContext dc;
  if (GetDIBits(dc.Get(), bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS) != height) {
    pixels.clear();
  }
  return pixels;
}

// Blue sits in the low byte, as in a 32-bit DIB pixel: 0x00FF8000 becomes red 0xFF, green 0x80,
// blue 0. WordOf is the inverse and ignores the reserved byte, so its results compare equal to
// masked pixels.
RGBQUAD QuadOf(std::uint32_t word) {
  return {static_cast<BYTE>(word), static_cast<BYTE>(word >> 8), static_cast<BYTE>(word >> 16), 0};
}

std::uint32_t WordOf(const RGBQUAD& quad) {
  return std::uint32_t{quad.rgbBlue} | (std::uint32_t{quad.rgbGreen} << 8) | (std::uint32_t{quad.rgbRed} << 16);
}

// The fixed table GetDIBits gives the depth when every colour is in it, else the colours themselves in order of first
// appearance when they fit, else the fixed table (the pixels then take its nearest colours).
void ChooseColorTable(const std::vector<std::uint32_t>& pixels, int bitCount, RGBQUAD* table) {
  const std::size_t capacity = std::size_t{1} << bitCount;
  RGBQUAD standard[256] = {};
  FillStandardColorTable(bitCount, standard);
  std::unordered_set<std::uint32_t> standardColors;
  for (std::size_t i = 0; i < capacity; ++i) standardColors.insert(WordOf(standard[i]));
  std::vector<std::uint32_t> distinct;
  std::unordered_set<std::uint32_t> seen;
  bool allStandard = true;
  for (std::uint32_t pixel : pixels) {
    const std::uint32_t color = pixel & kWhite;
    allStandard = allStandard && standardColors.count(color) != 0;
    // Collecting stops at one colour beyond capacity, which is enough to know they do not fit: at
    // 4 bits the list ends at 17 entries, and the test below sees 17 > 16. The short circuit also
    // stops seen from growing with the image.
    if (distinct.size() <= capacity && seen.insert(color).second) distinct.push_back(color);
  }
  if (allStandard || distinct.size() > capacity) {
    std::memcpy(table, standard, sizeof(RGBQUAD) * capacity);
    return;
  }
  // Entries beyond the colours found are black, so the whole table is defined.
  for (std::size_t i = 0; i < capacity; ++i) table[i] = i < distinct.size() ? QuadOf(distinct[i]) : RGBQUAD{0, 0, 0, 0};
}

// A new bitmap of the format and size holding source's pixels where they overlap and white
// elsewhere; null for an empty size.
HBITMAP ConvertedBitmap(HBITMAP source, int width, int height, TPixelFormat format) {
  // SetSize and AssignFrom rely on this null result to represent an empty bitmap without a handle.
  if (width <= 0 || height <= 0) return nullptr;
  // Starting from white is what colours the area gained when a bitmap grows, and the whole bitmap
  // when there is no source or its pixels cannot be read.
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), kWhite);
  BITMAP description{};
  bool sourceHasOwnTable = false;
  if (source != nullptr && GetObjectA(source, sizeof description, &description) != 0) {
    const int sourceWidth = description.bmWidth;
    const int sourceHeight = description.bmHeight < 0 ? -description.bmHeight : description.bmHeight;
    // bmBits is set only for a DIB section. When such a source already has the target depth, its
    // own colour table is carried over rather than chosen anew, so a resize or copy keeps the
    // table's order and its unused entries.
    sourceHasOwnTable = description.bmBits != nullptr && description.bmBitsPixel == BitCountOf(format);
    const std::vector<std::uint32_t> old = PixelsOf(source, sourceWidth, sourceHeight);
    if (!old.empty()) {
      for (int y = 0; y < std::min(height, sourceHeight); ++y) {
        // Source and target rows have different lengths, so each offset uses its own width.
        // Growing from 10 to 16 pixels wide, row 2 is copied from word 20 to word 32, and its last
        // 6 words stay white.
        std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(y) * sourceWidth, std::min(width, sourceWidth),
                    pixels.begin() + static_cast<std::ptrdiff_t>(y) * width);
      }
    }
  }
  const BITMAPINFO pixelInfo = DibInfoOf(width, -height, 32);
  const int bitCount = BitCountOf(format);
  if (bitCount == 0) {
    return CreateDIBitmap(nullptr, &pixelInfo.bmiHeader, CBM_INIT, pixels.data(), &pixelInfo, DIB_RGB_COLORS);
  }
  // The section is stored bottom-up while the pixel words are top-down. SetDIBits reconciles the
  // two from their headers, and at 8 bits or fewer it also matches each colour to the table.
  BITMAPINFO info = DibInfoOf(width, height, bitCount);
  if (bitCount <= 8) {
    if (sourceHasOwnTable) {
      MemoryContext dc;
      static_cast<void>(GetDIBits(dc.Get(), source, 0, 0, nullptr, &info, DIB_RGB_COLORS));  // the table only
    } else {
      ChooseColorTable(pixels, bitCount, info.bmiColors);
    }
  }
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr) {
    static_cast<void>(SetDIBits(nullptr, bitmap, 0, static_cast<UINT>(height), pixels.data(), &pixelInfo,
                                DIB_RGB_COLORS));  // sizes match by construction
  }
  return bitmap;
}

// Bitmaps of 32 bits are told apart by bmBits: with direct pixel memory they are pf32bit, without
// it pfDevice.
TPixelFormat FormatOf(const BITMAP& description) {
  switch (description.bmBitsPixel) {
    case 1: return TPixelFormat::pf1bit;
    case 4: return TPixelFormat::pf4bit;
    case 8: return TPixelFormat::pf8bit;
    case 24: return TPixelFormat::pf24bit;
    default: return description.bmBits != nullptr ? TPixelFormat::pf32bit : TPixelFormat::pfDevice;
  }
}

}  // namespace

// The canvas of a bitmap: a memory context of its own with the bitmap selected, made when first
// asked for and given up whenever the bitmap changes its handle.
class TBitmapCanvas : public TCanvas {
 public:
  explicit TBitmapCanvas(const TBitmap& owner) : owner_(owner) {}
  ~TBitmapCanvas() override { FreeHandle(); }

  void FreeHandle() {
    if (handle_ == nullptr) return;
    // GDI does not delete a bitmap that is still selected into a context, so the owner's bitmap
    // has to be swapped out before the owner deletes it.
    if (previous_ != nullptr) static_cast<void>(SelectObject(handle_, previous_));  // the stock bitmap goes back
    static_cast<void>(DeleteDC(handle_));
    handle_ = nullptr;
    previous_ = nullptr;
  }

 protected:
  void CreateHandle() override {
    handle_ = CreateCompatibleDC(nullptr);
    // An owner without a handle still gets a context, just with no bitmap of its own selected.
    // previous_ then stays null and FreeHandle skips the swap.
    if (handle_ != nullptr && owner_.Handle() != nullptr) previous_ = SelectObject(handle_, owner_.Handle());
  }

 private:
  const TBitmap& owner_;
  HGDIOBJ previous_ = nullptr;
};

// The canvas only stores the reference here. It reads the owner's handle later, in CreateHandle,
// when the bitmap is fully built.
TBitmap::TBitmap() : canvas_(std::make_unique<TBitmapCanvas>(*this)) {}

TBitmap::~TBitmap() {
  canvas_.reset();
  if (handle_ != nullptr) static_cast<void>(DeleteObject(handle_));  // our own handle, deselected above
}

// Takes ownership of the new handle, which may be null or the one already held. Size and format
// are left alone, so each caller must update them to match.
void TBitmap::ReplaceHandle(HBITMAP handle) {
  canvas_->FreeHandle();
  if (handle_ != nullptr && handle_ != handle) static_cast<void>(DeleteObject(handle_));  // ours, deselected above
  handle_ = handle;
}

void TBitmap::SetSize(int width, int height) {
  if (width == width_ && height == height_) return;
  // The argument is evaluated first, so the old bitmap is still alive while its pixels are copied.
  // With no old handle the result is all white in format_.
  ReplaceHandle(ConvertedBitmap(handle_, width, height, format_));
  // Without a handle the requested size is still remembered, with negatives raised to 0: asking
  // for -3 by 5 records 0 by 5.
  width_ = handle_ != nullptr ? width : std::max(width, 0);
  height_ = handle_ != nullptr ? height : std::max(height, 0);
}

// The bitmap owns the handle from here on and adopts its size and format without converting it.
// For a null or unreadable handle the size becomes 0 and the previous format stays.
void TBitmap::SetHandle(HBITMAP handle) {
  ReplaceHandle(handle);
  BITMAP description{};
  if (handle == nullptr || GetObjectA(handle, sizeof description, &description) == 0) {
    width_ = 0;
    height_ = 0;
    return;
  }
  width_ = description.bmWidth;
  height_ = description.bmHeight < 0 ? -description.bmHeight : description.bmHeight;
  format_ = FormatOf(description);
}

// Ownership passes to the caller, with the bitmap already deselected from the canvas. format_
// survives, so a later SetSize starts a white bitmap in the same format.
HBITMAP TBitmap::ReleaseHandle() {
  canvas_->FreeHandle();
  const HBITMAP handle = handle_;
  handle_ = nullptr;
  width_ = 0;
  height_ = 0;
  return handle;
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == format_) return;
  // Without a handle only the format is recorded, and the next SetSize creates the bitmap in it.
  if (handle_ != nullptr) ReplaceHandle(ConvertedBitmap(handle_, width_, height_, format));
  format_ = format;
}

// A colour set explicitly wins. Otherwise it is read from the bottom-left pixel at each call, so
// it follows changes to the picture; no handle or a failed read gives 0.
TColor TBitmap::TransparentColor() const {
  if (hasTransparentColor_ || handle_ == nullptr) return hasTransparentColor_ ? transparentColor_ : 0;
  // Scan line 0 is the bottom row.
  std::vector<std::uint32_t> bottomRow(static_cast<std::size_t>(width_));
  BITMAPINFO info = DibInfoOf(width_, 1, 32);
  MemoryContext dc;
  if (GetDIBits(dc.Get(), handle_, 0, 1, bottomRow.data(), &info, DIB_RGB_COLORS) != 1) return 0;
  const std::uint32_t word = bottomRow[0];
  // The DIB word has red in its third byte while a TColor has it in the lowest, so the bytes are
  // swapped: 0x00FF8000 becomes 0x000080FF.
  return static_cast<TColor>(RGB(static_cast<BYTE>(word >> 16), static_cast<BYTE>(word >> 8), static_cast<BYTE>(word)));
}

void TBitmap::SetTransparentColor(TColor color) {
  transparentColor_ = color;
  hasTransparentColor_ = true;
}

TCanvas& TBitmap::Canvas() { return *canvas_; }

void TBitmap::AssignFrom(const TPersistent& source) {
  const auto* other = dynamic_cast<const TBitmap*>(&source);
  if (other == nullptr) {
    TPersistent::AssignFrom(source);
    return;
  }
  // Assigning a bitmap to itself changes nothing, so the conversion is skipped.
  if (other == this) return;
  // Makes a separate bitmap rather than sharing the handle, since both objects delete their own.
  ReplaceHandle(ConvertedBitmap(other->handle_, other->width_, other->height_, other->format_));
  width_ = other->width_;
  height_ = other->height_;
  format_ = other->format_;
  transparentColor_ = other->transparentColor_;
  hasTransparentColor_ = other->hasTransparentColor_;
  transparent_ = other->transparent_;
}

void TBitmap::LoadFromClipboardFormat(UINT format, HGDIOBJ data, HPALETTE) {
  BITMAP description{};
  // These checks come before any member changes, so a rejected format or handle leaves the current
  // picture intact.
  if (format != CF_BITMAP || data == nullptr || GetObjectA(data, sizeof description, &description) == 0) {
    throw EInvalidGraphic(kSUnknownClipboardFormat);
  }
  const int width = description.bmWidth;
  const int height = description.bmHeight < 0 ? -description.bmHeight : description.bmHeight;
  const TPixelFormat dataFormat = FormatOf(description);
  // Copies the pixels into a new bitmap, so the handle passed in is neither kept nor deleted here.
  // The palette argument is not used.
  ReplaceHandle(ConvertedBitmap(data, width, height, dataFormat));
  width_ = width;
  height_ = height;
  format_ = dataFormat;
}

void TBitmap::SaveToClipboardFormat(UINT& format, HGDIOBJ& data, HPALETTE& palette) const {
  format = CF_BITMAP;
  // Hands out a fresh copy, so the receiver can own it independently of this bitmap. It is null
  // when this bitmap is empty.
  data = ConvertedBitmap(handle_, width_, height_, format_);
  palette = nullptr;
  const int bitCount = BitCountOf(format_);
  if (data == nullptr || bitCount == 0 || bitCount > 8) return;
  BITMAPINFO info = DibInfoOf(width_, height_, bitCount);
  MemoryContext dc;
  static_cast<void>(GetDIBits(dc.Get(), data, 0, 0, nullptr, &info, DIB_RGB_COLORS));  // the table only
  LOGPALETTE entries{};
  entries.palVersion = 0x300;
  // One entry per possible index: 2, 16 or 256 for 1, 4 or 8 bits.
  entries.palNumEntries = static_cast<WORD>(1u << bitCount);
  for (int i = 0; i < entries.palNumEntries; ++i) {
    // Copied field by field because a palette entry stores red first and an RGBQUAD blue first.
    entries.palPalEntry[i] = {info.bmiColors[i].rgbRed, info.bmiColors[i].rgbGreen, info.bmiColors[i].rgbBlue, 0};
  }
  palette = CreatePalette(&entries);
}
