// The header chunk, owner of the decoded image: a bottom-up DIB colour plane and a top-down alpha plane.
#pragma once

#include <array>
#include <cstdint>

#include "platform/Gdi.h"
#include "platform/Heap.h"
#include "png/Chunk.h"

// A 2-bit grey sample s is held in a 4-bit cell as 5 s: the 16-level ramp shows it at level 85 s.
// A 2-bit palette sample is held as its own index.
inline constexpr int kGrayTwoBitCellScale = 5;

// Bytes of the storage a header with these fields gets: the colour plane (RowStride x Height),
// the alpha plane and, for 16-bit images kept exact, the low-byte plane. Counts what would be
// allocated, not what a decode would write; 64-bit, so any header's fields are safe to pass.
std::uint64_t ImageStorageBytes(std::uint32_t width, std::uint32_t height, std::uint8_t colorType,
                                std::uint8_t bitDepth, bool exactSamples);

class TChunkIHDR : public TChunk {
 public:
  static constexpr std::string_view kTypeText = "IHDR";

  explicit TChunkIHDR(TPNGObject* owner) : TChunk(owner, kTypeText) {}
  ~TChunkIHDR() override;

  std::string_view ChunkType() const override { return kTypeText; }
  // Makes this header and its storage a copy of another header.
  void CopyFrom(const TChunk& source) override;
  // Raises EPngImageTooLarge, before allocating, when the storage would pass the owner's MaxImageBytes.
  bool Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) override;
  // A bit depth of 2 is written, and kept, as 4, unless the owner keeps samples exact and every
  // cell still holds a 2-bit sample; a grey image's tRNS key is then scaled with its samples. The
  // interlace byte is the owner's InterlaceMode.
  bool Save(TStream& stream) override;

  // (Re)creates zeroed storage for the current fields; raises EOutOfMemory when it cannot be had.
  void AllocateImage();
  void ReleaseImage();

  HBITMAP DibHandle = nullptr;
  HDC DibDC = nullptr;
  bool IsPaletted = false;
  BITMAPINFO DibInfo{};
  std::int32_t RowStride = 0;
  unsigned char* ColorPlane = nullptr;
  unsigned char* AlphaPlane = nullptr;
  // 16-bit images read with the owner's ExactSamples: the second byte of each sample, in PNG sample
  // order, LowBytesPerPixel bytes per pixel, rows top-down without padding. Null otherwise.
  unsigned char* LowBytePlane = nullptr;
  std::int32_t LowBytesPerPixel = 0;
  // Row y (0 = top) of the colour plane, which is stored bottom-up; null without the plane.
  unsigned char* ColorPlaneRow(std::int32_t y) const {
    if (ColorPlane == nullptr) return nullptr;
    return ColorPlane + (static_cast<std::int64_t>(Height) - 1 - y) * RowStride;
  }
  // Row y (0 = top) of the alpha plane; null without one.
  unsigned char* AlphaPlaneRow(std::int32_t y) const {
    if (AlphaPlane == nullptr) return nullptr;
    return AlphaPlane + static_cast<std::int64_t>(y) * Width;
  }
  // Row y (0 = top) of the low-byte plane; null without one.
  unsigned char* LowByteRow(std::int32_t y) const {
    if (LowBytePlane == nullptr) return nullptr;
    return LowBytePlane + static_cast<std::int64_t>(y) * Width * LowBytesPerPixel;
  }
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint8_t BitDepth = 0;
  std::uint8_t ColorType = 0;
  std::uint8_t CompressionMethod = 0;
  std::uint8_t FilterMethod = 0;
  std::uint8_t InterlaceMethod = 0;

 protected:
  std::string FieldState() const override;
  // A payload longer than the 13 bytes of fields comes back without the rest.
  bool RebuildsAsRead() const override;

 private:
  // Every cell of a 2-bit image still holds a level two bits can write.
  bool CellsFitTwoBits() const;
  // The 13 payload bytes of the fields, with the owner's InterlaceMode.
  std::array<unsigned char, 13> FieldBytes() const;

  HeapBlock alphaBlock_;
  HeapBlock lowByteBlock_;
};
