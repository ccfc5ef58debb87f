// The deflaters of whole filtered image data, one file each; DeflateImageData picks among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "png/Encoding.h"

// Each returns one zlib stream (RFC 1950) of data. A setting the deflater refuses raises as zlib's
// refusal does (EPNGZLIBError); running out of memory raises the platform's error. zlib writes into
// no more than outputLimit bytes and stops there: a stream that needs more comes back as none.
// libdeflate has no such limit: 1.14 parses the whole data before it finds the buffer short (on
// 4 MiB, 4 % of its time saved), and it fails a buffer a few bytes longer than its stream.
std::optional<std::vector<std::uint8_t>> DeflateByZlib(const std::vector<std::uint8_t>& data,
                                                       const TZlibSettings& settings,
                                                       std::size_t outputLimit = SIZE_MAX);
std::vector<std::uint8_t> DeflateByLibdeflate(const std::vector<std::uint8_t>& data, std::uint8_t level);
// splitCandidates 0: Zopfli's own block splitting; otherwise blocks cut at the best of that many
// evenly spaced points of a quick parse, deflated on up to `threads` threads with the same bytes.
// stopsEarly, with cut blocks: each block's parse iterated by this code over the matches of its own
// finder (MatchFinder.h), found once, its cuts placed by a quick parse of them; it stops after five
// iterations in a row that gain nothing (TDeflateSettings).
std::vector<std::uint8_t> DeflateByZopfli(const std::vector<std::uint8_t>& data, std::uint8_t iterations,
                                          std::uint8_t splitCandidates, unsigned threads = 1, bool stopsEarly = false);

// The lengths of a prefix code for counts[0..n) (n at most 288) that takes the fewest bits, none
// longer than maxBits: Huffman's code, or Zopfli's length-limited one where Huffman's passes
// maxBits. One used symbol gets length 1; an unused symbol 0. Zopfli's cut blocks are priced by it.
void PrefixCodeLengths(const std::size_t* counts, int n, int maxBits, unsigned* lengths);
