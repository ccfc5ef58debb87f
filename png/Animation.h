// Animated images read with their frames: the rules their chunks keep, and the frames themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "png/Chunk.h"

class TStream;
class TChunkfcTL;
class TChunkIHDR;

// One frame of an animation: its control chunk and its pixels, which for a frame that is the image
// itself (its data in IDAT) are the image's own storage.
struct TFrame {
  TChunkfcTL* Control = nullptr;
  TChunkIHDR* Planes = nullptr;
  bool IsImage = false;
};

// The frames of an image read with ReadFrames, in their order; empty for a still image.
std::vector<TFrame> AnimationFrames(const TPNGObject& image);

// Encodes the data of the frames in fdAT chunks on up to threads threads at once, each frame's stream
// kept for WritePng to cut into chunks. Only where the bytes do not depend on it: settings that keep
// rows whole (trials, another deflater), whose result is that of one thread; and not for 2-bit
// images, whose depth the header decides only as it is written.
void EncodeFramesAhead(TPNGObject& image, unsigned threads);

// Whether the type is one of an animation's: acTL, fcTL or fdAT.
bool IsAnimationChunkType(std::string_view type);
// Whether the image holds an acTL, fcTL or fdAT chunk, read as frames or as plain chunks.
bool HasAnimationChunks(const TPNGObject& image);

// A new chunk of the same animation class as chunk (acTL, fcTL or fdAT read with frames), for a
// copy; nothing for any other chunk.
std::unique_ptr<TChunk> MakeAnimationChunkLike(TPNGObject* owner, const TChunk& chunk);

// The rules of an animation's chunks, checked chunk by chunk as an image is read with its frames;
// a fault raises EPngInvalidAnimation with its reason. An acTL after the image data makes no
// animation: the chunks then stay plain chunks, as a viewer shows such a file as a still image.
class TAnimationRules {
 public:
  explicit TAnimationRules(TPNGObject& image) : image_(image) {}

  // A chunk of the animation, made as its class, or nothing when the type is read as a plain chunk.
  std::unique_ptr<TChunk> MakeChunk(const TChunkCode& type, bool imageDataSeen);
  // An fdAT chunk after the last one its frame's data needed: its sequence number is checked and the
  // rest passed over, as the reader passes over such IDAT chunks. True when the chunk was one.
  bool SkipsUnneededFrameData(TStream& stream, const TChunkCode& type, std::uint32_t length, const TChunk* last);
  void CheckLoaded(TChunk& chunk, bool imageDataSeen);
  // After the last chunk: every frame has its data, and as many frames as the acTL declares.
  void Finish() const;

 private:
  TPNGObject& image_;
  bool isAnimation_ = false;
  std::uint32_t declaredFrames_ = 0;
  std::uint32_t frames_ = 0;
  std::uint32_t nextSequence_ = 0;
  TChunkfcTL* frameWithoutData_ = nullptr;
  std::uint64_t frameStorage_ = 0;
};
