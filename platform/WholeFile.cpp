// A whole file read into memory through one descriptor.
#include "platform/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Exceptions.h"

namespace {

[[noreturn]] void RaiseOpenError(const std::string& path, int error) {
  throw EFOpenError(FormatMessage(kSFOpenError, path, std::strerror(error)));
}

// Closes the descriptor when the read ends, also by an error.
class TDescriptor {
 public:
  explicit TDescriptor(int fd) : fd_(fd) {}
  ~TDescriptor() { static_cast<void>(close(fd_)); }  // only read from: nothing to report
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::vector<unsigned char> ReadToEnd(int fd, const std::string& path) {
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) RaiseOpenError(path, errno);
    if (count == 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
}

TWholeFile ReadWholeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaiseOpenError(path, errno);
  const TDescriptor descriptor(fd);
  struct stat info {};
  if (fstat(fd, &info) != 0) RaiseOpenError(path, errno);
  if (S_ISDIR(info.st_mode)) RaiseOpenError(path, EISDIR);
  TWholeFile file;
  file.device = info.st_dev;
  file.inode = info.st_ino;
  file.modified = info.st_mtim;
  // Read as far as it goes: a file that grows or shrinks meanwhile is taken as it ends.
  file.bytes = ReadToEnd(fd, path);
  return file;
}
