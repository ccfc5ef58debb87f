// The command-line driver: argument fields, the run from loading to saving.
#include "tool/Driver.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/Runtime.h"
#include "png/PngImage.h"
#include "tool/TransparentPixels.h"

namespace {

constexpr const char* kBanner =
    "pngblack " PNGBLACK_VERSION " - blackens fully transparent pixels of a PNG image. "
    "Usage: pngblack \"input.png|filter 1-5|level 0-9|output.png|\"";

constexpr int kFieldSlots = 10;

const TRowFilters kAllRowFilters{rfNone, rfSub, rfUp, rfAverage, rfPaeth};

// The last argument before the first empty or missing one.
std::string ChooseArgument() {
  std::string argument;
  for (int i = 1; !ParamStr(i).empty(); ++i) argument = ParamStr(i);
  return argument;
}

constexpr int kOptionsSlot = 5;

const TOptionRow kToolOptions[] = {
    {"exact", nullptr,
     [](TPNGObject& image, std::string_view) {
       image.ExactSamples = true;
       return true;
     }},
    // Decimal digits only; 0 is one per core, and the library caps what the machine cannot use.
    {"threads", "N",
     [](TPNGObject& image, std::string_view value) {
       std::uint32_t threads = 0;
       const char* end = value.data() + value.size();
       const auto [stop, error] = std::from_chars(value.data(), end, threads);
       if (value.empty() || error != std::errc{} || stop != end) return false;
       image.DeflateThreads = threads;
       return true;
     }},
    // Only "adaptive": the numbered filters have their field. Whichever of this and optimize=N
    // comes first, the trials keep to the adaptive choice.
    {"filter", "adaptive",
     [](TPNGObject& image, std::string_view value) {
       if (value != "adaptive") return false;
       image.AdaptiveFilter = true;
       image.RowFilters = kAllRowFilters;
       std::erase_if(image.EncodingTrials, [](const TEncoding& trial) { return !trial.IsAdaptive && !trial.TakesBestFilters; });
       return true;
     },
     false},
    // 0 to 4; the filter and level fields are then the choice of level 0 only.
    {"optimize", "N",
     [](TPNGObject& image, std::string_view value) {
       if (value.size() != 1 || value[0] < '0' || value[0] > '0' + kMaxOptimizationLevel) return false;
       std::optional<TFilterChoice> fixedFilter;
       if (image.AdaptiveFilter) fixedFilter = TFilterChoice{kAllRowFilters, true};
       image.EncodingTrials = OptimizationTrials(value[0] - '0', fixedFilter, std::nullopt);
       return true;
     },
     false},
};

bool IsOptionSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }

// "exact, threads=N": how the known options are written.
std::string KnownOptionsText(std::span<const TOptionRow> table) {
  std::string text;
  for (const TOptionRow& row : table) {
    if (!row.isNamedInComplaints) continue;
    if (!text.empty()) text += ", ";
    text += row.word;
    if (row.valueName != nullptr) text += std::string("=") + row.valueName;
  }
  return text;
}

// The row a word names, with its value; null when none matches (a word with a value for an option
// that takes none, or without one for an option that needs one, matches nothing).
const TOptionRow* FindOption(std::string_view word, std::span<const TOptionRow> table, std::string_view& value) {
  const std::size_t equals = word.find('=');
  const std::string_view name = word.substr(0, equals);
  value = equals == std::string_view::npos ? std::string_view{} : word.substr(equals + 1);
  for (const TOptionRow& row : table) {
    if (row.word != name) continue;
    const bool hasValue = equals != std::string_view::npos;
    return hasValue == (row.valueName != nullptr) ? &row : nullptr;
  }
  return nullptr;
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

std::span<const TOptionRow> ToolOptions() { return kToolOptions; }

std::vector<std::string> ApplyOptions(std::string_view field, std::span<const TOptionRow> table, TPNGObject& image) {
  std::vector<std::string> complaints;
  std::size_t start = 0;
  while (start < field.size()) {
    if (IsOptionSeparator(field[start])) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < field.size() && !IsOptionSeparator(field[end])) ++end;
    const std::string_view word = field.substr(start, end - start);
    start = end;
    std::string_view value;
    const TOptionRow* row = FindOption(word, table, value);
    if (row == nullptr || !row->apply(image, value)) {
      complaints.push_back("pngblack: option \"" + std::string(word) + "\" not understood, ignored; known options: " +
                           KnownOptionsText(table));
    }
  }
  return complaints;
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
  // Options change how the image is read, so they come first.
  for (const std::string& complaint : ApplyOptions(fields[kOptionsSlot], ToolOptions(), image)) {
    std::fprintf(stderr, "%s\n", complaint.c_str());
  }
  image.LoadFile(inputPath);
  if (BlackenTransparentPixels(image) == TPassOutcome::NoAlpha) return;
  if (level >= 0 && level <= 9) image.DeflateLevel = static_cast<std::uint8_t>(level);
  // Adaptive chooses among all five filters, whatever the filter field says.
  if (!image.AdaptiveFilter) {
    static_cast<void>(ApplyFilterChoice(filterNumber, image));  // other numbers keep the default {rfSub}
  }
  image.SaveFile(outputPath);
}
