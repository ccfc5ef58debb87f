// The threads of this process, for tests that check no worker is left behind.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

// The threads of this process, as the kernel counts them.
inline int ThreadsOfProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  ADD_FAILURE() << "no thread count in /proc/self/status";
  return -1;
}
