// Choosing each row's filter again by the bits a deflated stream's own codes give its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "png/codec/DeflateBlockCodes.h"
#include "png/codec/ImageDataTrials.h"

// The rows' filtered image data with each row's filter (of all five) chosen again, in order: each
// candidate row, filter-type byte first and followed by the next row of its run as `filtered` has
// it, is priced by the fewest bits a parse of the two against the rows chosen before (matches within
// the last 32 KiB and the two themselves) takes under the codes of the block of `blocks` its first
// byte falls in; ties keep the row's filter in `filtered`, which these codes came from. None where no
// row's filter changes, or the blocks do not cover the data.
std::optional<std::vector<std::uint8_t>> RefilterByBlockCodes(const TPackedRows& rows,
                                                               const std::vector<std::uint8_t>& filtered,
                                                               const std::vector<TBlockCodes>& blocks,
                                                               std::uint32_t pixelStep);
