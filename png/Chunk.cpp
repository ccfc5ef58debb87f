// The chunk base class and the registry of chunk classes.
#include "png/Chunk.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/Streams.h"
#include "png/ChunkFraming.h"
#include "png/ChunkList.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PngObject.h"
#include "png/chunks/ChunkIHDR.h"

std::string_view ChunkTypeText(const TChunkCode& code) {
  const auto* text = reinterpret_cast<const char*>(code.data());
  return std::string_view(text, strnlen(text, code.size()));
}

TChunkCode ChunkCodeOf(std::string_view typeText) {
  assert(typeText.size() == 4);
  TChunkCode code{};
  std::memcpy(code.data(), typeText.data(), code.size());
  return code;
}

namespace {

// The first step of a payload read; later steps double what has arrived.
constexpr std::uint32_t kFirstPayloadStep = 1u << 16;

}  // namespace

TChunk::TChunk(TPNGObject* owner) : TChunk(owner, kTypeText) {}

TChunk::TChunk(TPNGObject* owner, std::string_view typeText)
    : payload_(MakeBlock(1)), owner_(owner) {
  if (typeText.size() == 4) std::memcpy(typeCode_.data(), typeText.data(), 4);
}

void TChunk::ResizePayload(std::uint32_t n) {
  // On out of memory the chunk keeps its old payload and size, ready to be written or freed.
  ResizeBlock(payload_, std::size_t{n} + 1);
  payloadSize_ = n;
}

void TChunk::CopyFrom(const TChunk& source) {
  typeCode_ = source.typeCode_;
  ResizePayload(source.payloadSize_);
  if (payloadSize_ > 0) std::memcpy(payload_.get(), source.payload_.get(), payloadSize_);
}

TChunkIHDR* TChunk::Header() const {
  TChunk* first = owner_->ChunkList.ItemAt(0);
  if (first == nullptr) return nullptr;
  auto* header = dynamic_cast<TChunkIHDR*>(first);
  if (header == nullptr) RaiseInvalidCast();
  return header;
}

bool TChunk::Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) {
  // The payload grows as its bytes arrive, so a length field far beyond the end of the stream
  // costs only the bytes that are there. A chunk cut short fails its CRC and keeps what it read.
  std::uint32_t received = 0;
  while (received < size) {
    const auto wanted = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(size, std::max<std::uint64_t>(kFirstPayloadStep, 2 * std::uint64_t{received})));
    ResizePayload(wanted);
    const std::int64_t got = stream.Read(payload_.get() + received, wanted - received);
    received += static_cast<std::uint32_t>(got > 0 ? got : 0);
    if (received < wanted) {
      ResizePayload(received);
      RaisePngError<EPngInvalidCRC>(PngLang::kInvalidCRC);
    }
  }
  ResizePayload(size);
  std::uint32_t stored = 0;
  // A field cut short is compared as far as it came, its missing bytes as 0.
  static_cast<void>(ReadCrcField(stream, stored));
  if (FinalCrc(CrcUpdate(ChunkCrcStart(typeCode.data()), payload_.get(), size)) != stored) {
    RaisePngError<EPngInvalidCRC>(PngLang::kInvalidCRC);
  }
  return true;
}

bool TChunk::Save(TStream& stream) { return WriteFramed(stream); }

void TChunk::KeepPayloadIfRebuiltWithLoss() {
  hasKeptPayload_ = !RebuildsAsRead();
  if (!hasKeptPayload_) {
    keptPayload_.clear();
    keptFieldState_.clear();
    return;
  }
  keptPayload_.assign(payload_.get(), payload_.get() + payloadSize_);
  keptFieldState_ = FieldState();
}

void TChunk::CopyKeptPayload(const TChunk& source) {
  hasKeptPayload_ = source.hasKeptPayload_;
  keptPayload_ = source.keptPayload_;
  keptFieldState_ = source.keptFieldState_;
}

bool TChunk::WriteKeptPayload(TStream& stream) {
  if (!hasKeptPayload_ || !owner_->ExactSamples || FieldState() != keptFieldState_) return false;
  // The payload shows what was written, as after every Save.
  ResizePayload(static_cast<std::uint32_t>(keptPayload_.size()));
  if (!keptPayload_.empty()) std::memcpy(payload_.get(), keptPayload_.data(), keptPayload_.size());
  return WriteFramed(stream);
}

bool TChunk::WriteFramed(TStream& stream) {
  WriteChunk(stream, typeCode_.data(), payload_.get(), payloadSize_);
  return true;
}

namespace {

// Program-wide and absent until the first registration. Filled at start-up, but a program may
// register more classes later, so every thread reads it under the lock; only the lookup of a new
// chunk's class takes it, once per chunk.
struct ChunkClassRegistry {
  std::shared_mutex mutex;
  std::unique_ptr<std::vector<TChunkClass>> classes;
};

ChunkClassRegistry& Registry() {
  static ChunkClassRegistry registry;
  return registry;
}

}  // namespace

void RegisterChunkClass(const TChunkClass& chunkClass) {
  ChunkClassRegistry& registry = Registry();
  const std::lock_guard lock(registry.mutex);
  if (!registry.classes) registry.classes = std::make_unique<std::vector<TChunkClass>>();
  registry.classes->push_back(chunkClass);
}

void ReleaseChunkClassRegistry() {
  ChunkClassRegistry& registry = Registry();
  const std::lock_guard lock(registry.mutex);
  registry.classes.reset();
}

std::unique_ptr<TChunk> MakeChunk(TPNGObject* owner, const TChunkCode& typeCode) {
  const std::string_view typeText = ChunkTypeText(typeCode);
  std::unique_ptr<TChunk> (*construct)(TPNGObject*) = nullptr;
  {
    ChunkClassRegistry& registry = Registry();
    const std::shared_lock lock(registry.mutex);
    if (registry.classes) {
      for (const TChunkClass& chunkClass : *registry.classes) {
        if (chunkClass.typeText == typeText) {
          construct = chunkClass.construct;
          break;
        }
      }
    }
  }
  std::unique_ptr<TChunk> chunk = construct != nullptr ? construct(owner) : std::make_unique<TChunk>(owner);
  chunk->SetTypeCode(typeCode);
  return chunk;
}
