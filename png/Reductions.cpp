// Lossless reductions: the pixels as they would be written, the smallest form that holds them, the rewrite.
#include "png/Reductions.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "png/Animation.h"
#include "png/Chunk.h"
#include "png/PngObject.h"
#include "png/PixelFormat.h"
#include "png/RowGeometry.h"
#include "png/chunks/ChunkIDAT.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/chunks/ChunkPLTE.h"
#include "png/chunks/ChunkacTL.h"
#include "png/chunks/ChunkfcTL.h"
#include "png/chunks/ChunkfdAT.h"
#include "png/chunks/ChunkgAMA.h"
#include "png/chunks/ChunktRNS.h"
#include "png/codec/GrayRamp.h"
#include "png/graphics/StorageCells.h"

namespace {

constexpr std::string_view kPlteType = "PLTE";
constexpr std::string_view kTrnsType = "tRNS";
constexpr std::string_view kBkgdType = "bKGD";
constexpr std::string_view kSbitType = "sBIT";
constexpr std::string_view kHistType = "hIST";
constexpr std::string_view kIccpType = "iCCP";
constexpr std::string_view kIdatType = TChunkIDAT::kTypeText;
// Chunks that the PNG standard places before PLTE, and those it places after it.
constexpr std::string_view kBeforePalette[] = {"cHRM", "gAMA", "iCCP", "sBIT", "sRGB"};
// Listed last first: each is moved to just after PLTE.
constexpr std::string_view kAfterPalette[] = {kIdatType, "hIST", "bKGD", "tRNS"};

// Bytes of a chunk beside its payload: length, type and CRC.
constexpr std::int64_t kChunkFrameBytes = 12;
constexpr std::uint16_t kMax16 = 65535;

// A pixel as libpng would decode the written file to 16-bit RGBA: red in the top 16 bits, alpha at the bottom.
using Pixel = std::uint64_t;

constexpr Pixel MakePixel(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return (Pixel{r} << 48) | (Pixel{g} << 32) | (Pixel{b} << 16) | Pixel{a};
}
constexpr std::uint16_t Red(Pixel p) { return static_cast<std::uint16_t>(p >> 48); }
constexpr std::uint16_t Green(Pixel p) { return static_cast<std::uint16_t>(p >> 32); }
constexpr std::uint16_t Blue(Pixel p) { return static_cast<std::uint16_t>(p >> 16); }
constexpr std::uint16_t Alpha(Pixel p) { return static_cast<std::uint16_t>(p); }
constexpr Pixel ColorOf(Pixel p) { return p | kMax16; }

// Every chunk of the type goes, freed as the detached list is dropped.
void DropChunks(TPNGObject& image, std::string_view type) { static_cast<void>(image.ChunkList.DetachAllOfType(type)); }

template <class ChunkClass>
ChunkClass& NewChunk(TPNGObject& image, std::string_view type, std::int32_t index) {
  std::unique_ptr<TChunk> created = MakeChunk(&image, ChunkCodeOf(type));
  auto* chunk = dynamic_cast<ChunkClass*>(created.get());
  assert(chunk != nullptr);  // the standard chunk classes are registered at start-up
  image.ChunkList.InsertItem(index, created.release());  // the image owns its listed chunks
  return *chunk;
}

// Where a PLTE chunk goes: after every chunk that must precede it.
std::int32_t PaletteSlot(const TPNGObject& image) {
  std::int32_t slot = 1;
  for (std::int32_t i = 0; i < image.ChunkList.Count(); ++i) {
    const std::string_view type = ChunkTypeText(image.ChunkList.ItemAt(i)->TypeCode());
    for (std::string_view before : kBeforePalette) {
      if (type == before) slot = i + 1;
    }
  }
  return slot;
}

// Where a chunk placed only before IDAT goes: just before the image data.
std::int32_t ImageDataSlot(const TPNGObject& image) {
  const TChunk* imageData = image.ChunkList.FirstOfType(kIdatType);
  return imageData != nullptr ? image.ChunkList.IndexOf(imageData) : image.ChunkList.Count();
}

// A 4-bit or narrower sample scaled to 16 bits, as decoders widen it.
std::uint16_t Widen(std::uint32_t sample, int bitDepth) {
  return static_cast<std::uint16_t>(sample * kMax16 / ((1u << bitDepth) - 1));
}

// The form the image is written in, and what that costs before deflating.
struct Form {
  std::uint8_t colorType = 0;
  std::uint8_t bitDepth = 0;
  bool hasKey = false;          // grey and truecolour: one colour fully transparent through tRNS
  std::int32_t paletteSize = 0;  // palette: entries
  std::int32_t alphaEntries = 0;  // palette: tRNS entries, up to the last entry that is not opaque
};

// The planes written in one form: the image's, and those of each frame whose data is in fdAT chunks.
using PlanesList = std::vector<TChunkIHDR*>;

std::int64_t RawBytes(const Form& form, const PlanesList& planesList) {
  std::int64_t bytes = 0;
  for (const TChunkIHDR* planes : planesList) {
    bytes += std::int64_t{planes->Height} *
             (1 + PackedRowBytes(static_cast<std::int32_t>(planes->Width), form.colorType, form.bitDepth));
  }
  if (form.colorType == ctPalette) {
    bytes += kChunkFrameBytes + 3 * std::int64_t{form.paletteSize};
    if (form.alphaEntries > 0) bytes += kChunkFrameBytes + form.alphaEntries;
  }
  if (form.hasKey) bytes += kChunkFrameBytes + (form.colorType == ctGray ? 2 : 6);
  return bytes;
}

// The decoded image read back the way the writer would write it: the planes of the image and of
// each frame, in the image's colour type, depth, palette and tRNS.
class WrittenPixels {
 public:
  explicit WrittenPixels(const TPNGObject& image) : image_(image), header_(image.Header()) {}

