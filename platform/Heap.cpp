// General heap: C library allocation that raises EOutOfMemory instead of returning null.
#include "platform/Heap.h"

#include "platform/Exceptions.h"

namespace {

// A request for nothing still yields a distinct block, so null always means failure.
std::size_t AtLeastOne(std::size_t bytes) { return bytes == 0 ? 1 : bytes; }

}  // namespace

void* AllocZeroed(std::size_t bytes) {
  // calloc hands out fresh zero pages for large blocks, so nothing is committed until written.
  void* block = std::calloc(AtLeastOne(bytes), 1);
  if (block == nullptr) RaiseOutOfMemory();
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
