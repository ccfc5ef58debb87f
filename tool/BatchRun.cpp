// Files of a conventional run on a pool of workers, each file's report handed on in input order.
#include "tool/BatchRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/Exceptions.h"
#include "png/ByteOrder.h"
#include "png/PngImage.h"
#include "png/chunks/ChunkIHDR.h"

namespace fs = std::filesystem;

namespace {

// Holds an image's share of the run's memory for as long as the image is worked on.
class TMemoryGrant {
 public:
  TMemoryGrant(TMemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {
    if (budget_ != nullptr) budget_->Acquire(bytes_);
  }
  ~TMemoryGrant() {
    if (budget_ != nullptr) budget_->Release(bytes_);
  }
  TMemoryGrant(const TMemoryGrant&) = delete;
  TMemoryGrant& operator=(const TMemoryGrant&) = delete;

 private:
  TMemoryBudget* budget_;
  std::uint64_t bytes_;
};


// Signature, IHDR length and type, and the fields up to the interlace method.
constexpr std::size_t kHeaderBytes = 8 + 8 + 13;
// What a look at a file's chunks reads at once, as a stream's buffer would.
constexpr std::size_t kExtentBlockBytes = 4096;

std::uint64_t EstimatedMemory(const TBatchSettings& settings, const TBatchFile& file) {
  const TJobSettings& job = settings.job;
  const TImageExtent extent =
      file.path == "-"
          ? ImageExtentFromBytes(settings.standardInput->data(), settings.standardInput->size(), job.exactSamples,
                                 job.readFrames)
          : FileImageExtent(file.path, job.exactSamples, job.readFrames);
  return EstimatedJobMemory(extent, job);
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t SaturatingMultiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                      : a * b;
}

// Where the bytes of a file or of memory are read from, by offset; fewer bytes than asked at the end.
using TReadAt = std::function<std::size_t(std::uint64_t at, unsigned char* to, std::size_t count)>;

// A frame's storage, its width and height cut to the canvas's.
std::uint64_t FrameStorage(std::uint32_t width, std::uint32_t height, std::uint32_t canvasWidth,
                           std::uint32_t canvasHeight, std::uint8_t colorType, std::uint8_t bitDepth, bool exactSamples) {
  return ImageStorageBytes(std::min(width, canvasWidth), std::min(height, canvasHeight), colorType, bitDepth,
                           exactSamples);
}

TImageExtent WalkChunks(const TReadAt& readAt, bool exactSamples, bool readFrames) {
  unsigned char header[kHeaderBytes];
  TImageExtent extent;
  extent.imageStorage = ImageStorageFromHeader(header, readAt(0, header, sizeof header), exactSamples);
  if (extent.imageStorage == 0 || !readFrames) return extent;
  const std::uint32_t width = ReadBigEndian32(header + 16), height = ReadBigEndian32(header + 20);
  const std::uint8_t bitDepth = header[24], colorType = header[25];
  // Past the header's data and CRC.
  std::uint64_t at = kHeaderBytes + 4;
  bool isAnimated = false, imageDataSeen = false;
  for (std::uint32_t walked = 0; walked < kMaxChunksWalked; ++walked) {
    // Length and type, then the first fields of an fcTL: sequence number, width, height.
    unsigned char start[8 + 12];
    const std::size_t got = readAt(at, start, sizeof start);
    if (got < 8) break;
    const std::uint32_t length = ReadBigEndian32(start);
    if (length > 0x7FFFFFFFu) break;
    const std::string_view type(reinterpret_cast<const char*>(start + 4), 4);
    if (type == "IEND") break;
    if (type == "IDAT") {
      if (!isAnimated) break;
      imageDataSeen = true;
    } else if (type == "acTL" && !imageDataSeen) {
      isAnimated = true;
    } else if (type == "fcTL" && isAnimated && imageDataSeen && length >= 12 && got == sizeof start) {
      const std::uint64_t frame = FrameStorage(ReadBigEndian32(start + 12), ReadBigEndian32(start + 16), width,
                                               height, colorType, bitDepth, exactSamples);
      extent.frameStorage = SaturatingAdd(extent.frameStorage, frame);
    }
    at += 8 + std::uint64_t{length} + 4;
  }
  if (extent.frameStorage > 0) extent.canvasPixels = std::uint64_t{width} * height;
  return extent;
}

void Fail(TFileReport& report, const char* errorClass, const std::string& message) {
  report.status = TFileStatus::Failed;
  report.errorClass = errorClass;
  report.errorMessage = message;
}

}  // namespace

TFileReport RunBatchFile(const TBatchSettings& settings, const TBatchFile& file, std::vector<unsigned char>& outputBytes) {
  TFileReport report;
  report.path = file.path;
  if (!file.errorClass.empty()) {
    Fail(report, file.errorClass.c_str(), file.errorMessage);
    report.outcome.bytesIn = -1;
    return report;
  }
  const bool fromStandardInput = file.path == "-";
  const bool toStandardOutput = !settings.dryRun && file.outputPath.empty();
  report.outputPath = settings.dryRun ? "" : toStandardOutput ? "-" : file.outputPath;
  try {
    TJobFiles jobFiles;
    if (fromStandardInput) {
      jobFiles.inputBytes = settings.standardInput;
    } else {
      jobFiles.inputPath = file.path;
    }
    if (toStandardOutput) jobFiles.outputBytes = &outputBytes;
    if (!settings.dryRun && !toStandardOutput) {
      jobFiles.outputPath = file.outputPath;
      jobFiles.keepsModifiedTime = settings.preserveTime;
      std::error_code ignored;  // a folder that cannot be made: saving says why
      const fs::path folder = fs::path(file.outputPath).parent_path();
      if (!folder.empty()) fs::create_directories(folder, ignored);
    }
    const TMemoryGrant grant(settings.memory, settings.memory == nullptr ? 0 : EstimatedMemory(settings, file));
    report.outcome = RunImageJob(settings.job, jobFiles);
    if (report.outcome.status == TJobStatus::NoAlpha) {
      report.status = TFileStatus::Skipped;
      report.outputPath.clear();
      return report;
    }
    if (report.outcome.status == TJobStatus::Unchanged) {
      report.status = TFileStatus::Unchanged;
      // In place nothing was written; elsewhere the input's bytes were.
      if (settings.dryRun || file.outputPath == file.path) report.outputPath.clear();
    } else {
      report.status = settings.dryRun ? TFileStatus::WouldWrite : TFileStatus::Written;
    }
  } catch (const Exception& error) {
    Fail(report, error.ClassName(), error.Message());
  } catch (const std::bad_alloc&) {
    Fail(report, "EOutOfMemory", kSOutOfMemory);
  } catch (const std::exception& error) {
    Fail(report, "Exception", error.what());
  }
  if (report.status == TFileStatus::Failed) {
    report.outputPath.clear();
    // The size of what could not be read, where it can be told.
    std::error_code error;
    const std::uintmax_t size = fromStandardInput ? settings.standardInput->size() : fs::file_size(file.path, error);
    report.outcome.bytesIn = error ? -1 : static_cast<std::int64_t>(size);
  }
  return report;
}

bool RunInInputOrder(std::size_t count, unsigned workers, const std::function<TFileReport(std::size_t)>& work,
                     const std::function<void(std::size_t, TFileReport&)>& deliver,
                     const std::function<bool()>& isInterrupted) {
  if (workers <= 1 || count <= 1) {
    // One file at a time: on this thread, with nothing handed from a worker to wait for.
    for (std::size_t i = 0; i < count; ++i) {
      if (isInterrupted()) return false;
      TFileReport report = work(i);
      deliver(i, report);
    }
    return true;
  }
  std::vector<std::optional<TFileReport>> done(count);
  std::vector<bool> started(count, false);
  std::mutex lock;
  std::condition_variable finished;
  std::size_t awaited = 0;  // the file the reporting loop below waits for, under the lock
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      {
        // Decided under the lock, so that the reporting loop below knows which files will come.
        const std::lock_guard<std::mutex> guard(lock);
        if (isInterrupted()) return;
        started[i] = true;
      }
      TFileReport report = work(i);
      const std::lock_guard<std::mutex> guard(lock);
      done[i] = std::move(report);
      // A file finished ahead of its turn is found when its turn comes: only the awaited one wakes the loop.
      if (i == awaited) finished.notify_one();
    }
  };
  std::vector<std::jthread> pool;
  for (unsigned w = 0; w < std::max<std::size_t>(1, std::min<std::size_t>(workers, count)); ++w) {
    pool.emplace_back(worker);
  }
  // The signal arrives on its own thread: the wait looks at it now and then. Files under way when it
  // comes are waited for (a replacement after it fails, leaving its file), so that every file is
  // either reported or never touched.
  constexpr auto kInterruptCheck = std::chrono::milliseconds(50);
  bool isComplete = true;
  for (std::size_t i = 0; i < count; ++i) {
    std::unique_lock<std::mutex> guard(lock);
    awaited = i;
    const auto isSettled = [&] { return done[i].has_value() || (isInterrupted() && !started[i]); };
    while (!isSettled()) finished.wait_for(guard, kInterruptCheck);
    if (!done[i].has_value()) {
      isComplete = false;
      continue;
    }
    TFileReport report = std::move(*done[i]);
    done[i].reset();
    guard.unlock();
    deliver(i, report);
  }
  return isComplete;
}

