// General heap: C library allocation that raises EOutOfMemory instead of returning null.
#include "platform/Heap.h"

#include <sys/mman.h>

#include <cstdint>

#include "platform/Exceptions.h"

namespace {

// A request for nothing still yields a distinct block, so null always means failure.
std::size_t AtLeastOne(std::size_t bytes) { return bytes == 0 ? 1 : bytes; }

}  // namespace

void AdviseLargePages(void* block, std::size_t bytes) {
  // Filling a big plane page by page costs one fault per 4 KB; large pages cut that 512-fold.
  constexpr std::uintptr_t kLargePage = 2 << 20;
  if (bytes < 2 * kLargePage) return;
  const auto start = (reinterpret_cast<std::uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kLargePage - 1);
  if (end > start) static_cast<void>(madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE));  // a hint
}

void* AllocZeroed(std::size_t bytes) {
  // calloc hands out fresh zero pages for large blocks, so nothing is committed until written.
  void* block = std::calloc(AtLeastOne(bytes), 1);
  if (block == nullptr) RaiseOutOfMemory();
  AdviseLargePages(block, bytes);
  return block;
}

void* AllocMem(std::size_t bytes) {
  void* block = std::malloc(AtLeastOne(bytes));
  if (block == nullptr) RaiseOutOfMemory();
  return block;
}

void* ReallocMem(void* block, std::size_t bytes) {
  void* resized = std::realloc(block, AtLeastOne(bytes));
  if (resized == nullptr) RaiseOutOfMemory();  // the old block is still valid and owned by the caller
  return resized;
}
