// The PNG error classes: siblings derived directly from Exception, raised only through RaisePngError.
#pragma once

#include <string>

#include "platform/Exceptions.h"

DECLARE_EXCEPTION_CLASS(EPNGInvalidFileHeader);
DECLARE_EXCEPTION_CLASS(EPngUnexpectedEnd);
DECLARE_EXCEPTION_CLASS(EPNGIHDRNotFirst);
DECLARE_EXCEPTION_CLASS(EPNGUnknownCriticalChunk);
DECLARE_EXCEPTION_CLASS(EPNGNoImageData);
DECLARE_EXCEPTION_CLASS(EPNGHeaderNotPresent);
DECLARE_EXCEPTION_CLASS(EPngInvalidCRC);
DECLARE_EXCEPTION_CLASS(EPngInvalidIHDR);
DECLARE_EXCEPTION_CLASS(EPNGSizeExceeds);
DECLARE_EXCEPTION_CLASS(EPNGUnknownCompression);
DECLARE_EXCEPTION_CLASS(EPNGUnknownInterlace);
DECLARE_EXCEPTION_CLASS(EPNGInvalidPalette);
DECLARE_EXCEPTION_CLASS(EPNGMissingMultipleIDAT);
DECLARE_EXCEPTION_CLASS(EPNGZLIBError);
DECLARE_EXCEPTION_CLASS(EPngError);
DECLARE_EXCEPTION_CLASS(EPNGOutMemory);
// The header asks for more image storage than the reader's MaxImageBytes allows.
DECLARE_EXCEPTION_CLASS(EPngImageTooLarge);
// A strict read met a fault of the PNG standard's structure that writing would carry over.
DECLARE_EXCEPTION_CLASS(EPngInvalidStructure);
// Frames were asked for, and the animation's chunks break the PNG standard's rules.
DECLARE_EXCEPTION_CLASS(EPngInvalidAnimation);
// Written bytes, read back, do not give the image that was written.
DECLARE_EXCEPTION_CLASS(EPngVerifyFailed);

// Raises a new error of the given class carrying the message (a text of PngLang).
template <class ErrorClass>
[[noreturn]] void RaisePngError(const std::string& message) {
  throw ErrorClass(message);
}
