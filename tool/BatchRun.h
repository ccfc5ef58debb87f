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

// Runs work(i) for i in 0 .. count-1 on up to workers threads; deliver(i, report) is called on the
// caller's thread for every i in order, as soon as file i and all before it are done. Only the
// reports wait; a worker holds one image at a time. Once isInterrupted() is true no file is started:
// the files already started are still delivered in order, and it returns false when any file was
// never started.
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

// The decoded storage of an image, from the header at the start of its bytes (or of its file);
// 0 when they do not start with a PNG header.
std::uint64_t ImageStorageFromHeader(const unsigned char* bytes, std::size_t size, bool exactSamples);
std::uint64_t FileStorageFromHeader(const std::string& path, bool exactSamples);
// What reading and encoding an image takes at most, as a multiple of its storage: the working copies
// of the encodings tried beside the planes.
std::uint64_t WorkingMemoryFactor(const TJobSettings& job);
