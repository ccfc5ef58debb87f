// The chunk base class: its payload, read and written through the chunk framing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Heap.h"

class TStream;
class TPNGObject;
class TChunkIHDR;

// The four type bytes of a chunk, in file order.
using TChunkCode = std::array<unsigned char, 4>;

// The chunk type text as far as its first zero byte.
std::string_view ChunkTypeText(const TChunkCode& code);
// The type bytes of a four-letter type text (a chunk class's kTypeText).
TChunkCode ChunkCodeOf(std::string_view typeText);

// Datastream lengths must stay below 2^31 (the PNG standard's limit).
inline constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;

class TChunk {
 public:
  // The class's type text: the class name without "TChunk"; empty for the base.
  static constexpr std::string_view kTypeText = "";

  explicit TChunk(TPNGObject* owner);
  virtual ~TChunk() = default;
  TChunk(const TChunk&) = delete;
  TChunk& operator=(const TChunk&) = delete;

  virtual std::string_view ChunkType() const { return kTypeText; }
  // Copies type code and payload; subclasses check the source's class.
  virtual void CopyFrom(const TChunk& source);
  // Reads size payload bytes and the CRC; true, or raises EPngInvalidCRC.
  virtual bool Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size);
  // Writes the chunk; subclasses rebuild the payload first.
  virtual bool Save(TStream& stream);

  // Length, type, payload and CRC.
  bool WriteFramed(TStream& stream);
  // Keeps the first min(old, n) bytes; one spare byte stays allocated after the payload.
  void ResizePayload(std::uint32_t n);
  // The owner's first chunk as a header; null for an empty list, EInvalidCast when it is no header.
  TChunkIHDR* Header() const;

  // Once a datastream is read with exact samples: keeps the payload as read when the fields cannot
  // give it back, so that Save writes it again for as long as no caller changes the fields.
  void KeepPayloadIfRebuiltWithLoss();
  // A copy of a chunk keeps what the source kept.
  void CopyKeptPayload(const TChunk& source);

  unsigned char* Payload() { return payload_.get(); }
  const unsigned char* Payload() const { return payload_.get(); }
  std::uint32_t PayloadSize() const { return payloadSize_; }
  TPNGObject* Owner() const { return owner_; }
  const TChunkCode& TypeCode() const { return typeCode_; }
  void SetTypeCode(const TChunkCode& code) { typeCode_ = code; }

 protected:
  // Subclasses pass their class's type text so that a new chunk carries its type code.
  TChunk(TPNGObject* owner, std::string_view typeText);

  // The fields Save rebuilds the payload from, in any byte form; empty for a class without fields.
  virtual std::string FieldState() const { return {}; }
  // Whether Save, from the fields as they are, gives back the content that was read.
  virtual bool RebuildsAsRead() const { return true; }
  // With exact samples and the fields as they were read: writes the payload kept at reading and
  // returns true. Otherwise writes nothing and returns false, and the class rebuilds its payload.
  bool WriteKeptPayload(TStream& stream);

 private:
  HeapBlock payload_;
  // The payload as read and the fields' state then; kept only where the fields lose something.
  bool hasKeptPayload_ = false;
  std::vector<unsigned char> keptPayload_;
  std::string keptFieldState_;
  std::uint32_t payloadSize_ = 0;
  TPNGObject* owner_;
  TChunkCode typeCode_{};
};

// A registered chunk class: its type text and how to make one.
struct TChunkClass {
  std::string_view typeText;
  std::unique_ptr<TChunk> (*construct)(TPNGObject* owner);
};

template <class ChunkClass>
TChunkClass ChunkClassOf() {
  return {ChunkClass::kTypeText, [](TPNGObject* owner) -> std::unique_ptr<TChunk> {
            return std::make_unique<ChunkClass>(owner);
          }};
}

// Registration order is lookup order.
void RegisterChunkClass(const TChunkClass& chunkClass);
void RegisterStandardChunks();
void ReleaseChunkClassRegistry();
// A new chunk of the first registered class whose type text equals the type, else a plain TChunk;
// its TypeCode is the given bytes.
std::unique_ptr<TChunk> MakeChunk(TPNGObject* owner, const TChunkCode& typeCode);
