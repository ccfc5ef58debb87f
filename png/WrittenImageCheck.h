// Verification of written bytes: read back, they must give the image that was written.
#pragma once

#include <vector>

class TPNGObject;

// Reads bytes, just written from image by WritePng, into a fresh image with image's reading
// settings and the structure rules on, and compares: the header as written, every chunk in order
// (the run of IDAT chunks counted as one) with the payload the image wrote, and every pixel as the
// codec carries it (colour samples through InverseGammaLUT then GammaLUT, grey cells and alpha as
// they are), the low bytes of exact 16-bit samples and the colour table entries the pixels use.
// The first difference raises EPngVerifyFailed naming it; errors of the read pass through.
void VerifyWrittenImage(const TPNGObject& image, const std::vector<unsigned char>& bytes);
