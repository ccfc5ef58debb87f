// The lossless reductions on real files: output bytes, CPU and wall time per file at an optimisation
// level, without reducing, reducing, and keeping the smaller of the two, in one process.
//   reduce_bench LEVEL < list of PNG paths, one a line
// Each file is read with exact samples, blackened and written as the one-argument form with
// "5|9" and "exact,optimize=LEVEL" writes it; the reducing runs call ReduceImage before writing.
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "png/OptimizationLevels.h"
#include "png/PngImage.h"
#include "png/Reductions.h"
#include "tool/TransparentPixels.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

enum class Mode { Plain, Reduce, Smaller };

Bytes Encode(const Bytes& file, int level, Mode mode) {
  TPNGObject image;
  image.ExactSamples = true;
  TMemoryStream in(file);
  image.ReadPng(in);
  if (BlackenTransparentPixels(image) == TPassOutcome::NoAlpha) return file;
  image.DeflateLevel = 9;
  image.RowFilters = TRowFilters{rfPaeth};
  image.EncodingTrials = OptimizationTrials(level, std::nullopt, std::nullopt);
  Bytes plain;
  if (mode != Mode::Reduce) {
    TMemoryStream out;
    image.WritePng(out);
    plain = out.Bytes();
    if (mode == Mode::Plain) return plain;
  }
  const bool changed = ReduceImage(image).Changed();
  if (!changed && !plain.empty()) return plain;
  TMemoryStream out;
  image.WritePng(out);
  Bytes reduced = out.Bytes();
  return mode == Mode::Smaller && plain.size() <= reduced.size() ? plain : reduced;
}

}  // namespace

int main(int argc, char** argv) {
  const int level = argc > 1 ? std::stoi(argv[1]) : 0;
  std::vector<Bytes> files;
  std::uint64_t bytesIn = 0;
  for (std::string path; std::getline(std::cin, path);) {
    std::ifstream in(path, std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    bytesIn += files.back().size();
  }
  if (files.empty()) return 1;
  const struct {
    const char* name;
    Mode mode;
  } kModes[] = {{"", Mode::Plain}, {",reduce", Mode::Reduce}, {",reduce keeping the smaller", Mode::Smaller}};
  for (const auto& m : kModes) {
    std::uint64_t bytesOut = 0;
    const Clock::time_point start = Clock::now();
    const std::clock_t cpuStart = std::clock();
    for (const Bytes& file : files) {
      try {
        bytesOut += Encode(file, level, m.mode).size();
      } catch (const std::exception&) {
        bytesOut += file.size();  // a file the library refuses stays as it is
      }
    }
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string label = "in process: exact,optimize=" + std::to_string(level) + m.name;
    std::printf("%-46s %12llu %12.3f %12.1f %12.1f\n", label.c_str(), static_cast<unsigned long long>(bytesOut),
                static_cast<double>(bytesOut) / bytesIn, 1000 * cpuSeconds / files.size(),
                1000 * seconds / files.size());
  }
  return 0;
}