void TMemoryBudget::Acquire(std::uint64_t bytes) {
  std::unique_lock<std::mutex> guard(lock_);
  released_.wait(guard, [&] { return used_ == 0 || used_ + bytes <= bytes_; });
  used_ += bytes;
}

void TMemoryBudget::Release(std::uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> guard(lock_);
    used_ -= bytes;
  }
  released_.notify_all();
}

std::uint64_t ImageStorageFromHeader(const unsigned char* bytes, std::size_t size, bool exactSamples) {
  if (size < kHeaderBytes || std::memcmp(bytes, kPngSignature, sizeof kPngSignature) != 0 ||
      std::memcmp(bytes + 12, "IHDR", 4) != 0) {
    return 0;
  }
  return ImageStorageBytes(ReadBigEndian32(bytes + 16), ReadBigEndian32(bytes + 20), bytes[25], bytes[24], exactSamples);
}

TImageExtent ImageExtentFromBytes(const unsigned char* bytes, std::size_t size, bool exactSamples, bool readFrames) {
  return WalkChunks(
      [bytes, size](std::uint64_t at, unsigned char* to, std::size_t count) -> std::size_t {
        if (at >= size) return 0;
        const std::size_t n = std::min<std::uint64_t>(count, size - at);
        std::memcpy(to, bytes + at, n);
        return n;
      },
      exactSamples, readFrames);
}

