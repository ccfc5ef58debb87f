// Animated images read with their frames: the rules their chunks keep, and the frames themselves.
#include "png/Animation.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/ByteOrder.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PngObject.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/chunks/ChunkacTL.h"
#include "png/chunks/ChunkfcTL.h"
#include "png/chunks/ChunkfdAT.h"
#include "png/codec/ImageDataTrials.h"

namespace {

bool TypeIs(const TChunkCode& type, std::string_view text) { return ChunkTypeText(type) == text; }

[[noreturn]] void RaiseAnimation(const std::string& message) { RaisePngError<EPngInvalidAnimation>(message); }

std::string Number(std::uint64_t value) { return std::to_string(value); }

}  // namespace

std::vector<TFrame> AnimationFrames(const TPNGObject& image) {
  std::vector<TFrame> frames;
  for (std::int32_t i = 0; i < image.ChunkList.Count(); ++i) {
    auto* control = dynamic_cast<TChunkfcTL*>(image.ChunkList.ItemAt(i));
    if (control == nullptr) continue;
    // Planes exist only for a frame whose fcTL came after the image data: CheckLoaded returns
    // before MakePlanes for the earlier one, so a null here marks the frame that uses the image's
    // own header chunk.
    const bool isImage = control->Planes == nullptr;
    frames.push_back({control, isImage ? &image.Header() : control->Planes.get(), isImage});
  }
  return frames;
}

void EncodeFramesAhead(TPNGObject& image, unsigned threads) {
  std::vector<TChunkfdAT*> frames;
  for (std::int32_t i = 0; i < image.ChunkList.Count(); ++i) {
    if (auto* data = dynamic_cast<TChunkfdAT*>(image.ChunkList.ItemAt(i))) frames.push_back(data);
  }
  if (threads < 2 || frames.size() < 2 || !KeepsRowsWhole(image) || image.Header().BitDepth == 2) return;
  // Each worker takes its next index from this counter, so no two threads share a frame or an
  // error slot and neither needs a lock.
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors(frames.size());
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < frames.size();) {
      try {
        frames[i]->PreparedStream = frames[i]->EncodeStream();
      } catch (...) {
        // An exception leaving a thread's function would end the program, so it is kept here and
        // raised again on the calling thread once the helpers are joined.
        errors[i] = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    // The calling thread works too, hence one helper fewer: 8 threads and 3 frames give 2 helpers.
    // The early return above guarantees at least 2 of each, so the subtraction cannot wrap.
    const std::size_t helperCount = std::min<std::size_t>(threads, frames.size()) - 1;
    try {
      for (std::size_t i = 0; i < helperCount; ++i) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // No thread to be had: the ones there are, this one among them, do every frame.
    }
    work();
  }  // every helper has stopped here
  // Going through the slots in frame order raises the error of the earliest failed frame,
  // whichever thread failed first.
  for (const std::exception_ptr& error : errors) {
    if (error) {
      // Streams that did succeed are dropped as well, so a failure leaves no frame with a prepared
      // stream.
      for (TChunkfdAT* frame : frames) frame->PreparedStream.clear();
      std::rethrow_exception(error);
    }
  }
}

bool IsAnimationChunkType(std::string_view type) {
  return type == TChunkacTL::kTypeText || type == TChunkfcTL::kTypeText || type == TChunkfdAT::kTypeText;
}

bool HasAnimationChunks(const TPNGObject& image) {
  for (std::int32_t i = 0; i < image.ChunkList.Count(); ++i) {
    if (IsAnimationChunkType(ChunkTypeText(image.ChunkList.ItemAt(i)->TypeCode()))) return true;
  }
  return false;
}

// The chunk's class decides, not its type code: an fcTL held as a plain chunk gives nullptr. The
// new chunk only gets its owner; no fields are copied here.
std::unique_ptr<TChunk> MakeAnimationChunkLike(TPNGObject* owner, const TChunk& chunk) {
  if (dynamic_cast<const TChunkacTL*>(&chunk) != nullptr) return std::make_unique<TChunkacTL>(owner);
  if (dynamic_cast<const TChunkfcTL*>(&chunk) != nullptr) return std::make_unique<TChunkfcTL>(owner);
  if (dynamic_cast<const TChunkfdAT*>(&chunk) != nullptr) return std::make_unique<TChunkfdAT>(owner);
  return nullptr;
}

// Relies on the state CheckLoaded leaves, so each chunk made here must be loaded and passed to
// CheckLoaded before the next one is asked for. Until an acTL has been through it, fcTL and fdAT
// give nullptr.
std::unique_ptr<TChunk> TAnimationRules::MakeChunk(const TChunkCode& type, bool imageDataSeen) {
  if (TypeIs(type, TChunkacTL::kTypeText)) {
    // Tested before imageDataSeen, so a second acTL is an error even after the image data, where a
    // first one would just be a plain chunk.
    if (isAnimation_) RaiseAnimation(PngLang::kTwoAnimationControls);
    if (imageDataSeen) return nullptr;
    return std::make_unique<TChunkacTL>(&image_);
  }
  if (!isAnimation_) return nullptr;
  if (TypeIs(type, TChunkfcTL::kTypeText)) return std::make_unique<TChunkfcTL>(&image_);
  if (TypeIs(type, TChunkfdAT::kTypeText)) {
    if (!imageDataSeen) RaiseAnimation(PngLang::kFrameDataBeforeImageData);
    if (frameWithoutData_ == nullptr) RaiseAnimation(PngLang::kFrameDataWithoutControl);
    return std::make_unique<TChunkfdAT>(&image_);
  }
  return nullptr;
}

