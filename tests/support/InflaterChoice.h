// Chooses the image data's inflater for one scope of a test.
#pragma once

#include "png/codec/FastInflate.h"

// Sets the inflater for its lifetime and puts back the one before.
class InflaterChoice {
 public:
  explicit InflaterChoice(bool fast) : before_(FastInflateEnabled()) { SetFastInflateEnabled(fast); }
  ~InflaterChoice() { SetFastInflateEnabled(before_); }
  InflaterChoice(const InflaterChoice&) = delete;
  InflaterChoice& operator=(const InflaterChoice&) = delete;

 private:
  bool before_;
};
