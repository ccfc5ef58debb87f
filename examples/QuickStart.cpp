// Quick start of the library: load a PNG, ask how it is transparent and the colour of one pixel,
// choose the writer's filter and level, save it; then draw it onto a white bitmap and save that.
//
//   QuickStart input.png output.png drawing.png
#include <cstdio>
#include <exception>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "png/PngImage.h"

namespace {

const char* KindName(TTransparencyKind kind) {
  switch (kind) {
    case tkNone: return "none";
    case tkKeyColor: return "key colour";
    case tkPartial: return "partial";
  }
  return "?";
}

void Run(const char* inputPath, const char* outputPath, const char* drawingPath) {
  TPNGObject image;
  image.LoadFile(inputPath);
  std::printf("%d x %d, transparency: %s\n", image.Width(), image.Height(), KindName(image.TransparencyKind()));
  // TColor holds red in the low byte, then green, then blue.
  const TColor topLeft = image.PixelColor(0, 0);
  std::printf("pixel (0, 0): red %d green %d blue %d\n", topLeft & 0xFF, (topLeft >> 8) & 0xFF,
              (topLeft >> 16) & 0xFF);

  image.RowFilters = TRowFilters{rfPaeth};
  image.DeflateLevel = 9;
  image.SaveFile(outputPath);

  TBitmap bitmap;
  bitmap.SetSize(image.Width(), image.Height());  // new pixels are white
  image.DrawOnCanvas(bitmap.Canvas(), TRect{0, 0, image.Width(), image.Height()});
  TPNGObject drawing;
  drawing.AssignFrom(bitmap);
  drawing.SaveFile(drawingPath);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: QuickStart input.png output.png drawing.png\n");
    return 2;
  }
  try {
    Run(argv[1], argv[2], argv[3]);
  } catch (const Exception& error) {
    // Every error of the library and of its platform layer carries a class name and a message.
    std::fprintf(stderr, "%s: %s\n", error.ClassName(), error.Message().c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
