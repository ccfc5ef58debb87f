// The command-line driver: argument fields, the run from loading to saving.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TPNGObject;

// Fields 1 to 10 of the argument; [0] is unused so that slot numbers read as written. Field 5
// holds option words; fields 6 to 10 are not read.
using TArgumentFields = std::array<std::string, 11>;

// Splits "input|filter|level|output|" at each "|"; text after the last "|" is dropped, and
// slots no field reaches keep their starting values (slots 2 and 3 "0").
TArgumentFields SplitArgument(const std::string& argument);

// One word of the options field (the fifth): its name, the name of its value when it takes one
// ("word=value"; null when it takes none), and what it does to the image before it is read.
// apply returns false when the value is not one the option accepts.
struct TOptionRow {
  std::string_view word;
  const char* valueName;
  bool (*apply)(TPNGObject& image, std::string_view value);
  // Named in the complaint about an unknown word. Later words are left out so that the complaint
  // stays the one scripts have seen.
  bool isNamedInComplaints = true;
};

// The options the tool knows.
std::span<const TOptionRow> ToolOptions();

// Applies the words of an options field, separated by blanks or commas, to the image. Each word
// that is not an option of the table (or carries a value it does not accept) is left out, with one
// line for it in the result naming it and the known options; the others still apply.
std::vector<std::string> ApplyOptions(std::string_view field, std::span<const TOptionRow> table, TPNGObject& image);

// The whole run; errors escape to the caller's top-level report.
void RunDriver();
