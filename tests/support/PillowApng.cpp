// Animated PNG frames composed by Pillow, and animations written by Pillow (tests/support/apng_frames.py).
#include "tests/support/PillowApng.h"

#include <unistd.h>

#include <sstream>

#include "tests/support/RunProcess.h"

namespace {

// Debian's python3, the one python3-pil installs into (a python3 found first on PATH may lack it).
const char kPython[] = "/usr/bin/python3";
const char kScript[] = PNGBLACK_APNG_FRAMES_SCRIPT;

// Each byte becomes two lowercase digits, high half first, so 10 gives "0a" and a frame of n bytes
// is one word of 2n characters.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

// The strict inverse of Hex: an odd length or a character outside 0-9a-f gives false. After false,
// bytes may hold the pairs read before the bad one, so use it only after true. Empty text gives
// true and no bytes.
bool FromHex(const std::string& text, std::vector<std::uint8_t>& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const std::string pair = text.substr(i, 2);
    // This must come before stoi, which would take "+5" as 5 and throw on a pair without digits.
    if (pair.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(pair, nullptr, 16)));
  }
  return true;
}

}  // namespace

std::string PillowUnavailable() {
  if (access(kPython, X_OK) != 0) return std::string("no ") + kPython;
  const ProcessResult result = RunProcess(kPython, {kScript, "check"});
  if (result.exitStatus == 3) return std::string(kPython) + " has no PIL (Debian package python3-pil)";
  if (result.exitStatus != 0) return "apng_frames.py check failed: " + result.standardError;
  return "";
}

TPillowFrames ComposeWithPillow(const std::string& path) {
  TPillowFrames out;
  const ProcessResult result = RunProcess(kPython, {kScript, "compose", path});
  if (result.exitStatus != 0) {
    out.error = "Pillow: " + result.standardError;
    return out;
  }
  std::istringstream lines(result.standardOutput);
  std::string frames, leftOut, width, height;
  std::size_t frameCount = 0;
  int isLeftOut = 0;
  // The header is four pairs of a word and a number, split at white space. Only the first word is
  // compared; the others are read to step over them.
  if (!(lines >> frames >> frameCount >> leftOut >> isLeftOut >> width >> out.width >> height >> out.height) ||
      frames != "frames") {
    out.error = "unexpected header from apng_frames.py: " + result.standardOutput.substr(0, 80);
    return out;
  }
  out.defaultLeftOut = isLeftOut != 0;
  // Widening the first factor makes the whole product std::size_t, not 32-bit. A 2 x 2 canvas
  // needs 16 bytes, hence 32 hex digits.
  const std::size_t frameBytes = std::size_t{out.width} * out.height * 4;
  for (std::size_t i = 0; i < frameCount; ++i) {
    std::string hex;
    std::vector<std::uint8_t> rgba;
    // A bad frame returns with ok still false, though the frames before it stay in out.frames;
    // callers check ok first.
    if (!(lines >> hex) || !FromHex(hex, rgba) || rgba.size() != frameBytes) {
      out.error = "frame " + std::to_string(i) + " unreadable from apng_frames.py";
      return out;
    }
    out.frames.push_back(std::move(rgba));
  }
  out.ok = true;
  return out;
}

bool WriteWithPillow(const std::string& path, std::uint32_t width, std::uint32_t height, const std::string& mode,
                     const std::vector<TPillowFrame>& frames, std::string& error) {
  std::string input = std::to_string(width) + " " + std::to_string(height) + " " + mode + " 0\n";
  for (const TPillowFrame& frame : frames) {
    input += std::to_string(frame.durationMs) + " " + std::to_string(frame.disposal) + " " +
             std::to_string(frame.blend) + " " + Hex(frame.rgba) + "\n";
  }
  const ProcessResult result = RunProcess(kPython, {kScript, "write", path}, input);
  // Set on success too, so only the return value tells whether the write worked.
  error = result.standardError;
  return result.exitStatus == 0;
}
