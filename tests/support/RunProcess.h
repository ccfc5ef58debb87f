// Runs a program with arguments and a given standard input, capturing its output and exit status.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
  int exitStatus = -1;  // -1 when the program did not exit normally
  std::string standardOutput;
  std::string standardError;
  bool promptSeen = false;  // RunProcessAnswering: the prompt arrived while input was still open
};

// Standard input receives stdinText and is then closed.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& stdinText = "", const std::string& workingFolder = "");

// Standard input stays open until standard output shows prompt; then answer is written and input
// closed, as a person or a script waiting for the prompt would. A program that never shows it has
// its input closed after waitSeconds, so a missing prompt fails the caller instead of hanging it.
ProcessResult RunProcessAnswering(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::string& prompt, const std::string& answer, int waitSeconds = 10);
