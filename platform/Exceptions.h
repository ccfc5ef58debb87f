// Runtime error classes: a message, the class name the top-level report prints, and where it was raised.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message);
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }
  // The class name as the top-level report prints it, e.g. "EConvertError".
  virtual const char* ClassName() const { return "Exception"; }
  // Code address of the raise, for the report's first line.
  const void* Address() const { return address_; }

 private:
  std::string message_;
  const void* address_;
};

// Declares an error class derived directly from Exception.
#define DECLARE_EXCEPTION_CLASS(Name)                        \
  class Name : public Exception {                            \
   public:                                                   \
    using Exception::Exception;                              \
    const char* ClassName() const override { return #Name; } \
  }

DECLARE_EXCEPTION_CLASS(EConvertError);
DECLARE_EXCEPTION_CLASS(EFOpenError);
DECLARE_EXCEPTION_CLASS(EFCreateError);
DECLARE_EXCEPTION_CLASS(EInvalidCast);
DECLARE_EXCEPTION_CLASS(EOutOfMemory);
DECLARE_EXCEPTION_CLASS(EWriteError);

// Replaces each "%s" of a message template by the next argument, in order.
std::string FormatMessage(const char* templ, const std::string& first);
std::string FormatMessage(const char* templ, const std::string& first, const std::string& second);

// Message texts of the runtime's own errors.
inline constexpr const char* kSInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* kSFOpenError = "Cannot open file \"%s\". %s";
inline constexpr const char* kSFCreateError = "Cannot create file \"%s\". %s";
inline constexpr const char* kSInvalidCast = "Invalid class typecast";
inline constexpr const char* kSOutOfMemory = "Out of memory";
inline constexpr const char* kSWriteError = "Stream write error";
inline constexpr const char* kSAssignError = "Cannot assign a %s to a %s";

[[noreturn]] void RaiseOutOfMemory();
[[noreturn]] void RaiseInvalidCast();
