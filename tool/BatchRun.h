// Files of a conventional run on a pool of workers, each file's report handed on in input order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tool/BatchFiles.h"
#include "tool/BatchReport.h"
#include "tool/ImageJob.h"

class TMemoryBudget;

struct TBatchSettings {
  TJobSettings job;
  bool dryRun = false;
  bool preserveTime = false;              // the output takes the input's modification time
  TMemoryBudget* memory = nullptr;        // shared by the run's workers; none: no waiting
  const std::vector<unsigned char>* standardInput = nullptr;  // the bytes of "-", read beforehand
};

// One file: the image job, folders made for its output, its time stamp kept; every error caught and
// reported. outputBytes receives the PNG when the file goes to standard output.
TFileReport RunBatchFile(const TBatchSettings& settings, const TBatchFile& file, std::vector<unsigned char>& outputBytes);

// Runs work(i) for i in 0 .. count-1 on up to workers threads (one worker, or one file: the caller's
// own); deliver(i, report) is called on the caller's thread for every i in order, as soon as file i
// and all before it are done. Only the reports wait; a worker holds one image at a time. Once
// isInterrupted() is true no file is started: the files already started are still delivered in
// order, and it returns false when any file was never started.
bool RunInInputOrder(std::size_t count, unsigned workers, const std::function<TFileReport(std::size_t)>& work,
                     const std::function<void(std::size_t, TFileReport&)>& deliver,
                     const std::function<bool()>& isInterrupted);

// Memory for the images in flight: an image starts only while the estimates of those running and its
// own fit the budget, so large images wait for each other; one that alone is larger than the budget
// runs when nothing else does (its own limit then fails it).
class TMemoryBudget {
 public:
  explicit TMemoryBudget(std::uint64_t bytes) : bytes_(bytes) {}
  void Acquire(std::uint64_t bytes);
  void Release(std::uint64_t bytes);

 private:
  std::uint64_t bytes_;
  std::uint64_t used_ = 0;
  std::mutex lock_;
  std::condition_variable released_;
};

// The decoded storage of an image, from the header at the start of its bytes; 0 when they do not
// start with a PNG header. FileImageExtent below reads a file's.
std::uint64_t ImageStorageFromHeader(const unsigned char* bytes, std::size_t size, bool exactSamples);
// What reading and encoding an image takes at most, as a multiple of its storage: the working copies
// of the encodings tried beside the planes.
std::uint64_t WorkingMemoryFactor(const TJobSettings& job);

// What an image's chunks say it will hold once read, from the fields of IHDR, acTL and fcTL alone:
// the chunks are walked by their lengths, their data skipped.
struct TImageExtent {
  std::uint64_t imageStorage = 0;   // the header's image
  std::uint64_t frameStorage = 0;   // the frames after the image data, each in its own planes
  std::uint64_t canvasPixels = 0;   // width * height, where there are such frames
};
// An animation's frames count only where frames are read, and only when acTL comes before the
// image data (after it, the file is no animation). The walk ends at the first image data of a still
// image, at IEND, at the end of the bytes, at a chunk the standard's length limit refuses, or after
// kMaxChunksWalked chunks; a frame counts at most the canvas (a larger one is refused on reading),
// and every sum saturates rather than wrap. All zero when the bytes do not start with a PNG header.
TImageExtent ImageExtentFromBytes(const unsigned char* bytes, std::size_t size, bool exactSamples, bool readFrames);
TImageExtent FileImageExtent(const std::string& path, bool exactSamples, bool readFrames);
inline constexpr std::uint32_t kMaxChunksWalked = 1u << 20;
// The memory an image's job is estimated to take: the header's image times WorkingMemoryFactor,
// the frames times the copies held at once (the image, a reduced and a re-framed copy, two read
// back to compare), and the working canvases of re-framing and of the frame comparisons.
std::uint64_t EstimatedJobMemory(const TImageExtent& extent, const TJobSettings& job);
