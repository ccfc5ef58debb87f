// The command-line driver: argument fields, the run from loading to saving.
#pragma once

#include <array>
#include <string>

// Fields 1 to 10 of the argument; [0] is unused so that slot numbers read as written.
using TArgumentFields = std::array<std::string, 11>;

// Splits "input|filter|level|output|" at each "|"; text after the last "|" is dropped, and
// slots no field reaches keep their starting values (slots 2 and 3 "0").
TArgumentFields SplitArgument(const std::string& argument);

// The whole run; errors escape to the caller's top-level report.
void RunDriver();
