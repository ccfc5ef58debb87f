// General heap: allocation that raises EOutOfMemory instead of returning null.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

// Zero-filled block; the pages of a large block are committed only when written.
void* AllocZeroed(std::size_t bytes);
// Asks for large pages over a big block, which makes filling it cheaper; only a hint.
void AdviseLargePages(void* block, std::size_t bytes);
// Uninitialised block.
void* AllocMem(std::size_t bytes);
// Resizes a block, keeping its first bytes; a null block is allocated.
void* ReallocMem(void* block, std::size_t bytes);

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
using HeapBlock = std::unique_ptr<unsigned char, FreeDeleter>;

inline HeapBlock MakeZeroedBlock(std::size_t bytes) {
  return HeapBlock(static_cast<unsigned char*>(AllocZeroed(bytes)));
}
inline HeapBlock MakeBlock(std::size_t bytes) {
  return HeapBlock(static_cast<unsigned char*>(AllocMem(bytes)));
}
// Resizes an owned block, keeping its first bytes. On out of memory the block stays as it was,
// still owned, so its holder is left consistent.
inline void ResizeBlock(HeapBlock& block, std::size_t bytes) {
  void* resized = ReallocMem(block.get(), bytes);
  static_cast<void>(block.release());  // realloc has already taken care of the old block
  block.reset(static_cast<unsigned char*>(resized));
}
