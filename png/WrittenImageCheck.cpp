// Verification of written bytes: the chunk framing, the header, the chunk list and the pixels.
#include "png/WrittenImageCheck.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/Animation.h"
#include "png/ByteOrder.h"
#include "png/PixelFormat.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PngObject.h"
#include "png/chunks/ChunkIDAT.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/chunks/ChunkPLTE.h"
#include "png/chunks/ChunkfdAT.h"

namespace {

// Reads the caller's bytes where they are: the check must not cost a copy of the file.
class TByteView : public TStream {
 public:
  explicit TByteView(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}

  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t size = Size();
    const std::int64_t delivered = std::clamp<std::int64_t>(size - position_, 0, count);
    if (delivered > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(delivered));
    position_ += delivered;
    return delivered;
  }
  std::int64_t Write(const void*, std::int64_t) override {
    assert(false && "a byte view is only read");
    return 0;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    const std::int64_t base =
        origin == TSeekOrigin::soBeginning ? 0 : (origin == TSeekOrigin::soCurrent ? position_ : Size());
    if (base + offset < 0) return -1;
    position_ = base + offset;
    return position_;
  }
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  const std::vector<unsigned char>& bytes_;
  std::int64_t position_ = 0;
};

[[noreturn]] void RaiseDifference(const char* text, const std::string& what) {
  RaisePngError<EPngVerifyFailed>(FormatMessage(text, what));
}

[[noreturn]] void RaiseDifference(const char* text, const std::string& first, const std::string& second) {
  RaisePngError<EPngVerifyFailed>(FormatMessage(text, first, second));
}

std::string PixelName(std::int64_t x, std::int64_t y) {
  char text[48];
  std::snprintf(text, sizeof text, "(%lld, %lld)", static_cast<long long>(x), static_cast<long long>(y));
  return text;
}

// One chunk of the written bytes: its type and where its data lies.
struct WrittenChunk {
  std::string type;
  std::size_t dataOffset = 0;
  std::uint32_t length = 0;
};

constexpr std::string_view kImageData = TChunkIDAT::kTypeText;
constexpr std::string_view kFrameData = TChunkfdAT::kTypeText;

// The chunks after the signature, the IDAT run as one entry, and with frames each frame's run of
// fdAT chunks; raises when the fields do not frame the bytes exactly or a second IDAT run follows
// another chunk.
std::vector<WrittenChunk> WrittenChunks(const std::vector<unsigned char>& bytes, bool hasFrames) {
  std::vector<WrittenChunk> chunks;
  std::size_t offset = 8;
  bool isRunOpen = false;
  bool isRunClosed = false;
  while (offset < bytes.size()) {
    if (bytes.size() - offset < 12) RaisePngError<EPngVerifyFailed>(PngLang::kWrittenFramingBroken);
    const std::uint32_t length = ReadBigEndian32(bytes.data() + offset);
    if (length > bytes.size() - offset - 12) RaisePngError<EPngVerifyFailed>(PngLang::kWrittenFramingBroken);
    const std::string type(reinterpret_cast<const char*>(bytes.data() + offset + 4), 4);
    if (type == kImageData) {
      if (isRunClosed) RaiseDifference(PngLang::kWrittenImageDataSplit, chunks.back().type);
      if (!isRunOpen) chunks.push_back({type, offset + 8, length});
      isRunOpen = true;
    } else {
      isRunClosed = isRunClosed || isRunOpen;
      isRunOpen = false;
      const bool continuesFrameData = hasFrames && type == kFrameData && !chunks.empty() && chunks.back().type == type;
      if (!continuesFrameData) chunks.push_back({type, offset + 8, length});
    }
    offset += std::size_t{length} + 12;
  }
  return chunks;
}

// The image's chunks by type, the IDAT run as one, as WritePng writes them.
std::vector<const TChunk*> ImageChunks(const TPNGObject& image) {
  std::vector<const TChunk*> chunks;
  for (std::int32_t i = 0; i < image.ChunkList.Count(); ++i) {
    const TChunk* chunk = image.ChunkList.ItemAt(i);
    const bool continuesRun = !chunks.empty() && ChunkTypeText(chunk->TypeCode()) == kImageData &&
                              ChunkTypeText(chunks.back()->TypeCode()) == kImageData;
    if (!continuesRun) chunks.push_back(chunk);
  }
  return chunks;
}

bool Contains(const std::vector<WrittenChunk>& chunks, std::size_t from, const std::string& type) {
  return std::any_of(chunks.begin() + static_cast<std::ptrdiff_t>(from), chunks.end(),
                     [&](const WrittenChunk& chunk) { return chunk.type == type; });
}

bool Contains(const std::vector<const TChunk*>& chunks, std::size_t from, const std::string& type) {
  return std::any_of(chunks.begin() + static_cast<std::ptrdiff_t>(from), chunks.end(),
                     [&](const TChunk* chunk) { return ChunkTypeText(chunk->TypeCode()) == type; });
}

