// The command-line driver: argument fields, the run from loading to saving.
#include "tool/Driver.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/Runtime.h"
#include "png/PngImage.h"
#include "tool/ImageJob.h"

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

constexpr int kOptionsSlot = 5;

const TOptionRow kToolOptions[] = {
    {"exact", nullptr,
     [](TJobSettings& settings, std::string_view) {
       settings.exactSamples = true;
       return true;
     }},
    // Decimal digits only; 0 is one per core, and the library caps what the machine cannot use.
    {"threads", "N",
     [](TJobSettings& settings, std::string_view value) {
       std::uint32_t threads = 0;
       const char* end = value.data() + value.size();
       const auto [stop, error] = std::from_chars(value.data(), end, threads);
       if (value.empty() || error != std::errc{} || stop != end) return false;
       settings.deflateThreads = threads;
       return true;
     }},
    // Only "adaptive": the numbered filters have their field. With optimize=N, in either order, the
    // trials keep to the adaptive choice.
    {"filter", "adaptive",
     [](TJobSettings& settings, std::string_view value) {
       if (value != "adaptive") return false;
       settings.adaptiveFilter = true;
       return true;
     },
     false},
    // A losslessly reduced copy is encoded too and the smaller written.
    {"reduce", nullptr,
     [](TJobSettings& settings, std::string_view) {
       settings.reduce = true;
       return true;
     },
     false},
    // An animation's frames are derived again from what it shows; reading them comes with it.
    {"reframe", nullptr,
     [](TJobSettings& settings, std::string_view) {
       settings.reframe = true;
       settings.readFrames = true;
       return true;
     },
     false},
    // The chunks that only describe the image are dropped.
    {"strip", nullptr,
     [](TJobSettings& settings, std::string_view) {
       settings.stripMetadata = true;
       return true;
     },
     false},
    // An animation's frames are blackened and encoded too.
    {"frames", nullptr,
     [](TJobSettings& settings, std::string_view) {
       settings.readFrames = true;
       return true;
     },
     false},
    // 0 to 4; the filter and level fields are then the choice of level 0 only.
    {"optimize", "N",
     [](TJobSettings& settings, std::string_view value) {
       if (value.size() != 1 || value[0] < '0' || value[0] > '0' + kMaxOptimizationLevel) return false;
       settings.optimizeLevel = value[0] - '0';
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

std::vector<std::string> ApplyOptions(std::string_view field, std::span<const TOptionRow> table,
                                      TJobSettings& settings) {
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
    if (row == nullptr || !row->apply(settings, value)) {
      complaints.push_back("pngblack: option \"" + std::string(word) + "\" not understood, ignored; known options: " +
                           KnownOptionsText(table));
    }
  }
  return complaints;
}

std::vector<std::string> ApplyOptions(std::string_view field, std::span<const TOptionRow> table, TPNGObject& image) {
  TJobSettings settings;
  settings.exactSamples = image.ExactSamples;
  settings.deflateThreads = image.DeflateThreads;
  std::vector<std::string> complaints = ApplyOptions(field, table, settings);
  settings.ApplyTo(image);
  return complaints;
}

void RunDriver() {
  WriteLn(kBanner);
  WriteLn("");

  const TArgumentFields fields = SplitArgument(ChooseArgument());
  TJobSettings settings;
  settings.verify = true;
  settings.maxTextBytes = kToolMaxTextBytes;
  settings.levelTrials = TLevelTrials::First;
  settings.levelNumber = StrToInt(fields[3]);
  settings.filterNumber = StrToInt(fields[2]);
  const std::string& inputPath = fields[1];
  const std::string& outputPath = fields[4];
  if (inputPath.empty() || !FileExists(inputPath) || outputPath.empty()) return;

  for (const std::string& complaint : ApplyOptions(fields[kOptionsSlot], ToolOptions(), settings)) {
    std::fprintf(stderr, "%s\n", complaint.c_str());
  }
  if (RunImageJob(settings, TJobFiles{.inputPath = inputPath, .outputPath = outputPath}).status == TJobStatus::NoAlpha) {
    WriteLn("Not found alpha");
    static_cast<void>(ReadLn());  // the line only ends the wait
  }
}
