// A whole file read into memory through one descriptor, with what the file is.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

struct TWholeFile {
  std::vector<unsigned char> bytes;
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
};

// The bytes from a descriptor's position to its end; a read error raises EFOpenError naming path.
std::vector<unsigned char> ReadToEnd(int fd, const std::string& path);

// Follows links as any open does. Raises EFOpenError, "Cannot open file "<path>". <reason>", when the
// file cannot be opened or read, or is a folder.
TWholeFile ReadWholeFile(const std::string& path);
