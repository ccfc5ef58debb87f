// Files of a conventional run on a pool of workers, each file's report handed on in input order.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "tool/BatchFiles.h"
#include "tool/BatchReport.h"
#include "tool/ImageJob.h"

struct TBatchSettings {
  TJobSettings job;
  bool dryRun = false;
  bool preserveTime = false;              // the output takes the input's modification time
  const std::vector<unsigned char>* standardInput = nullptr;  // the bytes of "-", read beforehand
};

// One file: the image job, folders made for its output, its time stamp kept; every error caught and
// reported. outputBytes receives the PNG when the file goes to standard output.
TFileReport RunBatchFile(const TBatchSettings& settings, const TBatchFile& file, std::vector<unsigned char>& outputBytes);

// Runs work(i) for i in 0 .. count-1 on up to workers threads; deliver(i, report) is called on the
// caller's thread for every i in order, as soon as file i and all before it are done. Only the
// reports wait; a worker holds one image at a time.
void RunInInputOrder(std::size_t count, unsigned workers, const std::function<TFileReport(std::size_t)>& work,
                     const std::function<void(std::size_t, TFileReport&)>& deliver);
