// Byte streams: the abstract TStream, a buffered file stream and a memory stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  // Delivers up to count bytes; fewer only at the end of the stream.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes all count bytes or raises EWriteError.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Returns the new position, or -1 when it cannot be reached (before the start, a pipe).
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { static_cast<void>(Seek(position, TSeekOrigin::soBeginning)); }
  virtual std::int64_t Size();
};

enum class TFileMode { fmOpenRead, fmCreate };

// A file read or written through the C library's buffered I/O.
// Reading shares the file with other readers; fmCreate creates or empties it.
class TFileStream : public TStream {
 public:
  // Raises EFOpenError or EFCreateError with the path and the system's reason.
  TFileStream(const std::string& path, TFileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  // Pushes buffered bytes to the file and to the disk; raises EWriteError on failure.
  void Flush();

 private:
  void UseLargeBuffer();

  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;  // the C library's buffer; outlives file_
};

// A growable stream in memory; tests and the fuzz harness read and write through it.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }

  const std::vector<unsigned char>& Bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
  std::size_t position_ = 0;
};
