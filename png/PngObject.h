// The in-memory PNG image: its chunk list, the writer's settings, the gamma tables, reading and writing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Graphics.h"
#include "png/ChunkList.h"

class TStream;
class TChunkIHDR;

// PNG filter types; a set of them is a byte with bit i for type i.
enum TRowFilter : std::uint8_t { rfNone = 0, rfSub = 1, rfUp = 2, rfAverage = 3, rfPaeth = 4 };

class TRowFilters {
 public:
  constexpr TRowFilters() = default;
  constexpr TRowFilters(std::initializer_list<TRowFilter> filters) {
    for (TRowFilter f : filters) bits_ |= static_cast<std::uint8_t>(1u << f);
  }
  static constexpr TRowFilters FromBits(std::uint8_t bits) {
    TRowFilters set;
    set.bits_ = bits;
    return set;
  }
  constexpr bool Contains(int filterType) const { return (bits_ >> filterType) & 1u; }
  constexpr bool IsEmpty() const { return bits_ == 0; }
  constexpr std::uint8_t Bits() const { return bits_; }
  constexpr bool operator==(const TRowFilters&) const = default;

 private:
  std::uint8_t bits_ = 0;
};

inline constexpr std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Address and size of one row in the image storage.
struct TRawRowInfo {
  std::int32_t RowLength = 0;  // bytes of a packed PNG row of the full width, without the filter byte
  std::int32_t PixelStep = 0;  // the row filters' left distance in bytes
};

class TPNGObject : public TGraphic {
 public:
  TPNGObject();
  ~TPNGObject() override;

  const char* ClassName() const override { return "TPNGObject"; }

  // Colour samples pass through GammaLUT on reading and InverseGammaLUT on writing.
  std::uint8_t GammaLUT[256] = {};
  std::uint8_t InverseGammaLUT[256] = {};
  HPALETTE PaletteHandle = nullptr;
  TRowFilters RowFilters{rfSub};
  std::uint8_t DeflateLevel = 7;
  std::uint32_t IdatChunkLimit = 65535;
  std::uint8_t InterlaceMode = 0;
  TPNGList ChunkList{this};

  void ResetChunks();
  void ResetGamma();
  bool HasHeader() const;
  // Raises EPNGHeaderNotPresent when the first chunk is not a header.
  TChunkIHDR& Header() const;

  bool IsEmpty() const override;
  int Width() const override;
  int Height() const override;
  // The image cannot be resized: both raise EPngError.
  void ChangeWidth(int value) override;
  void ChangeHeight(int value) override;
  // At least 65535.
  void SetIdatChunkLimit(std::uint32_t limit);

  // Row y (0 = top) of the colour plane, and of the alpha plane (null without one).
  unsigned char* PixelRow(std::int32_t y) const;
  unsigned char* AlphaRow(std::int32_t y) const;
  TRawRowInfo RawRowInfo() const;

  // Replaces the content by the datastream read from the stream's position.
  void ReadPng(TStream& stream);
  // The signature, then every chunk in list order.
  void WritePng(TStream& stream);

  void LoadFromStream(TStream& stream) override { ReadPng(stream); }
  void SaveToStream(TStream& stream) override { WritePng(stream); }
  void DrawOnCanvas(TCanvas& canvas, const TRect& rect) override;

 private:
  // Frees chunks from index keep on and sets Count to keep.
  void TrimChunks(std::int32_t keep);
};

// Start-up and shutdown of the library; run by a static object before main and at exit.
void StartPngUnit();
void StopPngUnit();