// Every chunk in the image's order; each but the image data with the payload its Save left, which
// is the one it wrote.
void CompareChunks(const TPNGObject& image, const std::vector<unsigned char>& bytes) {
  const std::vector<WrittenChunk> written = WrittenChunks(bytes, !AnimationFrames(image).empty());
  const std::vector<const TChunk*> expected = ImageChunks(image);
  const std::size_t common = std::min(written.size(), expected.size());
  for (std::size_t i = 0; i < common; ++i) {
    const TChunk& chunk = *expected[i];
    const std::string type(ChunkTypeText(chunk.TypeCode()));
    const WrittenChunk& got = written[i];
    if (got.type != type) {
      if (!Contains(written, i, type)) RaiseDifference(PngLang::kWrittenChunkMissing, type);
      if (!Contains(expected, i, got.type)) RaiseDifference(PngLang::kWrittenChunkExtra, got.type);
      RaiseDifference(PngLang::kWrittenChunkOutOfOrder, got.type, type);
    }
    // Image data is compared by its pixels.
    if (type == kImageData || dynamic_cast<const TChunkfdAT*>(&chunk) != nullptr) continue;
    const bool isSame =
        got.length == chunk.PayloadSize() &&
        (got.length == 0 || std::memcmp(bytes.data() + got.dataOffset, chunk.Payload(), got.length) == 0);
    if (!isSame) RaiseDifference(PngLang::kWrittenChunkDiffers, type);
  }
  if (expected.size() > common) {
    RaiseDifference(PngLang::kWrittenChunkMissing, std::string(ChunkTypeText(expected[common]->TypeCode())));
  }
  if (written.size() > common) RaiseDifference(PngLang::kWrittenChunkExtra, written[common].type);
}

void CompareHeaders(const TPNGObject& image, const TPNGObject& readBack) {
  const TChunkIHDR& want = image.Header();
  const TChunkIHDR& got = readBack.Header();
  const char* field = nullptr;
  if (got.Width != want.Width) {
    field = PngLang::kHeaderFieldWidth;
  } else if (got.Height != want.Height) {
    field = PngLang::kHeaderFieldHeight;
  } else if (got.ColorType != want.ColorType) {
    field = PngLang::kHeaderFieldColorType;
  } else if (got.BitDepth != want.BitDepth) {
    field = PngLang::kHeaderFieldBitDepth;
  } else if (got.InterlaceMethod != image.InterlaceMode) {
    field = PngLang::kHeaderFieldInterlace;
  } else if (got.DibInfo.bmiHeader.biBitCount != want.DibInfo.bmiHeader.biBitCount || got.RowStride != want.RowStride) {
    field = PngLang::kHeaderFieldStorage;
  }
  if (field != nullptr) RaiseDifference(PngLang::kWrittenHeaderDiffers, field);
}

// What a stored colour byte comes back as: written through InverseGammaLUT, read through GammaLUT.
struct SampleRoundTrip {
  std::uint8_t value[256];
  bool isIdentity = true;
};

SampleRoundTrip ColorRoundTrip(const TPNGObject& image) {
  SampleRoundTrip trip{};
  for (int v = 0; v < 256; ++v) {
    trip.value[v] = image.GammaLUT[image.InverseGammaLUT[v]];
    trip.isIdentity = trip.isIdentity && trip.value[v] == v;
  }
  return trip;
}

// The first pixel of a colour-plane row whose meaningful bits differ, or -1: bits past the last
// pixel are row padding, which the codec need not carry.
std::int64_t FirstDifferentPixel(const unsigned char* want, const unsigned char* got, std::int64_t width, int bitCount,
                                 const SampleRoundTrip& trip) {
  if (bitCount == 24) {
    for (std::int64_t i = 0; i < width * 3; ++i) {
      const std::uint8_t expected = trip.isIdentity ? want[i] : trip.value[want[i]];
      if (got[i] != expected) return i / 3;
    }
    return -1;
  }
  const int pixelsPerByte = 8 / bitCount;
  const unsigned mask = (1u << bitCount) - 1;
  for (std::int64_t x = 0; x < width; ++x) {
    const std::int64_t byte = x / pixelsPerByte;
    const int shift = 8 - bitCount * static_cast<int>(x % pixelsPerByte + 1);
    if (((want[byte] ^ got[byte]) >> shift & mask) != 0) return x;
  }
  return -1;
}

void CompareColorPlane(const TPNGObject& image, const TChunkIHDR& want, const TChunkIHDR& got) {
  if (want.ColorPlane == nullptr || got.ColorPlane == nullptr) {
    assert(want.ColorPlane == got.ColorPlane || want.Width == 0 || want.Height == 0);
    return;
  }
  const int bitCount = want.DibInfo.bmiHeader.biBitCount;
  const SampleRoundTrip trip = bitCount == 24 ? ColorRoundTrip(image) : SampleRoundTrip{};
  const std::size_t planeBytes = std::size_t{static_cast<std::uint32_t>(want.RowStride)} * want.Height;
  // Equal planes, padding included, are the common case and one memcmp.
  if ((bitCount != 24 || trip.isIdentity) && std::memcmp(want.ColorPlane, got.ColorPlane, planeBytes) == 0) return;
  for (std::uint32_t y = 0; y < want.Height; ++y) {
    const std::int64_t x =
        FirstDifferentPixel(want.ColorPlaneRow(static_cast<std::int32_t>(y)),
                            got.ColorPlaneRow(static_cast<std::int32_t>(y)), want.Width, bitCount, trip);
    if (x >= 0) RaiseDifference(PngLang::kWrittenPixelDiffers, PixelName(x, y));
  }
}

