// Heap allocation that raises instead of returning null.
#include "platform/Heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/Exceptions.h"

namespace {

// Checks that allocation and resizing return a usable block even for size 0, keep existing bytes
// when growing, and raise EOutOfMemory when a request cannot be met. Blocks are released with
// std::free.
TEST(Heap, EmptyRequestsYieldBlocks) {
  void* zeroed = AllocZeroed(0);
  void* plain = AllocMem(0);
  EXPECT_NE(zeroed, nullptr);
  EXPECT_NE(plain, nullptr);
  void* resized = ReallocMem(plain, 0);
  EXPECT_NE(resized, nullptr);
  // plain is not freed, because ReallocMem has taken it over and resized stands for it now.
  std::free(zeroed);
  std::free(resized);
}

TEST(Heap, ResizeKeepsTheFirstBytes) {
  auto* block = static_cast<unsigned char*>(AllocMem(4));
  std::memcpy(block, "abcd", 4);
  block = static_cast<unsigned char*>(ReallocMem(block, 1 << 20));
  // Only the first 4 bytes are compared; the bytes added by growing have no defined content.
  EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
  std::free(block);
}

TEST(Heap, ImpossibleRequestRaisesOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer stops the process on such a request";
#else
  // Half of the size_t range is more than any address space can provide.
  const std::size_t impossible = std::numeric_limits<std::size_t>::max() / 2;
  try {
    void* block = AllocZeroed(impossible);
    std::free(block);
    FAIL() << "no error raised";
  } catch (const EOutOfMemory& error) {
    EXPECT_EQ(error.Message(), "Out of memory");
    EXPECT_STREQ(error.ClassName(), "EOutOfMemory");
  }
  EXPECT_THROW(AllocMem(impossible), EOutOfMemory);
  void* block = AllocMem(16);
  EXPECT_THROW(ReallocMem(block, impossible), EOutOfMemory);
  std::free(block);  // still ours after the failed resize
#endif
}

}  // namespace
