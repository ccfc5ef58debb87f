// What blackening may change in an animation, checked on two read files.
#include "tests/support/ApngComparison.h"

#include <cstdint>
#include <vector>

#include "tests/support/ApngCompose.h"

namespace {

// Counts faults and keeps the first three for the report.
class TFaults {
 public:
  // The count goes up for every fault but the text grows only for the first three, so five faults
  // report as "5 faults:" followed by three descriptions. A badly broken file thus cannot flood
  // the test log.
  void Add(const std::string& fault) {
    if (++count_ <= 3) text_ += " " + fault + ";";
  }
  std::string Report() const {
    return count_ == 0 ? "" : std::to_string(count_) + (count_ == 1 ? " fault:" : " faults:") + text_;
  }

 private:
  int count_ = 0;
  std::string text_;
};

std::string Pixel(const std::uint16_t* rgba) {
  return std::to_string(rgba[0]) + "," + std::to_string(rgba[1]) + "," + std::to_string(rgba[2]) + "," +
         std::to_string(rgba[3]);
}

std::string Where(std::size_t frame, std::size_t pixel) {
  return "frame " + std::to_string(frame) + " pixel " + std::to_string(pixel);
}

// The sequence number is left out because it shifts whenever an earlier frame's data is split into
// another number of fdAT chunks.
bool SameControl(const TFrameControl& a, const TFrameControl& b) {
  return a.width == b.width && a.height == b.height && a.xOffset == b.xOffset && a.yOffset == b.yOffset &&
         a.delayNum == b.delayNum && a.delayDen == b.delayDen && a.disposeOp == b.disposeOp && a.blendOp == b.blendOp;
}

}  // namespace

std::string FrameBlackeningFaults(const TApngFile& before, const TApngFile& after) {
  // A file that was read has an empty error, so joining both texts names just the one that failed,
  // or both.
  if (!before.ok || !after.ok) return "unreadable: " + before.error + after.error;
  if (before.frames.size() != after.frames.size()) {
    return std::to_string(after.frames.size()) + " frames for " + std::to_string(before.frames.size());
  }
  TFaults faults;
  for (std::size_t f = 0; f < before.frames.size(); ++f) {
    if (!SameControl(before.frames[f].control, after.frames[f].control)) {
      faults.Add("frame " + std::to_string(f) + ": other fcTL fields");
      // Frames of different size cannot be compared pixel by pixel. Equal controls give equal
      // sample counts, which the loop below relies on, as it is bounded by the first file's
      // samples alone.
      continue;
    }
    const std::vector<std::uint16_t>& was = before.frames[f].rgba.samples;
    const std::vector<std::uint16_t>& is = after.frames[f].rgba.samples;
    for (std::size_t p = 0; p < was.size() / 4; ++p) {
      const std::uint16_t* a = was.data() + 4 * p;
      const std::uint16_t* b = is.data() + 4 * p;
      const std::uint16_t black[4] = {0, 0, 0, 0};
      // A source of (5, 6, 7, 0) must have become (0, 0, 0, 0), while (5, 6, 7, 1) must be
      // unchanged.
      const std::uint16_t* want = a[3] == 0 ? black : a;
      if (want[0] != b[0] || want[1] != b[1] || want[2] != b[2] || want[3] != b[3]) {
        faults.Add(Where(f, p) + " " + Pixel(b) + ", want " + Pixel(want));
      }
    }
  }
  return faults.Report();
}

std::string ComposedFaults(const TApngFile& before, const TApngFile& after) {
  if (!before.ok || !after.ok) return "unreadable: " + before.error + after.error;
  // With the canvas size equal, canvases of the same frame hold the same number of samples, so the
  // second can be indexed by the first.
  if (before.width != after.width || before.height != after.height) return "another canvas size";
  const std::vector<std::vector<std::uint16_t>> was = ComposeRead(before), is = ComposeRead(after);
  if (was.size() != is.size()) return std::to_string(is.size()) + " frames for " + std::to_string(was.size());
  TFaults faults;
  for (std::size_t f = 0; f < was.size(); ++f) {
    for (std::size_t p = 0; p < was[f].size() / 4; ++p) {
      const std::uint16_t* a = was[f].data() + 4 * p;
      const std::uint16_t* b = is[f].data() + 4 * p;
      // Looser than the frame check: (9, 9, 9, 0) matches (0, 0, 0, 0), because a transparent
      // pixel's colour never shows and re-cut frames may leave another one there. For a visible
      // pixel the four samples must be equal.
      const bool same = a[3] == 0 ? b[3] == 0 : a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
      if (!same) faults.Add(Where(f, p) + " " + Pixel(b) + ", want " + Pixel(a));
    }
  }
  return faults.Report();
}
