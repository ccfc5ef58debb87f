// Metadata chunks: the ancillary chunks that change neither the pixels nor how their colours are
// shown, and dropping them from an image.
#pragma once

#include <cstdint>
#include <string_view>

class TPNGObject;

// Whether a chunk of the type only describes the image: text (tEXt, zTXt, iTXt), time (tIME), Exif
// (eXIf), physical size and placement (pHYs, oFFs, pCAL, sCAL, sTER), background colour (bKGD), the
// histogram and suggested palettes (hIST, sPLT), significant bits (sBIT), signatures (dSIG), and
// every private ancillary chunk (its second letter lowercase) but an animation's acTL, fcTL and
// fdAT. Critical chunks, tRNS, the colour space chunks (gAMA, cHRM, sRGB, iCCP, cICP, mDCv, cLLi),
// the animation's and other public ancillary chunks are not metadata: they may change what is shown.
bool IsMetadataChunkType(std::string_view type);

// Removes every metadata chunk from the image's chunk list and frees it; returns how many went.
std::int32_t StripMetadataChunks(TPNGObject& image);
