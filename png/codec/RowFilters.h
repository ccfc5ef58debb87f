// PNG filter method 0: undoing a row's filter, choosing one for a row, and the encoder's way of choosing.
#pragma once

#include <cstdint>

#include "png/RowFilterSet.h"

class TPNGObject;

// The Paeth predictor of the PNG standard.
std::uint8_t PaethPredict(std::uint8_t left, std::uint8_t above, std::uint8_t upperLeft);

// Undoes the filter named by cur[0] in place over cur[1..rowLength], against prev (same layout,
// already reconstructed). Filter types above 4 leave the row as it is. cur and prev must not alias.
void ReconstructRow(std::uint8_t* cur, const std::uint8_t* prev, std::uint32_t rowLength, std::uint32_t pixelStep);

// Fills the candidates of the filters in filters from raw (rowLength bytes) against the previous
// raw row held in candidates[0], then copies raw into candidates[0] and returns the chosen type.
// candidates[t] must exist for every t in filters; raw must not alias any candidate.
std::uint8_t ChooseRowFilter(const std::uint8_t* raw, std::uint8_t* const candidates[5], std::uint32_t rowLength,
                             std::uint32_t pixelStep, TRowFilters filters);

// The way the encoder chooses each row's filter, with ChooseRowFilter's contract. Another way
// (adaptive, trials) takes the same shape and is picked in PickRowFilterChooser, the encoder's
// one call.
using RowFilterChooser = std::uint8_t (*)(const std::uint8_t* raw, std::uint8_t* const candidates[5],
                                          std::uint32_t rowLength, std::uint32_t pixelStep, TRowFilters filters);
RowFilterChooser PickRowFilterChooser(const TPNGObject& owner);
