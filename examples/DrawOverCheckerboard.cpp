// Example: draws a PNG with alpha over a checkerboard and saves what shows as a new PNG.
//
//   DrawOverCheckerboard [input.png [output.png]]
//
// The input defaults to the sample image beside this file, the output to checkerboard.png. The
// picture is the input with a margin of one square all round, its transparent parts showing the
// checkerboard behind them.
#include <cstdio>
#include <exception>
#include <string>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "png/PngImage.h"

namespace {

constexpr int kSquare = 8;  // pixels per checkerboard square, and the margin
constexpr TColor kLight = 0xCCCCCC;
constexpr TColor kDark = 0x999999;

void PaintCheckerboard(TBitmap& bitmap) {
  TCanvas& canvas = bitmap.Canvas();
  for (int top = 0; top < bitmap.Height(); top += kSquare) {
    for (int left = 0; left < bitmap.Width(); left += kSquare) {
      canvas.BrushColor = (left / kSquare + top / kSquare) % 2 == 0 ? kLight : kDark;
      canvas.FillRect(TRect{left, top, left + kSquare, top + kSquare});
    }
  }
}

void Run(const std::string& inputPath, const std::string& outputPath) {
  TPNGObject image;
  image.LoadFile(inputPath);

  TBitmap board;
  board.SetSize(image.Width() + 2 * kSquare, image.Height() + 2 * kSquare);
  PaintCheckerboard(board);
  image.DrawOnCanvas(board.Canvas(), TRect{kSquare, kSquare, kSquare + image.Width(), kSquare + image.Height()});

  TPNGObject result;
  result.AssignFrom(board);
  result.SaveFile(outputPath);
  std::printf("%s: %d x %d\n", outputPath.c_str(), board.Width(), board.Height());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string inputPath = argc > 1 ? argv[1] : PNGBLACK_SAMPLE_PNG;
  const std::string outputPath = argc > 2 ? argv[2] : "checkerboard.png";
  try {
    Run(inputPath, outputPath);
  } catch (const Exception& error) {
    std::fprintf(stderr, "%s: %s\n", error.ClassName(), error.Message().c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
