// Byte streams over C library files and over memory.
#include "platform/Streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/Exceptions.h"

static_assert(sizeof(off_t) >= 8, "file positions must be 64-bit");

namespace {

// Fewer system calls than the C library's default for the large sequential writes of an image.
constexpr std::size_t kFileBufferBytes = 64 * 1024;

int Whence(TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning:
      return SEEK_SET;
    case TSeekOrigin::soCurrent:
      return SEEK_CUR;
    case TSeekOrigin::soEnd:
      return SEEK_END;
  }
  return SEEK_SET;
}

std::string OpenFailure(TFileMode mode, const std::string& path, int error) {
  return FormatMessage(mode == TFileMode::fmOpenRead ? kSFOpenError : kSFCreateError, path, std::strerror(error));
}

}  // namespace

std::int64_t TStream::Size() {
  const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
  if (position < 0) return -1;
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  static_cast<void>(Seek(position, TSeekOrigin::soBeginning));
  return size;
}

TFileStream::TFileStream(const std::string& path, TFileMode mode) {
  file_ = std::fopen(path.c_str(), mode == TFileMode::fmOpenRead ? "rb" : "wb");
  if (file_ == nullptr) {
    const int error = errno;
    if (mode == TFileMode::fmOpenRead) throw EFOpenError(OpenFailure(mode, path, error));
    throw EFCreateError(OpenFailure(mode, path, error));
  }
  // The C library opens a directory for reading; refuse it here rather than fail on the first read.
  struct stat info {};
  if (mode == TFileMode::fmOpenRead && fstat(fileno(file_), &info) == 0 && S_ISDIR(info.st_mode)) {
    static_cast<void>(std::fclose(file_));  // nothing was written
    file_ = nullptr;
    throw EFOpenError(OpenFailure(mode, path, EISDIR));
  }
  UseLargeBuffer();
}

TFileStream::~TFileStream() {
  if (file_ != nullptr) static_cast<void>(std::fclose(file_));  // can't report here
}

void TFileStream::UseLargeBuffer() {
  buffer_.resize(kFileBufferBytes);
  // Without the larger buffer the stream still works, only with more system calls.
  static_cast<void>(std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size()));
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  return static_cast<std::int64_t>(std::fread(buffer, 1, static_cast<std::size_t>(count), file_));
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  if (std::fwrite(buffer, 1, static_cast<std::size_t>(count), file_) != static_cast<std::size_t>(count)) {
    throw EWriteError(kSWriteError);
  }
  return count;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (fseeko(file_, static_cast<off_t>(offset), Whence(origin)) != 0) return -1;
  return static_cast<std::int64_t>(ftello(file_));
}

std::int64_t TFileStream::Size() {
  const off_t position = ftello(file_);
  if (position < 0 || fseeko(file_, 0, SEEK_END) != 0) return -1;
  const off_t size = ftello(file_);
  static_cast<void>(fseeko(file_, position, SEEK_SET));  // back where we were: it was valid a moment ago
  return static_cast<std::int64_t>(size);
}

void TFileStream::Flush() {
  if (std::fflush(file_) != 0) throw EWriteError(kSWriteError);
  // Devices and pipes cannot be synced; for them the flush is all there is.
  if (fsync(fileno(file_)) != 0 && errno != EINVAL && errno != EROFS) throw EWriteError(kSWriteError);
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || position_ >= bytes_.size()) return 0;
  const std::size_t available = bytes_.size() - position_;
  const std::size_t delivered = static_cast<std::uint64_t>(count) < available ? static_cast<std::size_t>(count) : available;
  std::memcpy(buffer, bytes_.data() + position_, delivered);
  position_ += delivered;
  return static_cast<std::int64_t>(delivered);
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Both terms are below 2^63 (Seek keeps the position non-negative), so the sum cannot wrap.
  const std::size_t end = position_ + static_cast<std::size_t>(count);
  if (end > bytes_.size()) {
    // Growth zero-fills a gap left by a seek past the end.
    try {
      bytes_.resize(end);
    } catch (const std::bad_alloc&) {
      RaiseOutOfMemory();
    } catch (const std::length_error&) {
      RaiseOutOfMemory();
    }
  }
  std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = static_cast<std::int64_t>(position_);
  if (origin == TSeekOrigin::soEnd) base = static_cast<std::int64_t>(bytes_.size());
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  position_ = static_cast<std::size_t>(target);
  return target;
}
