// Times encoding the 4096 x 4096 RGBA image with Paeth on one and on several deflate threads, beside libpng.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchImage.h"
#include "png/PngImage.h"
#include "tool/TransparentPixels.h"
#ifdef PNGBLACK_BENCH_LIBPNG
#include "bench/LibpngPeer.h"
#endif

namespace {

struct Run {
  double wallSeconds = 0;
  double cpuSeconds = 0;
  std::size_t size = 0;
  double peakMb = 0;   // resident set at its highest during the run
  double extraMb = 0;  // that peak above the resident set before the run
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status in MB, e.g. VmRSS or VmHWM.
double StatusMb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::string(field).size() + 1) / 1024.0;
  }
  return 0;
}

// The kernel's high-water mark of the resident set starts again from the present size.
void ResetPeakMemory() {
  std::ofstream clearRefs("/proc/self/clear_refs");
  clearRefs << "5";
}

// The best wall time of the repeats, with that run's CPU time, and the highest peak of memory.
template <class Work>
Run Measure(int repeats, Work work) {
  Run best;
  best.wallSeconds = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const double before = StatusMb("VmRSS:");
    ResetPeakMemory();
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const std::size_t size = work();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    const double peak = StatusMb("VmHWM:");
    if (wall < best.wallSeconds) {
      best.wallSeconds = wall;
      best.cpuSeconds = cpu;
    }
    best.size = size;
    best.peakMb = std::max(best.peakMb, peak);
    best.extraMb = std::max(best.extraMb, peak - before);
  }
  return best;
}

void Print(const char* name, const Run& run, const Run& reference) {
  std::printf("  %-14s %7.3f s wall %7.3f s cpu  %5.2fx  %10zu bytes %+7.3f %%  peak %6.1f MB (+%5.1f MB)\n", name,
              run.wallSeconds, run.cpuSeconds, reference.wallSeconds / run.wallSeconds, run.size,
              100.0 * (double(run.size) - double(reference.size)) / double(reference.size), run.peakMb, run.extraMb);
}

}  // namespace

// Arguments: the thread counts to time beside one thread (default 2); 0 is one per core.
int main(int argc, char** argv) {
  std::vector<std::uint32_t> threadCounts;
  for (int i = 1; i < argc; ++i) threadCounts.push_back(static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)));
  if (threadCounts.empty()) threadCounts.push_back(2);

  // The tool's job: the image as read, its transparent pixels blackened, written with Paeth.
  TPNGObject image;
  image.ResetGamma();
  FillBenchImage(image);
  static_cast<void>(BlackenTransparentPixels(image));
  image.RowFilters = TRowFilters{rfPaeth};
#ifdef PNGBLACK_BENCH_LIBPNG
  const std::vector<unsigned char> rgba = RgbaRows(image);
#endif
  std::printf("image %ux%u RGBA, Paeth; best wall time of the repeats; ratios against one thread\n", kBenchSide,
              kBenchSide);

  for (int level : {1, 6, 9}) {
    const int repeats = level == 9 ? 1 : 3;
    image.DeflateLevel = static_cast<std::uint8_t>(level);
    auto encode = [&](std::uint32_t threads) {
      return Measure(repeats, [&] {
        image.DeflateThreads = threads;
        TMemoryStream out;
        image.WritePng(out);
        return out.Bytes().size();
      });
    };
    std::printf("level %d\n", level);
    const Run single = encode(1);
    Print("threads=1", single, single);
    std::vector<Run> runs;
    for (std::uint32_t threads : threadCounts) {
      runs.push_back(encode(threads));
      Print(("threads=" + std::to_string(threads)).c_str(), runs.back(), single);
    }
#ifdef PNGBLACK_BENCH_LIBPNG
    const Run peer =
        Measure(repeats, [&] { return EncodeRgbaWithLibpng(rgba, kBenchSide, kBenchSide, level).size(); });
    Print("libpng", peer, single);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      std::printf("  threads=%u is %.2fx as fast as libpng\n", threadCounts[i], peer.wallSeconds / runs[i].wallSeconds);
    }
#endif
  }
  return 0;
}