  // Appends the pixels of planesList, one set of planes after another. False where the writer's
  // values cannot be told here: a palette index beyond the palette, a tRNS that does not fit the
  // image, or a 2-bit grey key that the writer would leave unscaled against 4-bit samples.
  bool Read(const PlanesList& planesList, std::vector<Pixel>& pixels) {
    if (!ReadTransparency()) return false;
    std::size_t total = 0;
    for (const TChunkIHDR* planes : planesList) total += std::size_t{planes->Width} * planes->Height;
    pixels.resize(total);
    Pixel* out = pixels.data();
    for (const TChunkIHDR* planes : planesList) {
      if (!ReadPlanes(*planes, out)) return false;
      out += std::size_t{planes->Width} * planes->Height;
    }
    return true;
  }

  // The palette's colours, widened; valid after Read.
  Pixel PaletteEntry(std::uint32_t index) const { return palette_[index]; }
  std::int32_t PaletteSize() const { return paletteSize_; }

 private:
  bool ReadPlanes(const TChunkIHDR& planes, Pixel* out) const {
    const int storageBits = planes.DibInfo.bmiHeader.biBitCount;
    const int colorType = header_.ColorType;
    const bool hasAlpha = HasAlphaSamples(colorType);
    for (std::uint32_t y = 0; y < planes.Height; ++y) {
      const std::uint8_t* color = planes.ColorPlaneRow(static_cast<std::int32_t>(y));
      const std::uint8_t* alpha = hasAlpha ? planes.AlphaPlaneRow(static_cast<std::int32_t>(y)) : nullptr;
      const std::uint8_t* low = planes.LowByteRow(static_cast<std::int32_t>(y));
      for (std::uint32_t x = 0; x < planes.Width; ++x) {
        switch (colorType) {
          case ctGray: *out = GrayPixel(CellAt(color, storageBits, x), low == nullptr ? 0 : low[x]); break;
          case ctPalette: {
            const std::uint32_t index = CellAt(color, storageBits, x);
            if (index >= static_cast<std::uint32_t>(paletteSize_)) return false;
            *out = palette_[index];
            break;
          }
          case ctGrayAlpha: {
            const std::uint32_t g = Sample(color[x], low, 2 * x);
            *out = MakePixel(g, g, g, Sample(alpha[x], low, 2 * x + 1));
            break;
          }
          default: {  // truecolour, stored blue, green, red
            const int samples = colorType == ctRgbAlpha ? 4 : 3;
            const std::uint8_t* bgr = color + 3 * x;
            const std::uint32_t r = Sample(bgr[2], low, samples * x);
            const std::uint32_t g = Sample(bgr[1], low, samples * x + 1);
            const std::uint32_t b = Sample(bgr[0], low, samples * x + 2);
            const std::uint32_t a = alpha != nullptr ? Sample(alpha[x], low, samples * x + 3) : kMax16;
            *out = MakePixel(r, g, b, a);
            if (hasKey_ && r == keyRed_ && g == keyGreen_ && b == keyBlue_) *out &= ~Pixel{kMax16};
            break;
          }
        }
        ++out;
      }
    }
    return true;
  }

  // Gamma tables are the identity here, so a stored byte is the written one.
  std::uint32_t Sample(std::uint8_t high, const std::uint8_t* low, std::uint32_t index) const {
    if (header_.BitDepth != 16) return high * 257u;
    return high * 256u + (low == nullptr ? 0u : low[index]);
  }

  Pixel GrayPixel(std::uint32_t cell, std::uint8_t low) const {
    std::uint32_t raw = 0;  // the sample in the written depth, compared with the key
    std::uint32_t g = 0;
    switch (header_.BitDepth) {
      case 1: raw = cell; g = Widen(cell, 1); break;
      case 2:
      case 4: raw = cell; g = Widen(cell, 4); break;  // a 2-bit cell holds 5 s, the same level as 4 bits
      case 8: raw = cell; g = cell * 257u; break;
      default: raw = cell * 256u + low; g = raw; break;
    }
    const std::uint32_t a = hasKey_ && raw == keyGray_ ? 0 : kMax16;
    return MakePixel(g, g, g, a);
  }

  bool ReadTransparency() {
    const auto* transparency = image_.ChunkList.FirstOfClass<TChunktRNS>();
    const int colorType = header_.ColorType;
    if (colorType == ctPalette) {
      const auto* palette = image_.ChunkList.FirstOfClass<TChunkPLTE>();
      paletteSize_ = palette != nullptr ? palette->EntryCount : 0;
      const std::uint32_t alphas = transparency != nullptr ? transparency->PayloadSize() : 0;
      // More alphas than entries: decoders differ on such a tRNS.
      if (alphas > static_cast<std::uint32_t>(paletteSize_)) return false;
      const RGBQUAD* table = header_.DibInfo.bmiColors;
      for (std::int32_t i = 0; i < paletteSize_; ++i) {
        const std::uint32_t a = static_cast<std::uint32_t>(i) < alphas ? transparency->AlphaTable[i] : 255u;
        palette_[static_cast<std::size_t>(i)] =
            MakePixel(table[i].rgbRed * 257u, table[i].rgbGreen * 257u, table[i].rgbBlue * 257u, a * 257u);
      }
      return true;
    }
    if (transparency == nullptr || HasAlphaSamples(colorType)) return true;
    // A key of the wrong length or beyond the samples' range is left to decoders' own readings: refused.
    const std::uint8_t* key = transparency->AlphaTable;
    const std::uint32_t writtenDepth = header_.BitDepth == 2 ? 4 : header_.BitDepth;
    const std::uint32_t maxSample = (1u << writtenDepth) - 1;
    if (colorType == ctGray) {
      if (transparency->PayloadSize() != 2) return false;
      if (header_.BitDepth == 2) return false;  // the key is not rescaled when 2 bits are written as 4
      keyGray_ = (key[0] << 8u) | key[1];
      if (keyGray_ > maxSample) return false;
      hasKey_ = true;
      return true;
    }
    if (transparency->PayloadSize() != 6) return false;
    const std::uint32_t red = (key[0] << 8u) | key[1];
    const std::uint32_t green = (key[2] << 8u) | key[3];
    const std::uint32_t blue = (key[4] << 8u) | key[5];
    if (red > maxSample || green > maxSample || blue > maxSample) return false;
    const std::uint32_t scale = header_.BitDepth == 16 ? 1 : 257;
    keyRed_ = static_cast<std::uint16_t>(red * scale);
    keyGreen_ = static_cast<std::uint16_t>(green * scale);
    keyBlue_ = static_cast<std::uint16_t>(blue * scale);
    hasKey_ = true;
    return true;
  }

