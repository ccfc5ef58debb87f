// Images per second on one and on two threads: each image decoded and encoded again, ours beside libpng.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "bench/BenchImage.h"
#include "png/PngImage.h"
#ifdef PNGBLACK_BENCH_LIBPNG
#include "bench/LibpngPeer.h"
#endif

namespace {

constexpr std::uint32_t kSide = 512;
constexpr int kLevel = 6;

// The benchmarks' picture at 512 x 512.
std::vector<unsigned char> MakeInputFile() {
  TPNGObject image;
  image.ResetGamma();
  FillBenchImage(image, kSide);
  image.DeflateLevel = kLevel;
  image.RowFilters = TRowFilters{rfPaeth};
  TMemoryStream out;
  image.WritePng(out);
  return out.Bytes();
}

// A new image per file, as a server makes one per request: read, then written at level 6, Paeth.
std::size_t RoundTripOurs(const std::vector<unsigned char>& file) {
  TPNGObject image;
  TMemoryStream in(file);
  image.ReadPng(in);
  image.DeflateLevel = kLevel;
  image.RowFilters = TRowFilters{rfPaeth};
  TMemoryStream out;
  image.WritePng(out);
  return out.Bytes().size();
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + now.tv_nsec / 1e9;
}

struct Throughput {
  double imagesPerSecond = 0;
  double cpuMsPerImage = 0;  // all threads' processor time; waiting on a lock costs none
};

// Images per second with threads threads, each doing perThread images; the best of three runs.
Throughput Measure(int threads, int perThread, const std::function<void()>& oneImage) {
  Throughput best;
  for (int run = 0; run < 3; ++run) {
    std::latch ready(threads + 1);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        ready.arrive_and_wait();
        for (int i = 0; i < perThread; ++i) oneImage();
      });
    }
    const double cpuStart = ProcessCpuSeconds();
    ready.arrive_and_wait();
    const auto start = std::chrono::steady_clock::now();
    for (std::thread& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double images = threads * perThread;
    if (images / seconds > best.imagesPerSecond) {
      best = {images / seconds, (ProcessCpuSeconds() - cpuStart) * 1e3 / images};
    }
  }
  return best;
}

void Report(const char* name, int perThread, const std::function<void()>& oneImage) {
  const Throughput one = Measure(1, perThread, oneImage);
  const Throughput two = Measure(2, perThread, oneImage);
  std::printf("%-7s 1 thread %6.1f images/s (%5.1f ms cpu each)   2 threads %6.1f images/s (%5.1f ms cpu each)   x%.2f\n",
              name, one.imagesPerSecond, one.cpuMsPerImage, two.imagesPerSecond, two.cpuMsPerImage,
              two.imagesPerSecond / one.imagesPerSecond);
}

}  // namespace

int main(int argc, char** argv) {
  // Images per thread and run; more gives steadier figures on a busy machine.
  const int perThread = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const std::vector<unsigned char> file = MakeInputFile();
  std::printf("%ux%u RGBA, %.0f KB as PNG; each image decoded and encoded at level %d (Paeth); %u cores\n", kSide,
              kSide, file.size() / 1e3, kLevel, std::thread::hardware_concurrency());
  Report("ours", perThread, [&] { static_cast<void>(RoundTripOurs(file)); });
#ifdef PNGBLACK_BENCH_LIBPNG
  // libpng gets the decoded rows once; its image is decoded and encoded from them on every round.
  TPNGObject decoded;
  TMemoryStream in(file);
  decoded.ReadPng(in);
  const std::vector<unsigned char> rgba = RgbaRows(decoded);
  Report("libpng", perThread, [&] {
    static_cast<void>(DecodeWithLibpng(file));
    static_cast<void>(EncodeRgbaWithLibpng(rgba, kSide, kSide, kLevel));
  });
#endif
  return 0;
}
