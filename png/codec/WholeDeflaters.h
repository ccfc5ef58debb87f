// The deflaters of whole filtered image data, one file each; DeflateImageData picks among them.
#pragma once

#include <cstdint>
#include <vector>

#include "png/Encoding.h"

// Each returns one zlib stream (RFC 1950) of data. A setting the deflater refuses raises as zlib's
// refusal does (EPNGZLIBError); running out of memory raises the platform's error.
std::vector<std::uint8_t> DeflateByZlib(const std::vector<std::uint8_t>& data, const TZlibSettings& settings);
std::vector<std::uint8_t> DeflateByLibdeflate(const std::vector<std::uint8_t>& data, std::uint8_t level);
// splitCandidates 0: Zopfli's own block splitting; otherwise blocks cut at the best of that many
// evenly spaced points of a quick parse.
std::vector<std::uint8_t> DeflateByZopfli(const std::vector<std::uint8_t>& data, std::uint8_t iterations,
                                          std::uint8_t splitCandidates);
