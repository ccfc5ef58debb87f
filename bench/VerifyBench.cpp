// The cost of verifying written bytes beside the cost of writing them, at the default settings and
// with the trials of optimisation level 2.
//   verify_bench [FILE.png ...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/BenchImage.h"
#include "png/PngImage.h"
#include "png/WrittenImageCheck.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kRuns = 3;

double Seconds(std::chrono::steady_clock::duration span) { return std::chrono::duration<double>(span).count(); }

Bytes Write(TPNGObject& image) {
  TMemoryStream out;
  image.WritePng(out);
  return out.Bytes();
}

void Read(TPNGObject& image, const Bytes& bytes) {
  TMemoryStream in(bytes);
  image.ReadPng(in);
}

// The least of kRuns timings of writing and of verifying what was written.
void Measure(const std::string& name, TPNGObject& image) {
  double writeSeconds = 1e30;
  double verifySeconds = 1e30;
  Bytes written;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    written = Write(image);
    const auto writtenAt = std::chrono::steady_clock::now();
    VerifyWrittenImage(image, written);
    const auto end = std::chrono::steady_clock::now();
    writeSeconds = std::min(writeSeconds, Seconds(writtenAt - start));
    verifySeconds = std::min(verifySeconds, Seconds(end - writtenAt));
  }
  std::printf("%-44s %9zu bytes  write %10.3f ms  verify %8.3f ms  (%5.1f%% of write)\n", name.c_str(), written.size(),
              writeSeconds * 1e3, verifySeconds * 1e3, 100 * verifySeconds / writeSeconds);
}

void MeasureBoth(const std::string& name, TPNGObject& image) {
  Measure(name + ", default settings", image);
  image.EncodingTrials = OptimizationTrials(2, std::nullopt, std::nullopt);
  Measure(name + ", level 2 trials", image);
  image.EncodingTrials.clear();
}

}  // namespace

int main(int argc, char** argv) {
  {
    TPNGObject image;
    FillBenchImage(image, 1024);
    MeasureBoth("1024x1024 RGBA", image);
  }
  {
    // Read back so that the gamma tables are built: colour samples take the table path.
    TPNGObject source;
    FillBenchImage(source, 1024, 100000);
    TPNGObject image;
    Read(image, Write(source));
    MeasureBoth("1024x1024 RGBA, gAMA 1.0", image);
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    TPNGObject image;
    Read(image, bytes);
    MeasureBoth(argv[i], image);
  }
  return 0;
}
