// Runtime error classes: construction with the raise address, message templates, the common raises.
#include "platform/Exceptions.h"

#include <utility>

// Kept out of line so that the return address is the code that raised.
__attribute__((noinline)) Exception::Exception(std::string message)
    : message_(std::move(message)), address_(__builtin_return_address(0)) {}

namespace {

std::string Substitute(const char* templ, const std::string* args, std::size_t argCount) {
  std::string result;
  std::size_t used = 0;
  for (const char* p = templ; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's' && used < argCount) {
      result += args[used++];
      ++p;
    } else {
      result += *p;
    }
  }
  return result;
}

}  // namespace

std::string FormatMessage(const char* templ, const std::string& first) {
  return Substitute(templ, &first, 1);
}

std::string FormatMessage(const char* templ, const std::string& first, const std::string& second) {
  const std::string args[] = {first, second};
  return Substitute(templ, args, 2);
}

void RaiseOutOfMemory() { throw EOutOfMemory(kSOutOfMemory); }

void RaiseInvalidCast() { throw EInvalidCast(kSInvalidCast); }