TImageExtent FileImageExtent(const std::string& path, bool exactSamples, bool readFrames) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};  // reading it fails and says why
  // A still image's chunks up to its data mostly sit in the file's first block: one read for them
  // all, the rest read where they are.
  unsigned char block[kExtentBlockBytes];
  ssize_t got = -1;
  do {
    got = read(fd, block, sizeof block);
  } while (got < 0 && errno == EINTR);
  const std::size_t blockBytes = got > 0 ? static_cast<std::size_t>(got) : 0;
  const TImageExtent extent = WalkChunks(
      [fd, &block, blockBytes](std::uint64_t at, unsigned char* to, std::size_t count) -> std::size_t {
        if (at <= blockBytes && count <= blockBytes - at) {
          std::memcpy(to, block + at, count);
          return count;
        }
        std::size_t done = 0;
        while (done < count && at + done <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
          const ssize_t piece = pread(fd, to + done, count - done, static_cast<off_t>(at + done));
          if (piece < 0 && errno == EINTR) continue;
          if (piece <= 0) break;
          done += static_cast<std::size_t>(piece);
        }
        return done;
      },
      exactSamples, readFrames);
  static_cast<void>(close(fd));  // only read from
  return extent;
}

std::uint64_t EstimatedJobMemory(const TImageExtent& extent, const TJobSettings& job) {
  // Frames are held by the image, by the read-back that verifies it, and while a reduction or
  // re-framing is checked, by its copy and the two files it compares read back.
  const std::uint64_t frameCopies = 2 + (job.reduce || job.reframe ? 2 : 0) + (job.reduce && job.reframe ? 1 : 0);
  // Per canvas pixel: re-framing's canvases of 8-byte cells (nine, and one frame's candidate planes
  // beside the best so far, at most 8 bytes a pixel each); comparing two animations' frames,
  // a canvas and the one before each frame for each, of 16-bit RGBA.
  const std::uint64_t canvasBytes = (job.reframe ? 12 * 8 : 0) + (job.reduce || job.reframe ? 4 * 8 : 0);
  std::uint64_t bytes = SaturatingMultiply(extent.imageStorage, WorkingMemoryFactor(job));
  bytes = SaturatingAdd(bytes, SaturatingMultiply(extent.frameStorage, frameCopies));
  return SaturatingAdd(bytes, SaturatingMultiply(extent.canvasPixels, canvasBytes));
}

std::uint64_t WorkingMemoryFactor(const TJobSettings& job) {
  // Measured peaks on a 2048 x 2048 RGBA image (16 MiB of storage): one encoding takes 1.3 times the
  // storage; the trials 6.7 times on one thread and 20 times on two, as each thread keeps its
  // filtered rows and deflater. Rounded up.
  if (job.optimizeLevel == 0) return 2;
  const std::uint64_t threads = job.deflateThreads == 0 ? std::max(1u, std::thread::hardware_concurrency())
                                                        : job.deflateThreads;
  return 10 * threads;
}