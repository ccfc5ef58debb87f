// Runs a program with arguments and a given standard input, capturing its output and exit status.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
  int exitStatus = -1;  // -1 when the program did not exit normally
  std::string standardOutput;
  std::string standardError;
};

// Standard input receives stdinText and is then closed.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& stdinText = "", const std::string& workingFolder = "");