  const TPNGObject& image_;
  const TChunkIHDR& header_;
  std::array<Pixel, 256> palette_{};
  std::int32_t paletteSize_ = 0;
  bool hasKey_ = false;
  std::uint32_t keyGray_ = 0;
  std::uint16_t keyRed_ = 0, keyGreen_ = 0, keyBlue_ = 0;
};


constexpr std::size_t kMaxPaletteEntries = 256;

// Distinct pixels and their indices, at most one more than a palette holds. A table of its own:
// a look-up per pixel run is most of what the census and the rewrite cost on small images, and
// the standard hash containers divide per probe.
class ColorIndex {
 public:
  ColorIndex() { std::fill(std::begin(indices_), std::end(indices_), kEmpty); }

  // Gives p the index where it is new; whether it was.
  bool Insert(Pixel p, std::uint32_t index) {
    std::size_t slot = SlotOf(p);
    while (indices_[slot] != kEmpty) {
      if (pixels_[slot] == p) return false;
      slot = (slot + 1) % kSlots;
    }
    assert(size_ <= kMaxPaletteEntries);
    ++size_;
    pixels_[slot] = p;
    indices_[slot] = index;
    return true;
  }

  // The index of a pixel inserted before.
  std::uint32_t At(Pixel p) const {
    std::size_t slot = SlotOf(p);
    while (indices_[slot] != kEmpty && pixels_[slot] != p) slot = (slot + 1) % kSlots;
    assert(indices_[slot] != kEmpty);
    return indices_[slot];
  }

 private:
  // Twice the entries it may hold, so that probe runs stay short.
  static constexpr std::size_t kSlotBits = 10;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  static_assert(kSlots >= 2 * (kMaxPaletteEntries + 1));
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  // The pixel's bits mixed by a multiply, the top ones taken: samples differ most in their low bits.
  static std::size_t SlotOf(Pixel p) { return static_cast<std::size_t>((p * 0x9E3779B97F4A7C15u) >> (64 - kSlotBits)); }

