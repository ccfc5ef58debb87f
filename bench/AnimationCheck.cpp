// Counts the composed pixels an animation lost: the test oracle's libpng frame reader and its exact
// compositing, for bench/animations.sh beside Pillow's (whose blend of a partly transparent pixel
// over another treats alpha as a colour).
//   animation_check BEFORE AFTER   prints the number of canvas pixels, over all frames, where a
//                                  visible pixel changed or a transparent one became visible;
//                                  "M frames for N" or "another canvas size" when those differ;
//                                  "unreadable" when either file fails the reader's checks (the
//                                  reason on standard error)
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/ApngComparison.h"
#include "tests/support/ApngOracle.h"

namespace {

std::vector<std::uint8_t> ReadFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: animation_check BEFORE AFTER\n");
    return 2;
  }
  const TApngFile before = ReadApngFramesWithLibpng(ReadFile(argv[1]));
  const TApngFile after = ReadApngFramesWithLibpng(ReadFile(argv[2]));
  if (!before.ok || !after.ok) {
    std::fprintf(stderr, "%s%s\n", before.error.c_str(), after.error.c_str());
    std::printf("unreadable\n");
    return 1;
  }
  // "N fault(s): ..." for pixels at fault; any other report is about the frame count or canvas.
  const std::string faults = ComposedFaults(before, after);
  if (faults.find(" fault") == std::string::npos) {
    std::printf("%s\n", faults.empty() ? "0" : faults.c_str());
    return faults.empty() ? 0 : 1;
  }
  std::printf("%s\n", faults.substr(0, faults.find(' ')).c_str());
  return 0;
}
