// What exact mode promises of a file written from another, checked through libpng and the chunk lists.
#pragma once

#include <cstdint>
#include <vector>

enum class TransparentPixels { Kept, Blackened };

// Decodes both files with libpng at full precision and expects: the same size, colour type, bit
// depth and interlace; every sample as in the input, except that with Blackened every pixel whose
// alpha sample is 0 has colour samples 0; every chunk but IDAT in the same order with the same
// payload (zTXt: the same keyword and text, the stream compressed anew).
void ExpectExactPromise(const std::vector<std::uint8_t>& input, const std::vector<std::uint8_t>& output,
                        TransparentPixels transparent);