  std::array<Pixel, kSlots> pixels_{};
  std::array<std::uint32_t, kSlots> indices_{};
  std::size_t size_ = 0;
};

// What the pixels need: the census of one pass over them.
struct Census {
  bool fitsEightBits = true;  // every sample v x 257
  bool isGray = true;
  bool isOpaque = true;
  // No alpha but 0 and the maximum, one colour under every transparent pixel and no opaque pixel of it.
  bool fitsKey = true;
  Pixel keyColor = 0;  // that colour, alpha at the maximum
  // Distinct pixels in order of first appearance, counted up to 257.
  std::vector<Pixel> colors;
};

Census TakeCensus(const std::vector<Pixel>& pixels) {
  Census census;
  ColorIndex seen;
  bool hasTransparent = false;
  bool isFirst = true;
  Pixel previous = 0;
  for (Pixel p : pixels) {
    // A run of one value is counted by its first pixel: the same value changes none of the findings.
    if (p == previous && !isFirst) continue;
    previous = p;
    isFirst = false;
    const std::uint16_t a = Alpha(p);
    if (census.fitsEightBits && (Red(p) % 257 != 0 || Green(p) % 257 != 0 || Blue(p) % 257 != 0 || a % 257 != 0)) {
      census.fitsEightBits = false;
    }
    if (Red(p) != Green(p) || Green(p) != Blue(p)) census.isGray = false;
    if (a != kMax16) census.isOpaque = false;
    if (a != 0 && a != kMax16) census.fitsKey = false;
    if (a == 0) {
      if (!hasTransparent) census.keyColor = ColorOf(p);
      if (ColorOf(p) != census.keyColor) census.fitsKey = false;
      hasTransparent = true;
    }
    if (census.colors.size() <= kMaxPaletteEntries) {
      if (seen.Insert(p, static_cast<std::uint32_t>(census.colors.size()))) census.colors.push_back(p);
    }
  }
  if (census.fitsKey && hasTransparent) {
    for (Pixel p : pixels) {
      if (p == census.keyColor) {
        census.fitsKey = false;
        break;
      }
    }
  }
  if (!hasTransparent) census.fitsKey = false;
  return census;
}

// The form the file is written in now. A 2-bit image is written as 4-bit unless samples are kept exact.
Form CurrentForm(const TPNGObject& image, const WrittenPixels& written) {
  const TChunkIHDR& header = image.Header();
  Form form;
  form.colorType = header.ColorType;
  form.bitDepth = header.BitDepth == 2 && !image.ExactSamples ? 4 : header.BitDepth;
  const auto* transparency = image.ChunkList.FirstOfClass<TChunktRNS>();
  if (form.colorType == ctPalette) {
    form.paletteSize = written.PaletteSize();
    form.alphaEntries = transparency != nullptr ? static_cast<std::int32_t>(transparency->PayloadSize()) : 0;
  } else if (!HasAlphaSamples(form.colorType)) {
    form.hasKey = transparency != nullptr;
  }
  return form;
}

int PaletteDepth(std::size_t entries, bool twoBitsWritten) {
  if (entries <= 2) return 1;
  if (entries <= 4 && twoBitsWritten) return 2;
  if (entries <= 16) return 4;
  return 8;
}

// The 16-bit RGB of a bKGD chunk as the source form reads it; false when its payload does not fit the form.
bool ReadBackground(const TChunk& chunk, const Form& form, const WrittenPixels& written, Pixel& color) {
  const unsigned char* payload = chunk.Payload();
  const std::uint32_t size = chunk.PayloadSize();
  const std::uint32_t scale = form.bitDepth == 16 ? 1 : kMax16 / ((1u << form.bitDepth) - 1);
  const std::uint32_t maxSample = (1u << form.bitDepth) - 1;
  auto sample = [&](int i) { return static_cast<std::uint32_t>((payload[2 * i] << 8) | payload[2 * i + 1]); };
  switch (form.colorType) {
    case ctGray:
    case ctGrayAlpha: {
      if (size != 2 || sample(0) > maxSample) return false;
      const std::uint32_t g = sample(0) * scale;
      color = MakePixel(g, g, g, kMax16);
      return true;
    }
    case ctRgb:
    case ctRgbAlpha:
      if (size != 6 || sample(0) > maxSample || sample(1) > maxSample || sample(2) > maxSample) return false;
      color = MakePixel(sample(0) * scale, sample(1) * scale, sample(2) * scale, kMax16);
      return true;
    default:
      if (size != 1 || payload[0] >= written.PaletteSize()) return false;
      color = ColorOf(written.PaletteEntry(payload[0]));
      return true;
  }
}

// Rewrites the bKGD payload for the new form; false when the new form cannot name that colour.
bool WriteBackground(TChunk& chunk, const Form& form, Pixel color, const std::vector<Pixel>& palette) {
  if (form.colorType == ctPalette) {
    for (std::size_t i = 0; i < palette.size(); ++i) {
      if (ColorOf(palette[i]) == color) {
        chunk.ResizePayload(1);
        chunk.Payload()[0] = static_cast<unsigned char>(i);
        return true;
      }
    }
    return false;
  }
  const std::uint16_t rgb[3] = {Red(color), Green(color), Blue(color)};
  const bool gray = form.colorType == ctGray || form.colorType == ctGrayAlpha;
  if (gray && (rgb[0] != rgb[1] || rgb[1] != rgb[2])) return false;
  const int samples = gray ? 1 : 3;
  chunk.ResizePayload(2 * static_cast<std::uint32_t>(samples));
  for (int i = 0; i < samples; ++i) {
    if (form.bitDepth == 8 && rgb[i] % 257 != 0) return false;
    const std::uint32_t value = form.bitDepth == 8 ? rgb[i] / 257u : rgb[i];
    chunk.Payload()[2 * i] = static_cast<unsigned char>(value >> 8);
    chunk.Payload()[2 * i + 1] = static_cast<unsigned char>(value);
  }
  return true;
}

// Significant bits per channel of an sBIT payload in the source form: colour (the largest of red,
// green and blue) and alpha (0 when the form gives none); false when the payload does not fit.
bool ReadSignificantBits(const TChunk& chunk, int colorType, int& colorBits, int& alphaBits) {
  const unsigned char* payload = chunk.Payload();
  const std::uint32_t size = chunk.PayloadSize();
  const std::uint32_t want = colorType == ctGray ? 1 : colorType == ctGrayAlpha ? 2 : colorType == ctRgbAlpha ? 4 : 3;
  if (size != want) return false;
  const std::uint32_t colorSamples = colorType == ctGray || colorType == ctGrayAlpha ? 1 : 3;
  colorBits = 0;
  for (std::uint32_t i = 0; i < colorSamples; ++i) colorBits = std::max<int>(colorBits, payload[i]);
  alphaBits = HasAlphaSamples(colorType) ? payload[size - 1] : 0;
  return colorBits > 0;
}

void WriteSignificantBits(TChunk& chunk, const Form& form, int colorBits, int alphaBits) {
  // A palette's samples are 8-bit whatever the index depth.
  const int depth = form.colorType == ctPalette ? 8 : form.bitDepth;
  const int color = std::min(colorBits, depth);
  const int alpha = std::min(alphaBits > 0 ? alphaBits : depth, depth);
  std::vector<unsigned char> bytes;
  switch (form.colorType) {
    case ctGray: bytes = {static_cast<unsigned char>(color)}; break;
    case ctGrayAlpha: bytes = {static_cast<unsigned char>(color), static_cast<unsigned char>(alpha)}; break;
    case ctRgbAlpha:
      bytes.assign(3, static_cast<unsigned char>(color));
      bytes.push_back(static_cast<unsigned char>(alpha));
      break;
    default: bytes.assign(3, static_cast<unsigned char>(color)); break;
  }
  chunk.ResizePayload(static_cast<std::uint32_t>(bytes.size()));
  std::memcpy(chunk.Payload(), bytes.data(), bytes.size());
}

// Planes already allocated for the new form take their pixels, which start at in; returns where
// the next planes' pixels start.
const Pixel* FillStorage(TChunkIHDR& planes, [[maybe_unused]] bool exactSamples, const Form& form, const Pixel* in,
                         const ColorIndex& indexOf) {
  const int storageBits = planes.DibInfo.bmiHeader.biBitCount;
  const bool sixteen = form.bitDepth == 16;
  const bool hasAlpha = HasAlphaSamples(form.colorType);
  Pixel lastPixel = 0;
  std::uint32_t lastIndex = 0;
  bool hasLast = false;
  for (std::uint32_t y = 0; y < planes.Height; ++y) {
    std::uint8_t* color = planes.ColorPlaneRow(static_cast<std::int32_t>(y));
    std::uint8_t* alpha = hasAlpha ? planes.AlphaPlaneRow(static_cast<std::int32_t>(y)) : nullptr;
    std::uint8_t* low = planes.LowByteRow(static_cast<std::int32_t>(y));
    // Without a low-byte plane the writer writes 0, which is what every low byte is here.
    assert(!sixteen || low != nullptr || !exactSamples);
    auto put = [&](std::uint8_t* high, std::uint32_t lowIndex, std::uint16_t value) {
      *high = static_cast<std::uint8_t>(sixteen ? value >> 8 : value / 257);
      if (sixteen && low != nullptr) low[lowIndex] = static_cast<std::uint8_t>(value);
    };
    for (std::uint32_t x = 0; x < planes.Width; ++x, ++in) {
      const Pixel p = *in;
      switch (form.colorType) {
        case ctPalette:
          // Runs of one colour are the rule in icons: the last look-up is kept.
          if (p != lastPixel || !hasLast) {
            lastPixel = p;
            lastIndex = indexOf.At(p);
            hasLast = true;
          }
          SetCellAt(color, storageBits, x, lastIndex);
          break;
        case ctGray: put(color + x, x, Green(p)); break;
        case ctGrayAlpha:
          put(color + x, 2 * x, Green(p));
          put(alpha + x, 2 * x + 1, Alpha(p));
          break;
        default: {
          const std::uint32_t samples = form.colorType == ctRgbAlpha ? 4 : 3;
          put(color + 3 * x + 2, samples * x, Red(p));
          put(color + 3 * x + 1, samples * x + 1, Green(p));
          put(color + 3 * x, samples * x + 2, Blue(p));
          if (form.colorType == ctRgbAlpha) put(alpha + x, samples * x + 3, Alpha(p));
          break;
        }
      }
    }
  }
  return in;
}

// The form without a palette that the allowed reductions reach: 16 to 8 bits, colour to grey, the
// alpha channel dropped or made a key (unless mayKey is false). Empty when the image cannot take it
// (a palette image with colours) or when it needs no fewer raw bytes than smallestBytes.
std::optional<Form> ReducedPlainForm(const TPNGObject& image, const PlanesList& planesList, const Form& current,
                                     const Census& census, std::uint8_t allowed, bool mayKey,
                                     std::int64_t smallestBytes) {
  const int source = current.colorType;
  Form form;
  const bool keepSixteen = current.bitDepth == 16 && !(allowed & rdSixteenToEight);
  form.bitDepth = census.fitsEightBits && !keepSixteen ? 8 : 16;
  const bool mayGray =
      !CanHoldColor(source) || ((allowed & rdColorToGray) && image.ChunkList.FirstOfType(kIccpType) == nullptr);
  const bool gray = census.isGray && mayGray;
  const bool mayDropAlpha = !HasAlphaSamples(source) || (allowed & rdAlphaDropped);
  const bool alpha = !(mayDropAlpha && (census.isOpaque || (census.fitsKey && mayKey)));
  form.hasKey = !alpha && !census.isOpaque;
  form.colorType = gray ? (alpha ? ctGrayAlpha : ctGray) : (alpha ? ctRgbAlpha : ctRgb);
  const bool reachable = source != ctPalette || gray;
  if (!reachable || !(CanHoldColor(source) || gray)) return std::nullopt;
  if (RawBytes(form, planesList) >= smallestBytes) return std::nullopt;
  return form;
}

// How often each colour of the census is seen, and how often two sit side by side (left and right,
// or above and below, in the same planes); entries by the census's indices.
struct ColorCounts {
  std::vector<std::uint64_t> pixels;
  std::vector<std::uint32_t> beside;  // colours x colours, both ways; empty unless asked for
};

ColorCounts CountColors(const Census& census, const std::vector<Pixel>& pixels, const PlanesList& planesList,
                        bool countsNeighbours) {
  const std::size_t colors = census.colors.size();
  ColorIndex indexOf;
  for (std::size_t i = 0; i < colors; ++i) {
    static_cast<void>(indexOf.Insert(census.colors[i], static_cast<std::uint32_t>(i)));
  }
  std::vector<std::uint8_t> indices(pixels.size());
  ColorCounts counts;
  counts.pixels.assign(colors, 0);
  // Runs of one colour are the rule in icons: the last look-up is kept.
  Pixel last = pixels.front();
  std::uint32_t lastIndex = indexOf.At(last);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (pixels[i] != last) {
      last = pixels[i];
      lastIndex = indexOf.At(last);
    }
    indices[i] = static_cast<std::uint8_t>(lastIndex);
    ++counts.pixels[lastIndex];
  }
  if (!countsNeighbours) return counts;
  counts.beside.assign(colors * colors, 0);
  auto pair = [&](std::uint8_t a, std::uint8_t b) {
    if (a == b) return;
    ++counts.beside[a * colors + b];
    ++counts.beside[b * colors + a];
  };
  const std::uint8_t* planeStart = indices.data();
  for (const TChunkIHDR* planes : planesList) {
    const std::size_t width = planes->Width;
    for (std::size_t y = 0; y < planes->Height; ++y) {
      const std::uint8_t* row = planeStart + y * width;
      for (std::size_t x = 1; x < width; ++x) pair(row[x - 1], row[x]);
      if (y > 0) {
        const std::uint8_t* above = row - width;
        for (std::size_t x = 0; x < width; ++x) pair(above[x], row[x]);
      }
    }
    planeStart += width * planes->Height;
  }
  return counts;
}

