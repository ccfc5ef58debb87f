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

#include "png/PngImage.h"
#ifdef PNGBLACK_BENCH_LIBPNG
#include "bench/LibpngPeer.h"
#endif

namespace {

constexpr std::uint32_t kSide = 512;
constexpr int kLevel = 6;

// Smooth gradients with mild noise and a band of coarse texture, alpha varying; a fixed generator.
std::vector<unsigned char> MakeInputFile() {
  TPNGObject image;
  image.ResetGamma();
  auto header = std::make_unique<TChunkIHDR>(&image);
  header->Width = kSide;
  header->Height = kSide;
  header->BitDepth = 8;
  header->ColorType = 6;
  header->AllocateImage();
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    unsigned char* color = header->ColorPlane + std::size_t{kSide - 1 - y} * header->RowStride;
    unsigned char* alpha = header->AlphaPlane + std::size_t{y} * kSide;
    for (std::uint32_t x = 0; x < kSide; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const std::uint32_t noise = (seed >> 24) & (y >= 128 && y < 192 ? 63 : 3);
      color[3 * x] = static_cast<unsigned char>(x / 2 + noise);
      color[3 * x + 1] = static_cast<unsigned char>((x + y) / 4 + noise);
      color[3 * x + 2] = static_cast<unsigned char>(y / 2 + noise);
      alpha[x] = static_cast<unsigned char>(128 + (x & 127));
    }
  }
  image.ChunkList.Append(header.release());
  image.ChunkList.Append(std::make_unique<TChunkIDAT>(&image).release());
  image.ChunkList.Append(std::make_unique<TChunkIEND>(&image).release());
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
  std::vector<unsigned char> rgba;
  rgba.reserve(std::size_t{kSide} * kSide * 4);
  for (std::uint32_t y = 0; y < kSide; ++y) {
    const unsigned char* color = decoded.PixelRow(static_cast<std::int32_t>(y));
    const unsigned char* alpha = decoded.AlphaRow(static_cast<std::int32_t>(y));
    for (std::uint32_t x = 0; x < kSide; ++x) {
      rgba.insert(rgba.end(), {color[3 * x + 2], color[3 * x + 1], color[3 * x], alpha[x]});
    }
  }
  Report("libpng", perThread, [&] {
    static_cast<void>(DecodeWithLibpng(file));
    static_cast<void>(EncodeRgbaWithLibpng(rgba, kSide, kSide, kLevel));
  });
#endif
  return 0;
}
