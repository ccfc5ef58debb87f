// Fuzz target: load, blacken the fully transparent pixels, reduce a copy with the reductions and the
// palette order the input's last byte chooses, write both, and check that the reduced file reads
// back as written and holds, by libpng (an animation: by its composed frames), every pixel value of
// the unreduced one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz/FuzzHarness.h"
#include "platform/Streams.h"
#include "png/Animation.h"
#include "png/ComposedFrames.h"
#include "png/PngImage.h"
#include "png/Reductions.h"
#include "png/WrittenImageCheck.h"
#include "tests/support/LibpngRgba16.h"
#include "tool/TransparentPixels.h"

namespace {

struct ReduceSettings {
  bool isExact = false;
  bool readsFrames = false;
  std::uint8_t allowed = kAllReductions;
  TPaletteOrder order = TPaletteOrder::FirstSeen;
};

// Last byte: bit 0 exact samples, bit 1 the frames read, bit 2 a palette image may be rewritten in
// the order bits 3 and 4 name, bits 5 to 7 (1 to 5) one reduction left out. In a whole file it is
// the end of IEND's CRC, or sits after IEND where the reader never looks.
ReduceSettings SettingsOf(const std::uint8_t* data, std::size_t size) {
  ReduceSettings settings;
  if (size == 0) return settings;
  const std::uint8_t byte = data[size - 1];
  settings.isExact = (byte & 1) != 0;
  settings.readsFrames = (byte & 2) != 0;
  if ((byte & 4) != 0) settings.allowed |= rdPaletteOrder;
  settings.order = static_cast<TPaletteOrder>((byte >> 3) & 3);
  const int leftOut = byte >> 5;
  if (leftOut >= 1 && leftOut <= 5) settings.allowed &= static_cast<std::uint8_t>(~(1u << (leftOut - 1)));
  return settings;
}

bool LoadAs(const ReduceSettings& settings, TPNGObject& image, const std::vector<std::uint8_t>& bytes) {
  image.ExactSamples = settings.isExact;
  image.ReadFrames = settings.readsFrames;
  return LoadImage(image, bytes);
}

// Every pixel of got as libpng reads it is want's; a fully transparent pixel may take another
// colour only where want's is not black (a palette's transparent entries keep their colours), and
// one that is black stays black.
void CheckSamePixels(const std::vector<std::uint8_t>& wantFile, const std::vector<std::uint8_t>& gotFile) {
  const Rgba16Image want = DecodeRgba16WithLibpng(wantFile);
  if (!want.ok) return;  // libpng's limits are not ours; the round trip target covers the writer
  const Rgba16Image got = DecodeRgba16WithLibpng(gotFile);
  FUZZ_CHECK(got.ok, "libpng does not read the reduced file");
  FUZZ_CHECK(got.width == want.width && got.height == want.height, "the reduced file has another size");
  FUZZ_CHECK(got.samples.size() == want.samples.size(), "the reduced file has another number of samples");
  for (std::size_t i = 0; i < want.samples.size(); i += 4) {
    const std::uint16_t* w = &want.samples[i];
    const std::uint16_t* g = &got.samples[i];
    if (w[3] == 0) {
      FUZZ_CHECK(g[3] == 0, "a fully transparent pixel became visible");
      if (w[0] == 0 && w[1] == 0 && w[2] == 0) FUZZ_CHECK(g[0] == 0 && g[1] == 0 && g[2] == 0, "a black transparent pixel took a colour");
      continue;
    }
    FUZZ_CHECK(w[0] == g[0] && w[1] == g[1] && w[2] == g[2] && w[3] == g[3], "a visible pixel changed");
  }
}

void ReportRaised(const Exception& error) { std::fprintf(stderr, "%s: %s\n", error.ClassName(), error.what()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ReduceSettings settings = SettingsOf(data, size);
  TPNGObject image;
  image.ExactSamples = settings.isExact;
  image.ReadFrames = settings.readsFrames;
  if (!PrepareAndLoad(image, data, size)) return 0;
  // The tool's pass asks the console when there is no alpha plane; only images with one take it.
  if (image.Height() == 0 || image.AlphaRow(0) != nullptr) static_cast<void>(BlackenTransparentPixels(image));

  TMemoryStream plain;
  try {
    image.WritePng(plain);
    // Read back with the structure rules on, as the tool checks what it writes; a file that breaks
    // them (a chunk type of no letters, say) is refused by the tool before it is reduced.
    VerifyWrittenImage(image, plain.Bytes());
  } catch (const Exception&) {
    return 0;  // the round trip target checks that a loaded image writes
  }
  TPNGObject reduced;
  reduced.CopyPng(image);
  TReductionResult result;
  try {
    result = ReduceImage(reduced, settings.allowed, settings.order);
  } catch (const Exception& error) {
    ReportRaised(error);
    ReportFinding("reducing a loaded image raised");
  }
  if (!result.Changed()) return 0;
  TMemoryStream output;
  try {
    reduced.WritePng(output);
    VerifyWrittenImage(reduced, output.Bytes());
  } catch (const Exception& error) {
    ReportRaised(error);
    ReportFinding("the reduced image does not write and read back as written");
  }

  if (AnimationFrames(image).empty()) {
    CheckSamePixels(plain.Bytes(), output.Bytes());
    return 0;
  }
  TPNGObject plainAgain;
  TPNGObject reducedAgain;
  FUZZ_CHECK(LoadAs(settings, plainAgain, plain.Bytes()), "the unreduced animation does not load again");
  FUZZ_CHECK(LoadAs(settings, reducedAgain, output.Bytes()), "the reduced animation does not load again");
  try {
    CheckSameComposition(plainAgain, reducedAgain);
  } catch (const Exception& error) {
    ReportRaised(error);
    ReportFinding("a frame of the reduced animation shows other pixels");
  }
  return 0;
}