// A walk over the colours: first those that are not opaque, then the opaque ones. Each next entry is
// the colour most often beside the last few placed (the last counting most), ties to the one most
// often beside any placed, then to the first seen, so that a walk with nothing to go on keeps the
// rows' order. Entries by the census's indices.
std::vector<std::size_t> NeighbourWalk(const Census& census, const ColorCounts& counts) {
  const std::size_t colors = census.colors.size();
  std::vector<std::size_t> walk;
  std::vector<bool> placed(colors, false);
  std::vector<std::uint64_t> besidePlaced(colors, 0);
  for (bool opaque : {false, true}) {
    for (;;) {
      std::size_t next = colors;
      std::uint64_t nextScore = 0;
      for (std::size_t c = 0; c < colors; ++c) {
        if (placed[c] || (Alpha(census.colors[c]) == kMax16) != opaque) continue;
        std::uint64_t score = 0;
        for (std::size_t back = 0; back < 3 && back < walk.size(); ++back) {
          score += std::uint64_t{counts.beside[walk[walk.size() - 1 - back] * colors + c]} << (2 * (2 - back));
        }
        // Capped so that the tie-break below fits beside it.
        score = (std::min<std::uint64_t>(score, std::uint64_t{1} << 38) << 24) +
                std::min<std::uint64_t>(besidePlaced[c], (1u << 24) - 1);
        if (next == colors || score > nextScore) {
          next = c;
          nextScore = score;
        }
      }
      if (next == colors) break;
      placed[next] = true;
      walk.push_back(next);
      for (std::size_t c = 0; c < colors; ++c) besidePlaced[c] += counts.beside[next * colors + c];
    }
  }
  return walk;
}

