// The header chunk: field checks, and the image storage it owns.
#include "png/chunks/ChunkIHDR.h"

#include <cstring>
#include <string>

#include "platform/Exceptions.h"
#include "png/ByteOrder.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PngObject.h"
#include "png/PixelFormat.h"
#include "png/chunks/ChunktRNS.h"

namespace {

constexpr std::uint32_t kMaxDimension = 65535;
constexpr std::uint32_t kPayloadSize = 13;

// Bits per pixel of the colour plane for a header; 0 when the header gets no colour plane.
int StorageBitCount(int colorType, int bitDepth) {
  const PngPixelFormat* format = FindPixelFormat(colorType);
  if (format == nullptr) return 0;
  if (format->IsColor()) return 24;
  // Gray, palette and gray-alpha images keep one sample per pixel in cells.
  switch (bitDepth) {
    case 1: return 1;
    case 2: return 4;  // 2-bit samples are held in 4-bit cells
    case 4: return 4;
    case 8: return 8;
    case 16: return 8;  // the high byte only
    default: return 0;
  }
}

// Samples per pixel of the PNG row; 0 for an unknown colour type.
int SamplesPerPixel(int colorType) {
  const PngPixelFormat* format = FindPixelFormat(colorType);
  return format != nullptr ? format->Channels : 0;
}

}  // namespace

std::uint64_t ImageStorageBytes(std::uint32_t width, std::uint32_t height, std::uint8_t colorType,
                                std::uint8_t bitDepth, bool exactSamples) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const auto rowStride = static_cast<std::uint64_t>(DibRowStride(width, StorageBitCount(colorType, bitDepth)));
  std::uint64_t bytes = rowStride * height;
  if (HasAlphaSamples(colorType)) bytes += pixels;
  const int samplesPerPixel = SamplesPerPixel(colorType);
  if (exactSamples && bitDepth == 16) bytes += pixels * static_cast<std::uint64_t>(samplesPerPixel);
  return bytes;
}

TChunkIHDR::~TChunkIHDR() { ReleaseImage(); }

bool TChunkIHDR::Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) {
  if (!TChunk::Load(stream, typeCode, size)) return false;
  if (PayloadSize() < kPayloadSize) RaisePngError<EPngInvalidIHDR>(PngLang::kInvalidIHDR);
  const unsigned char* payload = Payload();
  Width = ReadBigEndian32(payload);
  Height = ReadBigEndian32(payload + 4);
  BitDepth = payload[8];
  ColorType = payload[9];
  CompressionMethod = payload[10];
  FilterMethod = payload[11];
  InterlaceMethod = payload[12];
  if (Width > kMaxDimension || Height > kMaxDimension) RaisePngError<EPNGSizeExceeds>(PngLang::kSizeExceeds);
  if (CompressionMethod != 0) RaisePngError<EPNGUnknownCompression>(PngLang::kUnknownCompression);
  if (InterlaceMethod > 1) RaisePngError<EPNGUnknownInterlace>(PngLang::kUnknownInterlace);
  // Only the image's own header, the first chunk, says how its image data is laid out: a later IHDR
  // in a broken file must not change it.
  if (!Owner()->HasHeader() || &Owner()->Header() == this) Owner()->InterlaceMode = InterlaceMethod;
  // A header costs 68 bytes and may claim 17 GB of storage; a reader with a budget says no first.
  const std::uint64_t limit = Owner()->MaxImageBytes;
  const std::uint64_t needed = ImageStorageBytes(Width, Height, ColorType, BitDepth, Owner()->ExactSamples);
  if (limit != 0 && needed > limit) {
    RaisePngError<EPngImageTooLarge>(
        FormatMessage(PngLang::kImageTooLarge, std::to_string(needed), std::to_string(limit)));
  }
  AllocateImage();
  return true;
}

std::array<unsigned char, 13> TChunkIHDR::FieldBytes() const {
  std::array<unsigned char, 13> bytes{};
  WriteBigEndian32(bytes.data(), Width);
  WriteBigEndian32(bytes.data() + 4, Height);
  bytes[8] = BitDepth;
  bytes[9] = ColorType;
  bytes[10] = CompressionMethod;
  bytes[11] = FilterMethod;
  bytes[12] = Owner()->InterlaceMode;  // the writer's layout, not the one read
  return bytes;
}

std::string TChunkIHDR::FieldState() const {
  const std::array<unsigned char, 13> bytes = FieldBytes();
  return std::string(bytes.begin(), bytes.end());
}

bool TChunkIHDR::RebuildsAsRead() const {
  return PayloadSize() == kPayloadSize && std::memcmp(Payload(), FieldBytes().data(), kPayloadSize) == 0;
}

bool TChunkIHDR::Save(TStream& stream) {
  // The storage holds 2-bit samples as 4-bit cells, and the image data is written from them.
  if (BitDepth == 2 && !(Owner()->ExactSamples && CellsFitTwoBits())) {
    BitDepth = 4;
    // A grey cell holds 2-bit sample s as 5 s, written as it is: the key follows. The tRNS chunks
    // come after the header, so they are written with the scaled key.
    if (ColorType == ctGray) {
      const TPNGList& chunks = Owner()->ChunkList;
      for (std::int32_t i = 0; i < chunks.Count(); ++i) {
        if (auto* transparency = dynamic_cast<TChunktRNS*>(chunks.ItemAt(i))) {
          transparency->ScaleGrayKey(kGrayTwoBitCellScale);
        }
      }
    }
  }
  if (WriteKeptPayload(stream)) return true;
  ResizePayload(kPayloadSize);
  const std::array<unsigned char, 13> bytes = FieldBytes();
  std::memcpy(Payload(), bytes.data(), kPayloadSize);
  return WriteFramed(stream);
}

