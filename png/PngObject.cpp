// The image object: chunk list, settings and gamma tables, the datastream reader and writer.
#include "png/PngObject.h"

#include <cstring>
#include <memory>

#include "platform/Streams.h"
#include "png/Animation.h"
#include "png/Chunk.h"
#include "png/ChunkFraming.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/RowGeometry.h"
#include "png/StructureRules.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/codec/ParallelDeflate.h"

// Identity tables from the start, so that an image built by hand writes the colours set in it.
TPNGObject::TPNGObject() { ResetGamma(); }

TPNGObject::~TPNGObject() {
  ResetChunks();
  if (PaletteHandle != nullptr) static_cast<void>(DeleteObject(PaletteHandle));  // nothing to report at teardown
}

void TPNGObject::ResetGamma() {
  for (int i = 0; i < 256; ++i) {
    GammaLUT[i] = static_cast<std::uint8_t>(i);
    InverseGammaLUT[i] = static_cast<std::uint8_t>(i);
  }
}

void TPNGObject::TrimChunks(std::int32_t keep) {
  // The list holds the object's chunks by plain pointer; the object frees them, index 0 first.
  for (std::int32_t i = keep; i < ChunkList.Count(); ++i) std::unique_ptr<TChunk>(ChunkList.ItemAt(i)).reset();
  ChunkList.SetCount(keep);
}

void TPNGObject::ResetChunks() {
  ResetGamma();
  TrimChunks(0);
}

bool TPNGObject::HasHeader() const { return dynamic_cast<TChunkIHDR*>(ChunkList.ItemAt(0)) != nullptr; }

TChunkIHDR& TPNGObject::Header() const {
  auto* header = dynamic_cast<TChunkIHDR*>(ChunkList.ItemAt(0));
  if (header == nullptr) RaisePngError<EPNGHeaderNotPresent>(PngLang::kHeaderNotPresent);
  return *header;
}

bool TPNGObject::IsEmpty() const { return ChunkList.Count() == 0; }

int TPNGObject::Width() const { return HasHeader() ? static_cast<int>(Header().Width) : 0; }

int TPNGObject::Height() const { return HasHeader() ? static_cast<int>(Header().Height) : 0; }

void TPNGObject::ChangeWidth(int) { RaisePngError<EPngError>(PngLang::kCannotResize); }

void TPNGObject::ChangeHeight(int) { RaisePngError<EPngError>(PngLang::kCannotResize); }

void TPNGObject::SetIdatChunkLimit(std::uint32_t limit) { IdatChunkLimit = limit >= 65535 ? limit : 65535; }

unsigned char* TPNGObject::PixelRow(std::int32_t y) const {
  return Header().ColorPlaneRow(y);
}

unsigned char* TPNGObject::AlphaRow(std::int32_t y) const {
  const TChunkIHDR& header = Header();
  if (!HasAlphaSamples(header.ColorType)) return nullptr;
  return header.AlphaPlaneRow(y);
}

unsigned char* TPNGObject::LowByteRow(std::int32_t y) const { return Header().LowByteRow(y); }

TEncoding TPNGObject::CurrentEncoding() const {
  TEncoding encoding = Encoding;
  encoding.TakesRankedFilters = -1;
  return encoding;
}

TRawRowInfo TPNGObject::RawRowInfo() const {
  TRawRowInfo info;
  if (!HasHeader()) return info;
  const TChunkIHDR& header = Header();
  const int depth = header.BitDepth;
  info.RowLength = PackedRowBytes(static_cast<std::int32_t>(header.Width), header.ColorType, depth);
  info.PixelStep = PackedPixelBytes(header.ColorType, depth);
  return info;
}

namespace {

bool TypeIs(const TChunkCode& code, std::string_view text) { return ChunkTypeText(code) == text; }

}  // namespace