// The palette of the image's colours in the order asked for, entries that are not opaque first so
// that tRNS stops at the last of them.
std::vector<Pixel> OrderedPalette(const Census& census, const std::vector<Pixel>& pixels,
                                  const PlanesList& planesList, TPaletteOrder order) {
  std::vector<Pixel> palette = census.colors;
  auto isTransparent = [](Pixel p) { return Alpha(p) != kMax16; };
  // A census of more colours than a palette holds makes none; so does an empty one.
  if (order == TPaletteOrder::FirstSeen || palette.empty() || palette.size() > kMaxPaletteEntries) {
    std::stable_partition(palette.begin(), palette.end(), isTransparent);
    return palette;
  }
  if (order == TPaletteOrder::Luminance) {
    auto luminance = [](Pixel p) { return 299u * Red(p) + 587u * Green(p) + 114u * Blue(p); };
    std::stable_sort(palette.begin(), palette.end(), [&](Pixel a, Pixel b) {
      if (Alpha(a) != Alpha(b)) return Alpha(a) < Alpha(b);
      return luminance(a) < luminance(b);
    });
    return palette;
  }
  const ColorCounts counts = CountColors(census, pixels, planesList, order == TPaletteOrder::Neighbours);
  std::vector<std::size_t> entries;
  if (order == TPaletteOrder::Neighbours) {
    entries = NeighbourWalk(census, counts);
  } else {
    entries.resize(palette.size());
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = i;
    std::stable_sort(entries.begin(), entries.end(), [&](std::size_t a, std::size_t b) {
      const bool aOpaque = Alpha(census.colors[a]) == kMax16, bOpaque = Alpha(census.colors[b]) == kMax16;
      if (aOpaque != bOpaque) return bOpaque;
      return counts.pixels[a] > counts.pixels[b];
    });
  }
  for (std::size_t i = 0; i < entries.size(); ++i) palette[i] = census.colors[entries[i]];
  return palette;
}

// True where the palette image's entries, their alphas and its depth are already those of target and palette.
bool IsSamePalette(const WrittenPixels& written, const Form& current, const Form& target,
                   const std::vector<Pixel>& palette) {
  if (current.bitDepth != target.bitDepth || current.alphaEntries != target.alphaEntries) return false;
  if (written.PaletteSize() != static_cast<std::int32_t>(palette.size())) return false;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    if (written.PaletteEntry(static_cast<std::uint32_t>(i)) != palette[i]) return false;
  }
  return true;
}

// The palette form the allowed reductions reach: truecolour or grey to a palette, a palette at
// fewer bits per index. Empty when the colours do not fit one or when it needs no fewer raw bytes
// than smallestBytes.
std::optional<Form> ReducedPaletteForm(const TPNGObject& image, const PlanesList& planesList, const Form& current,
                                       const Census& census, const std::vector<Pixel>& palette,
                                       std::uint8_t allowed, std::int64_t smallestBytes) {
  const bool mayPalette = current.colorType == ctPalette ? (allowed & rdPaletteDepth) : (allowed & rdToPalette);
  if (!mayPalette || !census.fitsEightBits || census.colors.size() > kMaxPaletteEntries) return std::nullopt;
  Form form;
  form.colorType = ctPalette;
  form.bitDepth = static_cast<std::uint8_t>(PaletteDepth(palette.size(), image.ExactSamples));
  if (form.bitDepth < 8 && !(allowed & rdPaletteDepth)) form.bitDepth = 8;
  form.paletteSize = static_cast<std::int32_t>(palette.size());
  form.alphaEntries = static_cast<std::int32_t>(
      std::count_if(palette.begin(), palette.end(), [](Pixel p) { return Alpha(p) != kMax16; }));
  if (RawBytes(form, planesList) >= smallestBytes) return std::nullopt;
  return form;
}

