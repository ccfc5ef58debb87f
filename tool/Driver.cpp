// The command-line driver: argument fields, the run from loading to saving.
#include "tool/Driver.h"

#include <cstdint>

#include "platform/Runtime.h"
#include "png/PngImage.h"
#include "tool/TransparentPixels.h"

namespace {

constexpr const char* kBanner =
    "pngblack " PNGBLACK_VERSION " - blackens fully transparent pixels of a PNG image. "
    "Usage: pngblack \"input.png|filter 1-5|level 0-9|output.png|\"";

constexpr int kFieldSlots = 10;

// The last argument before the first empty or missing one.
std::string ChooseArgument() {
  std::string argument;
  for (int i = 1; !ParamStr(i).empty(); ++i) argument = ParamStr(i);
  return argument;
}

// Filter numbers 1 to 5 choose filter types None to Paeth.
bool ApplyFilterChoice(std::int32_t filterNumber, TPNGObject& image) {
  if (filterNumber < 1 || filterNumber > 5) return false;
  image.RowFilters = TRowFilters{static_cast<TRowFilter>(filterNumber - 1)};
  return true;
}

}  // namespace

TArgumentFields SplitArgument(const std::string& argument) {
  // Slots 2 and 3 start as "0".
  TArgumentFields fields{"", "", "0", "0"};
  std::size_t fieldStart = 0;
  int slot = 1;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    if (argument[i] != '|') continue;
    if (slot <= kFieldSlots) fields[slot] = argument.substr(fieldStart, i - fieldStart);  // beyond ten: ignored
    ++slot;
    fieldStart = i + 1;
  }
  return fields;
}

void RunDriver() {
  WriteLn(kBanner);
  WriteLn("");

  const TArgumentFields fields = SplitArgument(ChooseArgument());
  const std::int32_t level = StrToInt(fields[3]);
  const std::int32_t filterNumber = StrToInt(fields[2]);
  const std::string& inputPath = fields[1];
  const std::string& outputPath = fields[4];
  if (inputPath.empty() || !FileExists(inputPath) || outputPath.empty()) return;

  TPNGObject image;
  image.LoadFile(inputPath);
  if (BlackenTransparentPixels(image) == TPassOutcome::NoAlpha) return;
  if (level >= 0 && level <= 9) image.DeflateLevel = static_cast<std::uint8_t>(level);
  static_cast<void>(ApplyFilterChoice(filterNumber, image));  // other numbers keep the default {rfSub}
  image.SaveFile(outputPath);
}
