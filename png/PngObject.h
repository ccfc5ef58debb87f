// The in-memory PNG image: its chunk list, the writer's settings, the gamma tables, reading and writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Graphics.h"
#include "png/ChunkList.h"
#include "png/Encoding.h"
#include "png/RowFilterSet.h"

class TStream;
class TChunkIHDR;
class TCanvas;
struct BITMAP;

inline constexpr std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// How an image is transparent: not at all, by one fully transparent colour, or by an alpha per
// pixel or per palette entry.
enum TTransparencyKind { tkNone = 0, tkKeyColor = 1, tkPartial = 2 };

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

  // Colour samples pass through GammaLUT on reading and InverseGammaLUT on writing; both are the
  // identity from construction until a gAMA chunk is read.
  std::uint8_t GammaLUT[256] = {};
  std::uint8_t InverseGammaLUT[256] = {};
  HPALETTE PaletteHandle = nullptr;
  // How the image data is encoded without EncodingTrials; its TakesRankedFilters is not read.
  // Only zlib at its default strategy and memory level, filtered by a fixed choice or the least sum,
  // streams row by row; the others deflate the whole filtered image data at once and frame it into
  // IDAT chunks the same way.
  TEncoding Encoding;
  // The encoding's fields under the names the writer's settings always had. AdaptiveFilter set: each
  // row gets the filter of RowFilters that the heuristic (by default the least sum) picks; a set of
  // one filter gives that filter's bytes either way.
  TRowFilters& RowFilters = Encoding.FilterChoice.filters;
  bool& AdaptiveFilter = Encoding.FilterChoice.isAdaptive;
  TDeflater& Deflater = Encoding.Deflate.Deflater;
  std::uint8_t& DeflateLevel = Encoding.Deflate.Zlib.Level;
  std::uint8_t& DeflateStrategy = Encoding.Deflate.Zlib.Strategy;
  std::uint8_t& DeflateMemLevel = Encoding.Deflate.Zlib.MemLevel;
  std::uint8_t& LibdeflateLevel = Encoding.Deflate.LibdeflateLevel;
  std::uint8_t& ZopfliIterations = Encoding.Deflate.ZopfliIterations;
  std::uint32_t IdatChunkLimit = 65535;
  // Threads deflating the image data: 1 writes the single zlib stream; more cut the rows into
  // segments deflated side by side, a different but equally valid stream; 0 is one per core, and
  // more than 64 count as 64. With EncodingTrials, the trials that do not wait for another's result
  // run that many at once instead, and the bytes are those of one thread.
  std::uint32_t DeflateThreads = 1;
  // Reading: more than 1 (or 0, on more than one core) lets a second thread undo the row
  // filters of a large image that is not interlaced while this one inflates and stores its rows; the
  // pixels are those of one thread.
  std::uint32_t DecodeThreads = 1;
  std::uint8_t InterlaceMode = 0;
  // Empty: the image data is encoded once by Encoding. Otherwise each encoding here is tried on the
  // same rows and the smallest image data is written (the first of equal ones).
  std::vector<TEncoding> EncodingTrials;
  // Set before reading: the file's samples are kept exactly. Gamma tables stay the identity (a gAMA
  // chunk is kept and written back as read), 16-bit images keep the low byte of every sample, cHRM
  // is kept, 2-bit samples are written back as 2-bit while every cell fits.
  bool ExactSamples = false;
  // Memory limits for reading, 0 for none. A header whose image storage (ImageStorageBytes) would
  // take more than MaxImageBytes raises EPngImageTooLarge before anything is allocated. A zTXt text
  // that would inflate to more than MaxTextBytes is not inflated: its chunk keeps its payload as
  // read, writes it back unchanged and reads as an empty Text.
  std::uint64_t MaxImageBytes = 0;
  std::uint64_t MaxTextBytes = 0;
  // Set before reading: a fault of the PNG standard's structure that writing would carry into the
  // new file (a second IHDR, a width of 0, PLTE after the image data, …) raises
  // EPngInvalidStructure. Off, such files read as they always have.
  bool StrictStructure = false;
  // Set before reading: an animated image's frames are read too, each into storage of its own
  // (AnimationFrames), and written back from it; its chunks must keep the PNG standard's rules or
  // the read raises EPngInvalidAnimation. Off, the animation's chunks are kept as they were read.
  bool ReadFrames = false;
  // While WritePng runs: the sequence number the next chunk of an animation takes.
  std::uint32_t NextSequenceNumber = 0;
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
  // Row y of the low-byte plane (the second byte of every sample, in PNG sample order); null unless
  // the image is 16-bit and was read or built with ExactSamples.
  unsigned char* LowByteRow(std::int32_t y) const;
  TRawRowInfo RawRowInfo() const;
  // Encoding as the single encoding it names: one that takes no ranked filter choice.
  TEncoding CurrentEncoding() const;

  // Replaces the content by the datastream read from the stream's position.
  void ReadPng(TStream& stream);
  // The signature, then every chunk in list order.
  void WritePng(TStream& stream);

  void LoadFromStream(TStream& stream) override { ReadPng(stream); }
  void SaveToStream(TStream& stream) override { WritePng(stream); }

  // Pixel access and transparency. Without a header TransparencyKind, CurrentPalette and
  // AdoptPalette raise EPNGHeaderNotPresent.
  TTransparencyKind TransparencyKind() const;
  bool IsTransparent() override { return TransparencyKind() != tkNone; }
  // The first tRNS chunk's key colour; 0 without one.
  TColor KeyColor() const;
  // 0 outside the image. A palette cell beyond the palette raises EPngError.
  virtual TColor PixelColor(std::int32_t x, std::int32_t y) const;
  // Nothing outside the image; only the addressed cell changes, never the alpha plane.
  virtual void SetPixelColor(std::int32_t x, std::int32_t y, TColor color);
  // Gray and palette images: a 256-entry palette of the colour table, built once and owned by the
  // image. None for the other colour types.
  HPALETTE CurrentPalette() override;
  // Gray and palette images take the palette's entries into the colour table; palette stays the caller's.
  void AdoptPalette(HPALETTE palette) override;

  // Drawing: the storage stretched to rect when opaque, through masks for a key colour, or blended
  // at its own size at rect's top-left corner for partial transparency. No header: nothing drawn.
  void DrawOnCanvas(TCanvas& canvas, const TRect& rect) override;
  // Blends the image over the destination; EPNGOutMemory when the blend buffer cannot be made.
  void DrawBlended(HDC dc, const TRect& rect);

  // Conversion: from another image or a TBitmap, into another image or a TBitmap.
  void AssignFrom(const TPersistent& source) override;
  void AssignInto(TPersistent& target) const override;
  // A deep copy of source: writer settings, gamma tables and every chunk. A copy onto itself
  // changes nothing; when copying a chunk fails, the chunks before it stay and the error goes on.
  void CopyPng(const TPNGObject& source);
  // Rebuilds the image from a bitmap: a palette image below 16 bits per pixel, else RGB; a tRNS
  // chunk for key when transparent. A handle that names no bitmap leaves the image empty.
  void LoadBitmapHandle(HBITMAP handle, bool transparent, TColor key);
  // Header fields and storage for the bitmap, with its pixels (and colour table) fetched into it.
  static void FillHeaderFromBitmap(TChunkIHDR& header, HBITMAP handle, const BITMAP& description);
  // Clipboard data goes through a bitmap; read data never makes a tRNS chunk.
  void ReadClipboardFormat(UINT format, HGDIOBJ data, HPALETTE palette) override;
  void WriteClipboardFormat(UINT& format, HGDIOBJ& data, HPALETTE& palette) override;

 private:
  // Frees chunks from index keep on and sets Count to keep.
  void TrimChunks(std::int32_t keep);
};

// Draws bits (described by header and info, colour table included) stretched to rect, leaving the
// destination where the image shows key.
void DrawMasked(HDC dc, const void* bits, const BITMAPINFOHEADER& header, const BITMAPINFO& info, const TRect& rect,
                TColor key);

// Start-up and shutdown of the library; run by a static object before main and at exit.
void StartPngUnit();
void StopPngUnit();
