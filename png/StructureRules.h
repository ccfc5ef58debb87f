// The structure rules of the PNG standard a strict read enforces: the faults writing would carry over.
#pragma once

#include <cstdint>
#include <vector>

#include "png/Chunk.h"

class TChunkIHDR;

// Fed every chunk a read keeps, in file order; each check raises EPngInvalidStructure naming the
// first fault. Faults the writer repairs by itself (a cHRM chunk it drops, IDAT chunks after the
// first run, which are skipped) never reach it.
class TStructureRules {
 public:
  // keepsPayloads: samples are read exactly, so payloads the fields cannot rebuild are written as read.
  explicit TStructureRules(bool keepsPayloads) : keepsPayloads_(keepsPayloads) {}

  // Before the chunk is loaded; header is null while the first chunk is being read.
  void CheckChunk(const TChunkCode& type, std::uint32_t length, const TChunkIHDR* header);
  // Once the first chunk, the header, is loaded.
  void CheckHeader(const TChunkIHDR& header) const;
  // Once any chunk is loaded: the content its fields will write back.
  void CheckLoaded(const TChunk& chunk) const;

 private:
  bool HasSeen(const TChunkCode& type) const;

  bool keepsPayloads_;
  bool isImageDataSeen_ = false;
  bool isPaletteSeen_ = false;
  std::uint32_t paletteEntries_ = 0;
  // A chunk that must follow PLTE when there is one, met while there was none yet.
  bool isPaletteFollowerSeen_ = false;
  TChunkCode paletteFollower_{};
  std::vector<TChunkCode> seen_;
};
