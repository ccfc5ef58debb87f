// Adam7 pass geometry of the PNG standard, passes 0 to 6, and the passes of an image in image-data order.
#pragma once

#include <cstdint>

inline constexpr int kAdam7Passes = 7;
inline constexpr std::int32_t PassRowStart[kAdam7Passes] = {0, 0, 4, 0, 2, 0, 1};
inline constexpr std::int32_t PassColumnStart[kAdam7Passes] = {0, 4, 0, 2, 0, 1, 0};
inline constexpr std::int32_t PassRowStep[kAdam7Passes] = {8, 8, 8, 4, 4, 2, 2};
inline constexpr std::int32_t PassColumnStep[kAdam7Passes] = {8, 8, 4, 4, 2, 2, 1};

// Pixels of an image row that belong to the pass; 0 when the pass starts beyond the width.
inline std::int32_t PassWidth(int pass, std::int32_t width) {
  if (width <= PassColumnStart[pass]) return 0;
  return (width - PassColumnStart[pass] + PassColumnStep[pass] - 1) / PassColumnStep[pass];
}

// One pass over an image's rows in the order the image data holds them: the whole image when it
// is not interlaced, else one Adam7 pass. Rows of the pass are FirstRow, FirstRow + RowStep, ...
// below the height; Width is the pixels of each of its rows.
struct ImagePass {
  bool IsAdam7 = false;
  int Index = 0;  // the Adam7 pass, 0 to 6; 0 for the whole image
  std::int32_t Width = 0;
  std::int32_t FirstRow = 0;
  std::int32_t RowStep = 1;
};

// The passes of an image of the given width, in order, empty Adam7 passes included:
// for (const ImagePass& pass : ImagePasses(isInterlaced, width)).
class ImagePasses {
 public:
  ImagePasses(bool isInterlaced, std::int32_t width) : isInterlaced_(isInterlaced), width_(width) {}

  class Iterator {
   public:
    Iterator(const ImagePasses& passes, int index) : passes_(passes), index_(index) {}
    ImagePass operator*() const {
      if (!passes_.isInterlaced_) return {false, 0, passes_.width_, 0, 1};
      return {true, index_, PassWidth(index_, passes_.width_), PassRowStart[index_], PassRowStep[index_]};
    }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const ImagePasses& passes_;
    int index_;
  };

  Iterator begin() const { return Iterator(*this, 0); }
  Iterator end() const { return Iterator(*this, isInterlaced_ ? kAdam7Passes : 1); }

 private:
  bool isInterlaced_;
  std::int32_t width_;
};
