// Lossless reductions: rewriting a decoded image in a smaller colour type or bit depth, every pixel kept.
#pragma once

#include <cstdint>

class TPNGObject;

// One reduction each; a set of them is a byte with these bits.
enum TReduction : std::uint8_t {
  rdSixteenToEight = 1,  // every 16-bit sample is v x 257: written as 8-bit v
  rdColorToGray = 2,     // red, green and blue equal in every pixel: grey, or grey+alpha
  rdToPalette = 4,       // at most 256 distinct RGBA values: a palette, its alphas in tRNS
  rdPaletteDepth = 8,    // a palette of at most 16 entries: 1, 2 or 4 bits per index
  rdAlphaDropped = 16,   // every alpha at its maximum (or one fully transparent colour, kept as a tRNS key)
  rdPaletteOrder = 32,   // a palette image's entries in the order asked for, its indices remapped
};
// Every reduction that makes a smaller form; rdPaletteOrder changes only the order, and is asked for apart.
inline constexpr std::uint8_t kAllReductions =
    rdSixteenToEight | rdColorToGray | rdToPalette | rdPaletteDepth | rdAlphaDropped;

// The order of the entries of a palette that a reduction makes. In every order the entries that are
// not opaque come first, so that tRNS stops at the last of them. The order changes no pixel, only
// the indices; what deflate makes of them differs once rows are filtered.
enum class TPaletteOrder : std::uint8_t {
  FirstSeen,   // in order of first appearance in the rows
  Luminance,   // by alpha, then by luminance (0.299 red + 0.587 green + 0.114 blue), darkest first
  Frequency,   // the colour of the most pixels first
  Neighbours,  // each next the colour most often beside (left, right, above, below) the last few placed
};

struct TReductionResult {
  std::uint8_t Applied = 0;  // the reductions made, a set of TReduction; 0 when the image is as it was
  std::uint8_t ColorTypeBefore = 0, BitDepthBefore = 0;
  std::uint8_t ColorTypeAfter = 0, BitDepthAfter = 0;

  bool Changed() const { return Applied != 0; }
};

// Rewrites the image, in place, in the smallest form that the allowed reductions reach and that
// needs fewer raw bytes (rows, palette and tRNS) than it has now; otherwise changes nothing. Call it on
// the decoded image after every pixel change, before WritePng; to keep the original, reduce a
// CopyPng of it.
//
// Values are those the image would be written with unreduced: a file written after the reduction
// decodes (for instance by libpng to 16-bit RGBA) to the same value at every pixel as one written
// before it. So a 16-bit image read without ExactSamples, written with a low byte of 0, reduces to
// 8 bits only where every sample is 0; with ExactSamples every low byte is compared.
// Refused, leaving the image untouched: gamma tables that are not the identity (a gAMA chunk read
// without ExactSamples), a palette index beyond the palette, a tRNS chunk that does not fit the
// image; grey from colour is not made under an iCCP chunk (its profile is a colour one); an
// animation whose chunks were not read as frames (ReadFrames off) keeps its form.
// An animation read with its frames takes one form for all of them: the census counts every pixel
// of every frame (and of a default image the animation leaves out), raw bytes are those of all of
// them, and every frame's planes are rewritten (a palette remap applied to every frame's indices),
// so that IHDR, PLTE and tRNS hold for every frame; where no smaller form holds them all, none changes.
// An animation takes no tRNS key colour: Pillow composes a keyed animation's frames wrongly.
// The form is chosen by raw bytes; what deflate makes of it can differ (a palette of many entries
// costs its PLTE chunk), so a caller keeping the smallest file encodes both and compares.
// Chunks that depend on the colour type follow it: PLTE and tRNS are rebuilt or dropped; bKGD is
// rewritten, or dropped where the new form cannot hold its colour; sBIT is rewritten for the new
// channels, capped at the new depth; hIST is dropped with the palette it counts.
//
// A palette made takes the order given. With rdPaletteOrder allowed (and rdPaletteDepth), a palette
// image is also rewritten with its entries in that order where it needs no more raw bytes than now
// (Applied is then rdPaletteOrder alone when nothing else changed); without it a palette image keeps
// its indices unless a smaller palette form is made.
[[nodiscard]] TReductionResult ReduceImage(TPNGObject& image, std::uint8_t allowed = kAllReductions,
                                           TPaletteOrder order = TPaletteOrder::FirstSeen);
