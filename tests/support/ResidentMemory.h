// Peak resident memory of a piece of work, measured in a forked child so that the test process's
// own peak does not count.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

struct ChildMemory {
  bool isDone = false;             // the work ran to its end and returned true
  std::int64_t peakGrowthKb = -1;  // the child's peak resident size over its size at the start
};

// Runs work in a child process. The verdict comes back in the exit code, the figure through a pipe.
inline ChildMemory MeasureInChild(const std::function<bool()>& work) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long startKb = usage.ru_maxrss;
    bool isDone = false;
    try {
      isDone = work();
    } catch (...) {
      isDone = false;
    }
    getrusage(RUSAGE_SELF, &usage);
    const std::int64_t growthKb = usage.ru_maxrss - startKb;
    const bool isSent = write(channel[1], &growthKb, sizeof growthKb) == sizeof growthKb;
    _exit(isDone && isSent ? 0 : 1);  // no test-framework teardown in the child
  }
  close(channel[1]);
  ChildMemory result;
  if (child < 0) {
    close(channel[0]);
    return result;
  }
  std::int64_t growthKb = -1;
  if (read(channel[0], &growthKb, sizeof growthKb) == sizeof growthKb) result.peakGrowthKb = growthKb;
  close(channel[0]);
  int status = 0;
  if (waitpid(child, &status, 0) == child) result.isDone = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

// Whether reading fresh zeroed pages leaves them uncommitted, as kernels that map such reads to one
// shared zero page do. Some (seen in a virtual machine's kernel) give every page read a page of its
// own: there a pass that only reads a plane grows by the plane, and no figure tells reading from writing.
inline bool ReadsLeaveZeroPagesUncommitted() {
  constexpr std::size_t kProbeBytes = std::size_t{64} << 20;
  const ChildMemory child = MeasureInChild([] {
    auto* pages = static_cast<volatile unsigned char*>(std::calloc(kProbeBytes, 1));
    if (pages == nullptr) return false;
    unsigned sum = 0;
    for (std::size_t i = 0; i < kProbeBytes; i += 4096) sum += pages[i];
    std::free(const_cast<unsigned char*>(pages));
    return sum == 0;
  });
  return child.isDone && child.peakGrowthKb < static_cast<std::int64_t>(kProbeBytes / 4 / 1024);
}