void TPNGObject::ReadPng(TStream& stream) {
  ResetChunks();

  unsigned char signature[8] = {};
  if (stream.Read(signature, 8) != 8 || std::memcmp(signature, kPngSignature, 8) != 0) {
    RaisePngError<EPNGInvalidFileHeader>(PngLang::kInvalidFileHeader);
  }

  std::int32_t kept = 0;
  bool idatSeen = false;
  TStructureRules rules(ExactSamples);
  TAnimationRules animation(*this);
  TChunkCode type{};
  do {
    const TChunkHead head = ReadChunkHead(stream);
    if (head.LengthBytesRead == 0) {
      TrimChunks(kept);
      RaisePngError<EPngUnexpectedEnd>(PngLang::kUnexpectedEnd);
    }
    const std::uint32_t length = head.Length;
    type = head.Type;  // a short type fails the checks below or the CRC
    if (kept == 0 && !TypeIs(type, "IHDR")) {
      TrimChunks(0);
      RaisePngError<EPNGIHDRNotFirst>(PngLang::kIHDRNotFirst);
    }
    // Lengths of 2^31 and more are beyond the PNG limit: the data is corrupt.
    if (length > kMaxChunkLength) {
      TrimChunks(kept);
      RaisePngError<EPngInvalidCRC>(PngLang::kInvalidCRC);
    }
    // The image data is one run of IDAT chunks; cHRM is carried over only when samples stay exact.
    if ((idatSeen && TypeIs(type, "IDAT")) || (TypeIs(type, "cHRM") && !ExactSamples)) {
      static_cast<void>(stream.Seek(std::int64_t{length} + 4, TSeekOrigin::soCurrent));
      continue;
    }
    const TChunk* last = kept > 0 ? ChunkList.ItemAt(kept - 1) : nullptr;
    if (ReadFrames && animation.SkipsUnneededFrameData(stream, type, length, last)) continue;
    if (StrictStructure) rules.CheckChunk(type, length, kept == 0 ? nullptr : &Header());
    if (TypeIs(type, "IDAT")) idatSeen = true;

    std::unique_ptr<TChunk> created = ReadFrames ? animation.MakeChunk(type, idatSeen) : nullptr;
    if (created == nullptr) created = MakeChunk(this, type);
    TChunk* chunk = created.get();
    // Append grows the slot storage geometrically, so files of many chunks load in linear time.
    ChunkList.Append(created.release());
    ++kept;

    const bool isPlain = typeid(*chunk) == typeid(TChunk);
    if (isPlain && (type[0] & 0x20) == 0 && type[0] != 0) {
      RaisePngError<EPNGUnknownCriticalChunk>(PngLang::kUnknownCriticalChunk);
    }
    if (!chunk->Load(stream, type, length)) break;
    if (StrictStructure) {
      if (kept == 1) rules.CheckHeader(Header());
      rules.CheckLoaded(*chunk);
    }
    if (ReadFrames) animation.CheckLoaded(*chunk, idatSeen);
  } while (!TypeIs(type, "IEND"));

  ChunkList.Trim();
  if (!idatSeen) RaisePngError<EPNGNoImageData>(PngLang::kNoImageData);
  if (ReadFrames) animation.Finish();
  // Only now: the image data may still rewrite what a chunk rebuilds from (the grey ramp replaces
  // the colour table a PLTE chunk filled).
  if (ExactSamples) {
    for (std::int32_t i = 0; i < ChunkList.Count(); ++i) ChunkList.ItemAt(i)->KeepPayloadIfRebuiltWithLoss();
  }
}

void TPNGObject::WritePng(TStream& stream) {
  NextSequenceNumber = 0;
  // The frames of an animation are independent work: on threads of their own where the settings
  // give more than one.
  EncodeFramesAhead(*this, DeflateThreadCount(DeflateThreads));
  stream.Write(kPngSignature, 8);
  for (std::int32_t i = 0; i < ChunkList.Count(); ++i) static_cast<void>(ChunkList.ItemAt(i)->Save(stream));
}

void StartPngUnit() {
  ReleaseChunkClassRegistry();
  RegisterStandardChunks();
  RegisterPictureFormat("PNG", "Portable Network Graphics",
                        []() -> std::unique_ptr<TGraphic> { return std::make_unique<TPNGObject>(); });
}

void StopPngUnit() {
  UnregisterPictureFormat("PNG");
  ReleaseChunkClassRegistry();
}

namespace {

// Runs the library's start-up before main and its shutdown at exit, as the platform runs units.
struct PngUnitLifetime {
  PngUnitLifetime() { StartPngUnit(); }
  ~PngUnitLifetime() { StopPngUnit(); }
};
const PngUnitLifetime kPngUnitLifetime;

}  // namespace
