// Files of a conventional run on a pool of workers, each file's report handed on in input order.
#include "tool/BatchRun.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "platform/Exceptions.h"

namespace fs = std::filesystem;

namespace {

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
    std::optional<fs::file_time_type> modified;
    if (!settings.dryRun && !toStandardOutput) {
      jobFiles.outputPath = file.outputPath;
      std::error_code ignored;  // a folder that cannot be made: saving says why
      const fs::path folder = fs::path(file.outputPath).parent_path();
      if (!folder.empty()) fs::create_directories(folder, ignored);
      if (settings.preserveTime && !fromStandardInput) {
        std::error_code error;
        const fs::file_time_type time = fs::last_write_time(file.path, error);
        if (!error) modified = time;
      }
    }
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
    if (modified && !report.outputPath.empty()) {
      std::error_code ignored;  // the image is written; a time stamp the system refuses is not worth failing it
      fs::last_write_time(file.outputPath, *modified, ignored);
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

void RunInInputOrder(std::size_t count, unsigned workers, const std::function<TFileReport(std::size_t)>& work,
                     const std::function<void(std::size_t, TFileReport&)>& deliver) {
  if (workers <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      TFileReport report = work(i);
      deliver(i, report);
    }
    return;
  }
  std::vector<std::optional<TFileReport>> done(count);
  std::mutex lock;
  std::condition_variable finished;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      TFileReport report = work(i);
      const std::lock_guard<std::mutex> guard(lock);
      done[i] = std::move(report);
      finished.notify_all();
    }
  };
  std::vector<std::jthread> pool;
  for (unsigned w = 0; w < std::min<std::size_t>(workers, count); ++w) pool.emplace_back(worker);
  for (std::size_t i = 0; i < count; ++i) {
    std::unique_lock<std::mutex> guard(lock);
    finished.wait(guard, [&] { return done[i].has_value(); });
    TFileReport report = std::move(*done[i]);
    done[i].reset();
    guard.unlock();
    deliver(i, report);
  }
}
