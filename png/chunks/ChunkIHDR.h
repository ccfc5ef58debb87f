// The header chunk, owner of the decoded image: a bottom-up DIB colour plane and a top-down alpha plane.
#pragma once

#include <cstdint>

#include "platform/Gdi.h"
#include "platform/Heap.h"
#include "png/Chunk.h"

class TChunkIHDR : public TChunk {
 public:
  static constexpr std::string_view kTypeText = "IHDR";

  explicit TChunkIHDR(TPNGObject* owner) : TChunk(owner, kTypeText) {}
  ~TChunkIHDR() override;

  std::string_view ChunkType() const override { return kTypeText; }
  // Makes this header and its storage a copy of another header.
  void CopyFrom(const TChunk& source) override;
  bool Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) override;
  // A bit depth of 2 is written, and kept, as 4; the interlace byte is the owner's InterlaceMode.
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
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint8_t BitDepth = 0;
  std::uint8_t ColorType = 0;
  std::uint8_t CompressionMethod = 0;
  std::uint8_t FilterMethod = 0;
  std::uint8_t InterlaceMethod = 0;

 private:
  HeapBlock alphaBlock_;
};
