// The quick-start example, built in the tree, on an image with every kind of alpha.
#include <gtest/gtest.h>

#include "tests/support/QuickStartRun.h"

namespace {

TEST(QuickStart, ReportsSavesWithTheChosenFilterAndDrawsOverWhite) {
#if !defined(PNGBLACK_QUICK_START_PATH)
  GTEST_SKIP() << "the example is not built";
#else
  ExpectQuickStartWorks({PNGBLACK_QUICK_START_PATH});
#endif
}

}  // namespace