// The reductions that going from current to target makes, a set of TReduction.
std::uint8_t ReductionsMade(const Form& current, const Form& target) {
  const int source = current.colorType;
  std::uint8_t applied = 0;
  // A palette holds 8-bit samples and alphas of its own: making one is the one reduction.
  const bool toPalette = target.colorType == ctPalette;
  if (current.bitDepth == 16 && target.bitDepth == 8 && !toPalette) applied |= rdSixteenToEight;
  if (CanHoldColor(source) && !CanHoldColor(target.colorType)) applied |= rdColorToGray;
  if (source != ctPalette && toPalette) applied |= rdToPalette;
  if (toPalette && (source == ctPalette || target.bitDepth < 8)) applied |= rdPaletteDepth;
  if (HasAlphaSamples(source) && !HasAlphaSamples(target.colorType) && !toPalette) applied |= rdAlphaDropped;
  return applied;
}

// Every set of planes (the header's first) takes the target form, its storage its pixels; the colour
// table holds the palette, or the gray ramp the decoder builds, the same in every frame.
void RewriteStorage(TPNGObject& image, const PlanesList& planesList, const Form& target,
                    const std::vector<Pixel>& pixels, const std::vector<Pixel>& palette) {
  TChunkIHDR& header = image.Header();
  assert(!planesList.empty() && planesList.front() == &header);
  for (TChunkIHDR* planes : planesList) {
    planes->ColorType = target.colorType;
    planes->BitDepth = target.bitDepth;
    planes->AllocateImage();
  }
  ColorIndex indexOf;
  if (target.colorType == ctPalette) {
    RGBQUAD* table = header.DibInfo.bmiColors;
    for (std::size_t i = 0; i < palette.size(); ++i) {
      static_cast<void>(indexOf.Insert(palette[i], static_cast<std::uint32_t>(i)));
      table[i].rgbRed = static_cast<std::uint8_t>(Red(palette[i]) / 257);
      table[i].rgbGreen = static_cast<std::uint8_t>(Green(palette[i]) / 257);
      table[i].rgbBlue = static_cast<std::uint8_t>(Blue(palette[i]) / 257);
    }
  } else if (header.IsPaletted) {
    BuildGrayRamp(header, image.GammaLUT);  // an identity table here
  }
  const Pixel* in = pixels.data();
  for (TChunkIHDR* planes : planesList) {
    if (planes != &header) {
      std::memcpy(planes->DibInfo.bmiColors, header.DibInfo.bmiColors, sizeof planes->DibInfo.bmiColors);
    }
    in = FillStorage(*planes, image.ExactSamples, target, in, indexOf);
  }
  assert(in == pixels.data() + pixels.size());
}

// The palette chunk: rebuilt, or gone with the palette; a suggested palette of truecolour stays.
// Returns the palette chunk of a palette target, null for any other.
TChunkPLTE* RewritePaletteChunks(TPNGObject& image, int source, const Form& target) {
  TPNGList& list = image.ChunkList;
  auto* paletteChunk = list.FirstOfClass<TChunkPLTE>();
  if (target.colorType == ctPalette) {
    if (paletteChunk == nullptr) paletteChunk = &NewChunk<TChunkPLTE>(image, kPlteType, PaletteSlot(image));
    paletteChunk->EntryCount = target.paletteSize;
    for (std::string_view type : kAfterPalette) {
      TChunk* chunk = list.FirstOfType(type);
      if (chunk != nullptr && list.IndexOf(chunk) < list.IndexOf(paletteChunk)) list.MoveAfter(chunk, paletteChunk);
    }
  } else if (target.colorType == ctGray || target.colorType == ctGrayAlpha) {
    DropChunks(image, kPlteType);
  }
  // hIST counts the entries of a palette that is rebuilt or gone; only truecolour to truecolour keeps it.
  if (source == ctPalette || !CanHoldColor(target.colorType) || target.colorType == ctPalette) {
    DropChunks(image, kHistType);
  }
  return target.colorType == ctPalette ? paletteChunk : nullptr;
}

// Transparency: palette alphas, a key colour, or none.
void RewriteTransparency(TPNGObject& image, const Form& target, const TChunkPLTE* paletteChunk,
                         const std::vector<Pixel>& palette, Pixel keyColor) {
  DropChunks(image, kTrnsType);
  if (target.alphaEntries == 0 && !target.hasKey) return;
  const std::int32_t slot =
      target.colorType == ctPalette ? image.ChunkList.IndexOf(paletteChunk) + 1 : ImageDataSlot(image);
  auto& transparency = NewChunk<TChunktRNS>(image, kTrnsType, slot);
  std::fill(std::begin(transparency.AlphaTable), std::end(transparency.AlphaTable), std::uint8_t{255});
  if (target.colorType == ctPalette) {
    for (std::int32_t i = 0; i < target.alphaEntries; ++i) {
      transparency.AlphaTable[i] = static_cast<std::uint8_t>(Alpha(palette[static_cast<std::size_t>(i)]) / 257);
    }
    transparency.ResizePayload(static_cast<std::uint32_t>(target.alphaEntries));
    transparency.HasKeyColor = target.alphaEntries == 1;
    return;
  }
  const std::uint32_t divisor = target.bitDepth == 16 ? 1 : 257;
  const std::uint16_t key[3] = {Red(keyColor), Green(keyColor), Blue(keyColor)};
  const int samples = target.colorType == ctGray ? 1 : 3;
  for (int i = 0; i < samples; ++i) {
    const std::uint32_t value = key[target.colorType == ctGray ? 1 : i] / divisor;
    transparency.AlphaTable[2 * i] = static_cast<std::uint8_t>(value >> 8);
    transparency.AlphaTable[2 * i + 1] = static_cast<std::uint8_t>(value);
  }
  transparency.ResizePayload(2 * static_cast<std::uint32_t>(samples));
  transparency.HasKeyColor = true;
}

