// Conversion between images and bitmaps: assigning either way, the deep image copy, loading from a bitmap handle.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/Bitmap.h"
#include "platform/SystemColors.h"
#include "png/Animation.h"
#include "png/Chunk.h"
#include "png/PixelFormat.h"
#include "png/PngObject.h"
#include "png/chunks/ChunkIDAT.h"
#include "png/chunks/ChunkIEND.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/chunks/ChunkPLTE.h"
#include "png/chunks/ChunktRNS.h"
#include "png/graphics/DeviceGuards.h"

namespace {

// The bitmap depth that holds the storage's cells; the device format for anything else.
TPixelFormat PixelFormatOf(int bitCount, TPixelFormat current) {
  switch (bitCount) {
    case 1: return TPixelFormat::pf1bit;
    case 4: return TPixelFormat::pf4bit;
    case 8: return TPixelFormat::pf8bit;
    case 24: return TPixelFormat::pf24bit;
    case 32: return TPixelFormat::pf32bit;
    default: return current;
  }
}

}  // namespace

void TPNGObject::AssignFrom(const TPersistent& source) {
  if (const auto* image = dynamic_cast<const TPNGObject*>(&source)) {
    CopyPng(*image);
  } else if (const auto* bitmap = dynamic_cast<const TBitmap*>(&source)) {
    LoadBitmapHandle(bitmap->Handle(), bitmap->Transparent(), ResolveSystemColor(bitmap->TransparentColor()));
  } else {
    TGraphic::AssignFrom(source);
  }
}

void TPNGObject::AssignInto(TPersistent& target) const {
  if (auto* image = dynamic_cast<TPNGObject*>(&target)) {
    image->CopyPng(*this);
    return;
  }
  auto* bitmap = dynamic_cast<TBitmap*>(&target);
  if (bitmap == nullptr || !HasHeader()) {
    TGraphic::AssignInto(target);
    return;
  }
  const TChunkIHDR& header = Header();
  {
    ScreenContext screen;
    bitmap->SetHandle(CreateDIBitmap(screen.Get(), &header.DibInfo.bmiHeader, CBM_INIT, header.ColorPlane,
                                     &header.DibInfo, DIB_RGB_COLORS));
  }
  bitmap->SetPixelFormat(PixelFormatOf(header.DibInfo.bmiHeader.biBitCount, bitmap->PixelFormat()));
  // Only a key colour reaches the bitmap; alpha planes and palette alphas do not.
  if (TransparencyKind() == tkKeyColor) {
    bitmap->SetTransparentColor(ChunkList.FirstOfClass<TChunktRNS>()->KeyColor());
    bitmap->SetTransparent(true);
  }
}

void TPNGObject::CopyPng(const TPNGObject& source) {
  // Resetting would free what is to be copied.
  if (&source == this) return;
  InterlaceMode = source.InterlaceMode;
  SetIdatChunkLimit(source.IdatChunkLimit);
  DeflateThreads = source.DeflateThreads;
  DecodeThreads = source.DecodeThreads;
  Encoding = source.Encoding;
  EncodingTrials = source.EncodingTrials;
  ExactSamples = source.ExactSamples;  // before the header's copy allocates its storage
  StrictStructure = source.StrictStructure;
  ReadFrames = source.ReadFrames;
  MaxImageBytes = source.MaxImageBytes;
  MaxTextBytes = source.MaxTextBytes;
  ResetChunks();

  ChunkList.SetCount(source.ChunkList.Count());
  std::int32_t kept = 0;
  try {
    for (std::int32_t i = 0; i < source.ChunkList.Count(); ++i) {
      const TChunk* from = source.ChunkList.ItemAt(i);
      if (from == nullptr) continue;
      // A chunk of the same class: plain chunks stay plain, the others come from the registry by type.
      // An animation's chunks are made only when frames are read, so never by the registry.
      std::unique_ptr<TChunk> chunk = MakeAnimationChunkLike(this, *from);
      if (chunk == nullptr) {
        chunk = typeid(*from) == typeid(TChunk) ? std::make_unique<TChunk>(this) : MakeChunk(this, from->TypeCode());
      }
      TChunk* to = chunk.get();
      ChunkList.PutItem(kept, chunk.release());
      to->CopyFrom(*from);
      to->CopyKeptPayload(*from);
      ++kept;
    }
  } catch (...) {
    // The chunk that failed half-way goes too, and no empty slot is left behind.
    TrimChunks(kept);
    throw;
  }
  TrimChunks(kept);
  // The copied colours were corrected with the source's tables; writing must undo the same.
  std::copy(std::begin(source.GammaLUT), std::end(source.GammaLUT), std::begin(GammaLUT));
  std::copy(std::begin(source.InverseGammaLUT), std::end(source.InverseGammaLUT), std::begin(InverseGammaLUT));
}

void TPNGObject::LoadBitmapHandle(HBITMAP handle, bool transparent, TColor key) {
  BITMAP description{};
  const bool isBitmap = GetObjectA(handle, sizeof description, &description) != 0;
  ResetChunks();
  if (!isBitmap) return;
  const bool isPaletted = description.bmBitsPixel < 16;

  auto header = std::make_unique<TChunkIHDR>(this);
  auto palette = isPaletted ? std::make_unique<TChunkPLTE>(this) : nullptr;
  auto transparency = transparent ? std::make_unique<TChunktRNS>(this) : nullptr;
  auto imageData = std::make_unique<TChunkIDAT>(this);
  auto end = std::make_unique<TChunkIEND>(this);
  TChunkIHDR& newHeader = *header;
  TChunkPLTE* newPalette = palette.get();
  TChunktRNS* newTransparency = transparency.get();
  ChunkList.Append(header.release());
  if (newPalette != nullptr) ChunkList.Append(palette.release());
  if (newTransparency != nullptr) ChunkList.Append(transparency.release());
  ChunkList.Append(imageData.release());
  ChunkList.Append(end.release());

  FillHeaderFromBitmap(newHeader, handle, description);
  if (newPalette != nullptr) newPalette->EntryCount = 1 << description.bmBitsPixel;
  // After the fetch, so that a palette image finds the key in the colours just read.
  if (newTransparency != nullptr) newTransparency->SetKeyColor(key);
}

void TPNGObject::FillHeaderFromBitmap(TChunkIHDR& header, HBITMAP handle, const BITMAP& description) {
  header.Width = static_cast<std::uint32_t>(description.bmWidth);
  header.Height = static_cast<std::uint32_t>(std::abs(description.bmHeight));
  if (description.bmBitsPixel >= 16) {
    header.BitDepth = 8;
    header.ColorType = ctRgb;
  } else {
    header.BitDepth = static_cast<std::uint8_t>(description.bmBitsPixel);
    header.ColorType = ctPalette;
  }
  header.CompressionMethod = 0;
  header.InterlaceMethod = 0;
  header.AllocateImage();
  MemoryContext dc(nullptr);
  // Rows arrive in the storage's own bottom-up order, whichever way the bitmap holds them.
  static_cast<void>(GetDIBits(dc.Get(), handle, 0, header.Height, header.ColorPlane, &header.DibInfo,
                              DIB_RGB_COLORS));  // a failed fetch leaves the zeroed storage
}