void TChunkIHDR::CopyFrom(const TChunk& source) {
  const auto* other = dynamic_cast<const TChunkIHDR*>(&source);
  if (other == nullptr) RaisePngError<EPngError>(PngLang::kChunksNotCompatible);
  Width = other->Width;
  Height = other->Height;
  BitDepth = other->BitDepth;
  ColorType = other->ColorType;
  CompressionMethod = other->CompressionMethod;
  FilterMethod = other->FilterMethod;
  InterlaceMethod = other->InterlaceMethod;
  AllocateImage();
  if (ColorPlane != nullptr && other->ColorPlane != nullptr) {
    std::memcpy(ColorPlane, other->ColorPlane, static_cast<std::size_t>(RowStride) * Height);
  }
  if (AlphaPlane != nullptr && other->AlphaPlane != nullptr) {
    std::memcpy(AlphaPlane, other->AlphaPlane, std::size_t{Width} * Height);
  }
  if (LowBytePlane != nullptr && other->LowBytePlane != nullptr && LowBytesPerPixel == other->LowBytesPerPixel) {
    std::memcpy(LowBytePlane, other->LowBytePlane, std::size_t{Width} * Height * LowBytesPerPixel);
  }
  std::memcpy(DibInfo.bmiColors, other->DibInfo.bmiColors, sizeof(DibInfo.bmiColors));
}

bool TChunkIHDR::CellsFitTwoBits() const {
  if (BitDepth != 2 || !IsOneSampleType(ColorType)) return false;
  if (ColorPlane == nullptr) return Width == 0 || Height == 0;
  for (std::uint32_t y = 0; y < Height; ++y) {
    const unsigned char* row = ColorPlane + std::size_t{y} * RowStride;
    for (std::uint32_t x = 0; x < Width; ++x) {
      const std::uint32_t cell = (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15u;
      const bool fits = ColorType == ctGray ? cell % kGrayTwoBitCellScale == 0 : cell <= 3;
      if (!fits) return false;
    }
  }
  return true;
}

void TChunkIHDR::AllocateImage() {
  std::memset(&DibInfo, 0, sizeof(DibInfo));
  ReleaseImage();

  const int bitCount = StorageBitCount(ColorType, BitDepth);
  if (bitCount != 0) {
    IsPaletted = bitCount != 24;
    BITMAPINFOHEADER& info = DibInfo.bmiHeader;
    info.biSize = sizeof(BITMAPINFOHEADER);
    info.biWidth = static_cast<LONG>(Width);
    info.biHeight = static_cast<LONG>(Height);
    info.biPlanes = 1;
    info.biBitCount = static_cast<WORD>(bitCount);
    info.biCompression = BI_RGB;
  }
  RowStride = static_cast<std::int32_t>(DibRowStride(Width, DibInfo.bmiHeader.biBitCount));

  // 64-bit sizes: 65535 x 65535 planes pass 4 GB. Fresh zeroed pages cost nothing until written.
  if (HasAlphaSamples(ColorType)) {
    alphaBlock_ = MakeZeroedBlock(std::size_t{Width} * Height);
    AlphaPlane = alphaBlock_.get();
  }
  const int samplesPerPixel = SamplesPerPixel(ColorType);
  if (Owner()->ExactSamples && BitDepth == 16 && samplesPerPixel != 0) {
    lowByteBlock_ = MakeZeroedBlock(std::size_t{Width} * Height * samplesPerPixel);
    LowBytePlane = lowByteBlock_.get();
    LowBytesPerPixel = samplesPerPixel;
  }

  DibDC = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  DibHandle = CreateDIBSection(DibDC, &DibInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
  ColorPlane = static_cast<unsigned char*>(bits);
  const bool wantsPlane = bitCount != 0 && Width > 0 && Height > 0;
  if (wantsPlane && ColorPlane == nullptr) {
    ReleaseImage();
    RaiseOutOfMemory();
  }

  // The cached palette was built from the colour table that has just been cleared.
  TPNGObject* owner = Owner();
  if (owner->PaletteHandle != nullptr) {
    static_cast<void>(DeleteObject(owner->PaletteHandle));  // a stale handle is dropped either way
    owner->PaletteHandle = nullptr;
  }
}

void TChunkIHDR::ReleaseImage() {
  if (DibHandle != nullptr) static_cast<void>(DeleteObject(DibHandle));  // our own live handle
  if (DibDC != nullptr) static_cast<void>(DeleteDC(DibDC));
  alphaBlock_.reset();
  lowByteBlock_.reset();
  LowBytePlane = nullptr;
  LowBytesPerPixel = 0;
  DibHandle = nullptr;
  DibDC = nullptr;
  AlphaPlane = nullptr;
  ColorPlane = nullptr;
}
