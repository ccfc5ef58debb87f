// Deflate workers that fail, or cannot be started: the caller gets the error the single stream
// would raise, once every worker has stopped, or the same image written without them. A program of
// its own, because it replaces malloc and pthread_create for the whole process.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/PngImage.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/TempFolder.h"

extern "C" void* __libc_malloc(std::size_t bytes);

namespace {

// Each of deflate's buffers at the standard window and memory level (the sliding window, the two
// hash chains, the pending output) is 64 KiB; nothing else of these tests asks for this size.
constexpr std::size_t kDeflateBufferBytes = std::size_t{1} << 16;

enum class Refusal { kNone, kOnEveryThread, kOnWorkers };
std::atomic<Refusal> refusal{Refusal::kNone};
std::atomic<int> buffersRefused{0};
std::atomic<bool> refuseThreads{false};
std::atomic<int> threadsRefused{0};

bool IsMainThread() { return gettid() == getpid(); }

}  // namespace

extern "C" void* malloc(std::size_t bytes) {
  const Refusal now = refusal.load();
  if (bytes == kDeflateBufferBytes &&
      (now == Refusal::kOnEveryThread || (now == Refusal::kOnWorkers && !IsMainThread()))) {
    ++buffersRefused;
    return nullptr;
  }
  return __libc_malloc(bytes);
}

extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attributes,
                              void* (*start)(void*), void* __restrict argument) noexcept {
  if (refuseThreads) {
    ++threadsRefused;
    return EAGAIN;
  }
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return create(thread, attributes, start, argument);
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// Refuses deflate's buffers where asked while it lives.
class BuffersRefused {
 public:
  explicit BuffersRefused(Refusal where) {
    buffersRefused = 0;
    refusal = where;
  }
  ~BuffersRefused() { refusal = Refusal::kNone; }
  BuffersRefused(const BuffersRefused&) = delete;
  BuffersRefused& operator=(const BuffersRefused&) = delete;
};

// An RGBA image of 600 x 1000 pixels: 2.4 MB of rows, three segments for the workers.
Bytes SeveralSegmentsFile() {
  Bytes raw;
  std::uint32_t noise = 2463534242u;
  for (int y = 0; y < 1000; ++y) {
    raw.push_back(0);
    for (int i = 0; i < 600 * 4; ++i) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      raw.push_back(static_cast<std::uint8_t>((i / 7 + y) ^ (noise >> 30)));
    }
  }
  PngBuilder file;
  file.Signature().Ihdr(600, 1000, 8, 6).Idat(Zlib(raw, 1)).Iend();
  return file.Bytes();
}

void Load(TPNGObject& image) {
  TMemoryStream in(SeveralSegmentsFile());
  image.ReadPng(in);
  image.DeflateLevel = 1;
}

TEST(ParallelDeflateFailures, WorkerOutOfMemoryRaisesLikeTheSingleStreamWithNoThreadLeft) {
  TPNGObject image;
  Load(image);
  const int threadsBefore = ThreadsOfProcess();
  {
    // The single stream, its buffers refused on this thread: the error class to match.
    image.DeflateThreads = 1;
    TMemoryStream out;
    const BuffersRefused refused(Refusal::kOnEveryThread);
    EXPECT_THROW(image.WritePng(out), EOutOfMemory);
    EXPECT_GT(buffersRefused, 0);
  }
  for (std::uint32_t threads : {2u, 8u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    image.DeflateThreads = threads;
    TMemoryStream out;
    const BuffersRefused refused(Refusal::kOnWorkers);
    EXPECT_THROW(image.WritePng(out), EOutOfMemory);
    EXPECT_GT(buffersRefused, 0) << "no worker asked for deflate's buffers";
    EXPECT_EQ(ThreadsOfProcess(), threadsBefore);
  }
  // Nothing was left broken: the same object writes a sound file afterwards.
  TMemoryStream out;
  image.WritePng(out);
  Bytes imageData;
  for (const ParsedChunk& chunk : ParseChunks(out.Bytes())) {
    if (chunk.type == "IDAT") imageData.insert(imageData.end(), chunk.data.begin(), chunk.data.end());
  }
  EXPECT_EQ(Unzlib(imageData).size(), std::size_t{1000} * (1 + 600 * 4));
}

TEST(ParallelDeflateFailures, SaveFileLeavesTheTargetUntouchedWhenAWorkerFails) {
  TPNGObject image;
  Load(image);
  image.DeflateThreads = 2;
  const TempFolder folder;
  const std::string target = folder.Path("out.png");
  WriteTextFile(target, "the old content");
  const int threadsBefore = ThreadsOfProcess();
  {
    const BuffersRefused refused(Refusal::kOnWorkers);
    EXPECT_THROW(image.SaveFile(target), EOutOfMemory);
  }
  EXPECT_EQ(ReadTextFile(target), "the old content");
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"out.png"});
  EXPECT_EQ(ThreadsOfProcess(), threadsBefore);
}

TEST(ParallelDeflateFailures, NoThreadToBeHadWritesTheSameFile) {
  TPNGObject image;
  Load(image);
  image.DeflateThreads = 2;
  TMemoryStream withThreads;
  image.WritePng(withThreads);
  TMemoryStream without;
  threadsRefused = 0;
  refuseThreads = true;
  EXPECT_NO_THROW(image.WritePng(without));
  refuseThreads = false;
  EXPECT_GT(threadsRefused, 0);
  EXPECT_TRUE(without.Bytes() == withThreads.Bytes());
}

}  // namespace