bool TAnimationRules::SkipsUnneededFrameData(TStream& stream, const TChunkCode& type, std::uint32_t length,
                                             const TChunk* last) {
  if (!isAnimation_ || !TypeIs(type, TChunkfdAT::kTypeText) || dynamic_cast<const TChunkfdAT*>(last) == nullptr) {
    return false;
  }
  unsigned char number[4] = {};
  // The length is tested first, so a chunk too short to hold a sequence number is refused without
  // reading into what follows it.
  if (length < 4 || stream.Read(number, 4) != 4 || ReadBigEndian32(number) != nextSequence_) {
    RaiseAnimation(PngLang::kSequenceOutOfOrder);
  }
  ++nextSequence_;
  // The rest of its data, then its CRC.
  static_cast<void>(stream.Seek(std::int64_t{length} - 4 + 4, TSeekOrigin::soCurrent));
  return true;
}

void TAnimationRules::CheckLoaded(TChunk& chunk, bool imageDataSeen) {
  if (auto* control = dynamic_cast<TChunkacTL*>(&chunk)) {
    isAnimation_ = true;
    declaredFrames_ = control->FrameCount;
    if (declaredFrames_ == 0) RaiseAnimation(PngLang::kNoFrames);
    return;
  }
  if (auto* data = dynamic_cast<TChunkfdAT*>(&chunk)) {
    // One chunk object can stand for several fdAT chunks of the stream, each with its own sequence
    // number. After fcTL 0 and fcTL 1, data with ChunksRead 3 moves the next expected number from
    // 2 to 5.
    nextSequence_ += data->ChunksRead;
    frameWithoutData_ = nullptr;
    return;
  }
  auto* frame = dynamic_cast<TChunkfcTL*>(&chunk);
  if (frame == nullptr) return;
  if (frame->SequenceNumber != nextSequence_) {
    RaiseAnimation(FormatMessage(PngLang::kSequenceGap, "fcTL", Number(frame->SequenceNumber)));
  }
  ++nextSequence_;
  // Taken before the count goes up, so messages number frames from 0.
  const std::string index = Number(frames_);
  // frames_ does not yet include the new frame, so frames_ - 1 is the previous one, whose data
  // never came.
  if (frameWithoutData_ != nullptr) RaiseAnimation(FormatMessage(PngLang::kFrameWithoutData, Number(frames_ - 1)));
  ++frames_;
  const TChunkIHDR& header = image_.Header();
  if (frame->Width == 0 || frame->Height == 0) RaiseAnimation(FormatMessage(PngLang::kFrameEmpty, index));
  // Widened to 64 bits because a 32-bit sum could wrap: offset 4294967295 plus width 2 would give
  // 1 and pass as inside.
  const bool isInside = std::uint64_t{frame->XOffset} + frame->Width <= header.Width &&
                        std::uint64_t{frame->YOffset} + frame->Height <= header.Height;
  if (!isInside) RaiseAnimation(FormatMessage(PngLang::kFrameOutsideImage, index));
  if (frame->DisposeOp > doPrevious || frame->BlendOp > boOver) {
    RaiseAnimation(FormatMessage(PngLang::kFrameOperationUnknown, index));
  }
  if (!imageDataSeen) {
    // The image itself is the first frame: its data is the IDAT chunks.
    if (frames_ > 1) RaiseAnimation(PngLang::kTwoFramesBeforeImageData);
    const bool isWholeImage = frame->XOffset == 0 && frame->YOffset == 0 && frame->Width == header.Width &&
                              frame->Height == header.Height;
    if (!isWholeImage) RaiseAnimation(PngLang::kFirstFrameNotImage);
    // Leaves Planes and frameWithoutData_ null: this frame waits for no fdAT, and its size is not
    // added to frameStorage_.
    return;
  }
  // Frames add up: a file of many frames of little data each must stay within the same bound as one
  // large image.
  frameStorage_ += ImageStorageBytes(frame->Width, frame->Height, header.ColorType, header.BitDepth,
                                     image_.ExactSamples);
  // The image's own storage is counted once, on top of all separate frames so far, this one
  // included.
  const std::uint64_t total =
      frameStorage_ + ImageStorageBytes(header.Width, header.Height, header.ColorType, header.BitDepth,
                                        image_.ExactSamples);
  // A MaxImageBytes of 0 means no limit. The test precedes MakePlanes, so a frame over the limit
  // is refused before its planes are made.
  if (image_.MaxImageBytes != 0 && total > image_.MaxImageBytes) {
    const std::string limit = Number(image_.MaxImageBytes);
    RaisePngError<EPngImageTooLarge>(FormatMessage(PngLang::kFramesTooLarge, Number(total), limit));
  }
  frame->MakePlanes(header);
  // Stays set until CheckLoaded sees the frame's fdAT; meanwhile another fcTL or the end of the
  // file is an error.
  frameWithoutData_ = frame;
}

void TAnimationRules::Finish() const {
  if (!isAnimation_) return;
  // CheckLoaded notices missing data only when another fcTL follows, so the last frame has to be
  // tested here.
  if (frameWithoutData_ != nullptr) RaiseAnimation(FormatMessage(PngLang::kFrameWithoutData, Number(frames_ - 1)));
  // frames_ counts fcTL chunks, so an image without an fcTL before its data is not one of the
  // declared frames.
  if (frames_ != declaredFrames_) {
    RaiseAnimation(FormatMessage(PngLang::kFrameCountWrong, Number(declaredFrames_), Number(frames_)));
  }
}