// bKGD and sBIT as the current form reads them, taken before the storage goes and written back in
// the target form; each is dropped where it does not fit either form.
class DependentChunks {
 public:
  DependentChunks(TPNGObject& image, const Form& current, const WrittenPixels& written) : image_(image) {
    background_ = image.ChunkList.FirstOfType(kBkgdType);
    backgroundKept_ = background_ != nullptr && ReadBackground(*background_, current, written, backgroundColor_);
    significantBits_ = image.ChunkList.FirstOfType(kSbitType);
    significantBitsKept_ = significantBits_ != nullptr &&
                           ReadSignificantBits(*significantBits_, current.colorType, colorBits_, alphaBits_);
  }

  void Rewrite(const Form& target, const std::vector<Pixel>& palette) {
    if (background_ != nullptr &&
        !(backgroundKept_ && WriteBackground(*background_, target, backgroundColor_, palette))) {
      DropChunks(image_, kBkgdType);
    }
    if (significantBits_ == nullptr) return;
    if (significantBitsKept_) {
      WriteSignificantBits(*significantBits_, target, colorBits_, alphaBits_);
    } else {
      DropChunks(image_, kSbitType);
    }
  }

 private:
  TPNGObject& image_;
  TChunk* background_ = nullptr;
  Pixel backgroundColor_ = 0;
  bool backgroundKept_ = false;
  TChunk* significantBits_ = nullptr;
  int colorBits_ = 0, alphaBits_ = 0;
  bool significantBitsKept_ = false;
};

// The planes written in the header's form: the image's (a frame or not), then every frame whose data
// is in fdAT chunks. Empty when an animation's chunks were not read as frames: their data would
// stay in the old form under a new header.
PlanesList PlanesInHeaderForm(TPNGObject& image) {
  PlanesList planesList{&image.Header()};
  for (std::int32_t i = 0; i < image.ChunkList.Count(); ++i) {
    TChunk* chunk = image.ChunkList.ItemAt(i);
    if (!IsAnimationChunkType(ChunkTypeText(chunk->TypeCode()))) continue;
    if (auto* control = dynamic_cast<TChunkfcTL*>(chunk)) {
      if (control->Planes != nullptr) planesList.push_back(control->Planes.get());
    } else if (auto* data = dynamic_cast<TChunkfdAT*>(chunk)) {
      const TChunkfcTL* control = data->Control();
      if (control == nullptr || control->Planes == nullptr) return {};
      data->PreparedStream.clear();  // encoded in the old form
    } else if (dynamic_cast<TChunkacTL*>(chunk) == nullptr) {
      return {};
    }
  }
  return planesList;
}

}  // namespace

TReductionResult ReduceImage(TPNGObject& image, std::uint8_t allowed, TPaletteOrder order) {
  TReductionResult result;
  if (!image.HasHeader()) return result;
  const TChunkIHDR& header = image.Header();
  result.ColorTypeBefore = result.ColorTypeAfter = header.ColorType;
  result.BitDepthBefore = result.BitDepthAfter = header.BitDepth;
  if (header.Width == 0 || header.Height == 0 || header.ColorPlane == nullptr) return result;
  if (!IsIdentityTable(image.GammaLUT) || !IsIdentityTable(image.InverseGammaLUT)) return result;
  const PlanesList planesList = PlanesInHeaderForm(image);
  if (planesList.empty()) return result;

  // One form for every frame: the census counts the pixels of all of them.
  WrittenPixels written(image);
  std::vector<Pixel> pixels;
  if (!written.Read(planesList, pixels)) return result;
  const Census census = TakeCensus(pixels);
  const Form current = CurrentForm(image, written);
  const std::vector<Pixel> palette = OrderedPalette(census, pixels, planesList, order);

  // The smallest of the current form and the two reduced ones, by raw bytes.
  const std::int64_t currentBytes = RawBytes(current, planesList);
  // Pillow (9.4) composes the frames of a grey or truecolour animation in that mode and applies a
  // key only to the canvas: key pixels of a frame blending over are drawn, and canvas pixels of the
  // key colour vanish. An animation keeps an alpha channel, or takes a palette's, instead.
  const bool mayKey = AnimationFrames(image).empty();
  std::optional<Form> best = ReducedPlainForm(image, planesList, current, census, allowed, mayKey, currentBytes);
  const std::int64_t bestBytes = best ? RawBytes(*best, planesList) : currentBytes;
  // A palette in another order is worth its indices at no more raw bytes than now.
  const bool reorders =
      current.colorType == ctPalette && (allowed & rdPaletteOrder) && (allowed & rdPaletteDepth) && !best;
  if (auto paletteForm = ReducedPaletteForm(image, planesList, current, census, palette, allowed,
                                            reorders ? currentBytes + 1 : bestBytes)) {
    best = paletteForm;
  }
  if (!best) return result;
  const Form target = *best;
  std::uint8_t applied = ReductionsMade(current, target);
  if (reorders && target.colorType == ctPalette && RawBytes(target, planesList) == currentBytes) {
    if (IsSamePalette(written, current, target, palette)) return result;
    applied = rdPaletteOrder;
  }
  // Only a useless tRNS key would go: not worth a rewrite.
  if (applied == 0) return result;

  DependentChunks dependent(image, current, written);
  RewriteStorage(image, planesList, target, pixels, palette);
  const TChunkPLTE* paletteChunk = RewritePaletteChunks(image, current.colorType, target);
  RewriteTransparency(image, target, paletteChunk, palette, census.keyColor);
  dependent.Rewrite(target, palette);

  result.ColorTypeAfter = target.colorType;
  result.BitDepthAfter = target.bitDepth;
  result.Applied = applied;
  return result;
}
