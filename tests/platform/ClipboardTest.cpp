// The in-process clipboard: bitmaps in and out, ownership of the held handles, errors.
#include "platform/Clipboard.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/SystemColors.h"
#include "tests/support/GraphicsFixtures.h"

namespace {

TEST(TClipboard, BitmapRoundTripAndHandlesFreedOnClear) {
  // Counts are compared with this baseline, so objects alive elsewhere in the process do not
  // disturb the test.
  const int liveBefore = GdiLiveObjectCount();
  TClipboard clipboard;
  EXPECT_FALSE(clipboard.HasFormat(CF_BITMAP));
  {
    // The source bitmap dies with this scope, so the paste further down can only draw on what the
    // clipboard itself holds.
    TBitmap bitmap;
    bitmap.SetSize(2, 1);
    bitmap.Canvas().SetPixel(1, 0, clRed);
    clipboard.Assign(bitmap);
  }
  EXPECT_TRUE(clipboard.HasFormat(CF_BITMAP));
  {
    TBitmap pasted;
    pasted.AssignFrom(clipboard);
    // The left pixel was never painted, so its white is what SetSize left there; the right one
    // carries the red set before the copy.
    EXPECT_EQ(BitmapWords(pasted.Handle(), 2, 1), (std::vector<std::uint32_t>{Bgr(255, 255, 255), Bgr(255, 0, 0)}));
  }
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore + 1);  // the clipboard's copy
  clipboard.Clear();
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
  EXPECT_FALSE(clipboard.HasFormat(CF_BITMAP));
}

TEST(TClipboard, EmptyClipboardAndUnknownTargetsRaise) {
  TClipboard clipboard;
  TBitmap bitmap;
  EXPECT_THROW(bitmap.AssignFrom(clipboard), EInvalidGraphic);
  TPersistent other;
  // An error of another class than EConvertError would pass this handler and fail the test by
  // itself.
  try {
    clipboard.AssignInto(other);
    ADD_FAILURE() << "no error raised";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), "Cannot assign a TClipboard to a TPersistent");
  }
}

}  // namespace