// Planes of bytesPerPixel bytes per pixel, rows top-down without padding; a null expectation is all zeros.
void ComparePlane(const unsigned char* want, const unsigned char* got, std::uint32_t width, std::uint32_t height,
                  int bytesPerPixel, const char* text) {
  if (got == nullptr) return;
  const std::size_t planeBytes = std::size_t{width} * height * static_cast<std::size_t>(bytesPerPixel);
  if (want != nullptr && std::memcmp(want, got, planeBytes) == 0) return;
  for (std::size_t i = 0; i < planeBytes; ++i) {
    const unsigned char expected = want != nullptr ? want[i] : 0;
    if (got[i] != expected) {
      const std::size_t pixel = i / static_cast<std::size_t>(bytesPerPixel);
      RaiseDifference(text,
                      PixelName(static_cast<std::int64_t>(pixel % width), static_cast<std::int64_t>(pixel / width)));
    }
  }
}

void ComparePlanes(const TPNGObject& image, const TChunkIHDR& want, const TChunkIHDR& got) {
  if (got.Width != want.Width || got.Height != want.Height) {
    RaiseDifference(PngLang::kWrittenHeaderDiffers, PngLang::kHeaderFieldWidth);
  }
  CompareColorPlane(image, want, got);
  ComparePlane(want.AlphaPlane, got.AlphaPlane, want.Width, want.Height, 1, PngLang::kWrittenAlphaDiffers);
  ComparePlane(want.LowBytePlane, got.LowBytePlane, want.Width, want.Height, got.LowBytesPerPixel,
               PngLang::kWrittenLowByteDiffers);
}

// Palette entries come back through both gamma tables as colour samples do; the grey ramp is built
// from the gamma tables alone.
void CompareColorTable(const TPNGObject& image, const TPNGObject& readBack) {
  const TChunkIHDR& want = image.Header();
  const TChunkIHDR& got = readBack.Header();
  if (!want.IsPaletted || want.DibInfo.bmiHeader.biBitCount == 0) return;
  std::int32_t entries = 1 << want.DibInfo.bmiHeader.biBitCount;
  SampleRoundTrip trip{};
  for (int v = 0; v < 256; ++v) trip.value[v] = static_cast<std::uint8_t>(v);
  if (want.ColorType == ctPalette) {
    const auto* palette = image.ChunkList.FirstOfClass<TChunkPLTE>();
    entries = palette == nullptr ? 0 : std::min(entries, palette->EntryCount);
    trip = ColorRoundTrip(image);
  } else if (want.ColorType != ctGray && want.ColorType != ctGrayAlpha) {
    return;
  }
  for (std::int32_t i = 0; i < entries; ++i) {
    const RGBQUAD& a = want.DibInfo.bmiColors[i];
    const RGBQUAD& b = got.DibInfo.bmiColors[i];
    if (b.rgbRed != trip.value[a.rgbRed] || b.rgbGreen != trip.value[a.rgbGreen] ||
        b.rgbBlue != trip.value[a.rgbBlue]) {
      RaiseDifference(PngLang::kWrittenColorTableDiffers, std::to_string(i));
    }
  }
}

}  // namespace

void VerifyWrittenImage(const TPNGObject& image, const std::vector<unsigned char>& bytes) {
  TPNGObject readBack;
  // The reading settings of the image, so that what it keeps is kept again.
  readBack.ExactSamples = image.ExactSamples;
  readBack.StrictStructure = true;
  readBack.ReadFrames = image.ReadFrames;
  readBack.DecodeThreads = image.DecodeThreads;
  // The same bounds: a text kept as read must not be inflated whole on the way back.
  readBack.MaxImageBytes = image.MaxImageBytes;
  readBack.MaxTextBytes = image.MaxTextBytes;
  TByteView stream(bytes);
  readBack.ReadPng(stream);

  CompareHeaders(image, readBack);
  CompareChunks(image, bytes);
  ComparePlanes(image, image.Header(), readBack.Header());
  CompareColorTable(image, readBack);
  // The frames' controls were compared as chunks; their pixels here.
  const std::vector<TFrame> wantFrames = AnimationFrames(image);
  const std::vector<TFrame> gotFrames = AnimationFrames(readBack);
  if (gotFrames.size() != wantFrames.size()) RaiseDifference(PngLang::kWrittenChunkMissing, std::string(kFrameData));
  for (std::size_t i = 0; i < wantFrames.size(); ++i) {
    if (!wantFrames[i].IsImage) ComparePlanes(image, *wantFrames[i].Planes, *gotFrames[i].Planes);
  }
}
