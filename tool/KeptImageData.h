// The image data kept as it was read: a new datastream whose IDAT chunks are those of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The datastream written with its run of IDAT chunks replaced, byte for byte, by the input's run.
// Worth it when only chunks around the image data changed (a palette entry blackened, metadata
// stripped) and the input's image data is smaller than any new encoding. Nothing when either
// datastream is not a signature and whole chunks with one run of IDAT chunks, and when the result
// would take smallerThan bytes or more (then the input's image data is not even inflated).
std::optional<std::vector<unsigned char>> WithImageDataOf(const std::vector<unsigned char>& input,
                                                          const std::vector<unsigned char>& written,
                                                          std::size_t smallerThan = SIZE_MAX);
