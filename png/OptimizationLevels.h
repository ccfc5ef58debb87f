// The trial encodings of the optimisation levels 0 to 4.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "png/PngObject.h"

inline constexpr int kMaxOptimizationLevel = 4;

// The encodings level tries (for TPNGObject::EncodingTrials); level 0 tries none, so the image's own
// settings encode once. Levels outside 0 to 4 count as the nearest.
//   1: the five filters and adaptive, each by libdeflate 1; libdeflate 9 on the smallest's filters
//   2: the None, Sub and Paeth filters and adaptive by the least sum, by entropy and by brute force,
//      each by libdeflate 1; libdeflate 6 on the smallest's and the runner-up's filters, then
//      libdeflate 12 on the smallest's
//   3: the five filters and adaptive by the least sum, by entropy, by bigrams and by brute force,
//      each by libdeflate 6; libdeflate 12 on the smallest's filters, then, where the filtered image
//      data is at most 16 KiB, Zopfli (3 iterations) on them
//   4: level 3's filter choices, libdeflate 12 on the smallest's and the runner-up's filters, each
//      row's filter of the best chosen again by the codes of its stream (RefineRounds), then Zopfli
//      on the best filters: every match found once, parsed by iterations that stop after five that
//      gain nothing (at most 20, ZopfliStopsEarly) and two more priced by the Huffman codes, blocks
//      of up to 8 KiB parsed again from the fixed code's prices; where the filtered image data is
//      at most 70,000 bytes, the rows chosen again by Zopfli's stream and deflated by Zopfli again
// Their Zopfli cuts its blocks at the best of evenly spaced points of a quick parse: 32 at level 3,
// 128 at level 4.
// A fixed filter choice is the only one tried. A fixed zlib level makes every trial a zlib one at
// that level: each filter choice, then (level 2 on) other strategies and memory levels on the best.
//
// TLevelTrials::First names the trials the levels had when they were first measured, whose bytes
// callers may have pinned (the one-argument form's optimize=N keeps them): at level 2 level 3's
// screening, then libdeflate 12 on the smallest's filters; at 3 libdeflate 12 on the runner-up's
// filters instead of Zopfli; at 4 libdeflate 12 on the best three, then Zopfli (10 iterations) with
// its own block splitting.
enum class TLevelTrials { Current, First };
std::vector<TEncoding> OptimizationTrials(int level, std::optional<TFilterChoice> fixedFilter,
                                          std::optional<std::uint8_t> fixedZlibLevel,
                                          TLevelTrials edition = TLevelTrials::Current);
