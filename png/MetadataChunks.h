// Metadata chunks: the ancillary chunks that change neither the pixels nor how their colours are
// shown, and dropping them (or other chunks that may go) from an image.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

class TPNGObject;

// Whether a chunk of the type only describes the image: text (tEXt, zTXt, iTXt), time (tIME), Exif
// (eXIf), physical size and placement (pHYs, oFFs, pCAL, sCAL, sTER), background colour (bKGD), the
// histogram and suggested palettes (hIST, sPLT), significant bits (sBIT), signatures (dSIG), and
// every private ancillary chunk (its second letter lowercase) but an animation's acTL, fcTL and
// fdAT. Critical chunks, tRNS, the colour space chunks (gAMA, cHRM, sRGB, iCCP, cICP, mDCv, cLLi),
// the animation's and other public ancillary chunks are not metadata: they may change what is shown.
bool IsMetadataChunkType(std::string_view type);

// Whether a chunk of the type may go without changing a pixel or breaking the image: every ancillary
// chunk but tRNS (transparency is part of the pixels) and an animation's acTL, fcTL and fdAT. The
// colour space chunks may go: a viewer then shows the colours as plain sRGB.
bool IsDroppableChunkType(std::string_view type);

// Removes every chunk whose type text isDropped says from the image's chunk list and frees it;
// returns how many went.
std::int32_t StripChunks(TPNGObject& image, const std::function<bool(std::string_view type)>& isDropped);
// The same for every metadata chunk.
std::int32_t StripMetadataChunks(TPNGObject& image);
