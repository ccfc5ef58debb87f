// Message texts of the PNG errors, kept together so that every raise site takes its text from here.
#pragma once

namespace PngLang {

// ReadPng raises this when fewer than 8 signature bytes arrive or any of them differs. ResetChunks
// has already run by then, so the image's previous content is gone.
inline constexpr const char* kInvalidFileHeader =
    "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
    "header. This file may be corruped, try obtaining it again.";
// Raised when not one byte of the next chunk's length can be read, so the stream ended before
// IEND. Chunks loaded so far stay in the list. A stream holding only the signature ends here too,
// because this check precedes the IHDR one.
inline constexpr const char* kUnexpectedEnd =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file.";
inline constexpr const char* kIHDRNotFirst =
    "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is not the "
    "first)";
// Bit 0x20 of the first type byte tells the cases apart: 'I' (0x49) has it clear and is critical,
// 't' (0x74) has it set and is kept as a plain chunk. Only types without a chunk class of their
// own get this far.
inline constexpr const char* kUnknownCriticalChunk =
    "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded.";
// Checked after the chunk loop, whether it ended at IEND or because a chunk's Load returned false,
// and before the animation's final checks.
inline constexpr const char* kNoImageData = "This \"Portable Network Graphics\" image contains no data.";
// Header() raises this when the chunk at index 0 is no IHDR. Width, Height and RawRowInfo ask
// HasHeader first and give zeros instead.
inline constexpr const char* kHeaderNotPresent =
    "This operation is not valid because the current image contains no valid header.";
// Also used for a chunk length beyond kMaxChunkLength, which ReadPng rejects before it skips or
// loads any of the chunk's data.
inline constexpr const char* kInvalidCRC =
    "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)";
inline constexpr const char* kInvalidIHDR =
    "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data (ihdr) might "
    "be corrupted";
inline constexpr const char* kSizeExceeds =
    "This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds the "
    "maximum size, which is 65535 pixels length.";
inline constexpr const char* kUnknownCompression =
    "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could not be "
    "decoded.";
inline constexpr const char* kUnknownInterlace =
    "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded.";
inline constexpr const char* kInvalidPalette = "The \"Portable Network Graphics\" image contains an invalid palette.";
inline constexpr const char* kMissingMultipleIDAT =
    "This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
// Ends in a colon and a space so that a description can be appended directly; it has no %s to
// fill.
inline constexpr const char* kZlibError =
    "Could not decompress the image because it contains invalid compressed data.\r\n Description: ";
// ChangeWidth and ChangeHeight both raise this as EPngError whatever value they are given, even
// the current size.
inline constexpr const char* kCannotResize =
    "The \"Portable Network Graphics\" image can not be resize by changing width and height properties. Try "
    "assigning the image from a bitmap.";
inline constexpr const char* kChunksNotCompatible = "The chunks must be compatible to be assigned.";
inline constexpr const char* kNoSuchPaletteEntry = "There is no such palette entry.";
// Filled by FormatMessage with the bytes the image needs and the limit.
inline constexpr const char* kImageTooLarge =
    "This \"Portable Network Graphics\" image needs more memory than the limit allows: %s bytes for its pixels, "
    "where the limit is %s bytes.";
inline constexpr const char* kOutOfResources =
    "Some operation could not be performed because the system is out of resources. Close some windows and try "
    "again.";

// Structural faults a strict read rejects; %s stands for a chunk type, a number or a colour type.
inline constexpr const char* kTwoChunks = "The file holds two %s chunks";
inline constexpr const char* kZeroWidth = "The image has a width of 0";
inline constexpr const char* kZeroHeight = "The image has a height of 0";
// 2147483647 is 2^31 - 1, the largest value that the int returned by Width() and Height() can
// hold.
inline constexpr const char* kDimensionTooLarge = "The image is wider or taller than 2147483647 pixels";
// The defined types are 0, 2, 3, 4 and 6, so a header naming 1 or 5 has no entry in the format
// table.
inline constexpr const char* kUnknownColorType = "The header names colour type %s, which PNG does not define";
// Takes the colour type first, then the depth. Type 2 with depth 4 is such a pair: its DepthBits
// has only bits 8 and 16 set.
inline constexpr const char* kDepthNotAllowed = "Colour type %s does not allow a bit depth of %s";
inline constexpr const char* kUnknownFilterMethod = "The header names filter method %s; PNG defines only 0";
inline constexpr const char* kChunkLengthWrong = "The %s chunk holds %s bytes";
inline constexpr const char* kChunkTypeNotLetters = "A chunk type holds a byte that is no letter";
inline constexpr const char* kPaletteMissing = "The palette image has no PLTE chunk before its image data";
inline constexpr const char* kPaletteInGrey = "The grey image holds a PLTE chunk";
inline constexpr const char* kPaletteEmpty = "The PLTE chunk holds no entries";
// Takes the entry count, then the bit depth. A depth of 4 can index 2^4 = 16 entries, so 17 are
// too many.
inline constexpr const char* kPaletteTooLong =
    "The PLTE chunk holds %s entries, more than the bit depth of %s can index";
inline constexpr const char* kChunkAfterImageData = "The %s chunk comes after the image data";
inline constexpr const char* kChunkAfterPalette = "The %s chunk comes after the PLTE chunk";
inline constexpr const char* kChunkBeforePalette = "The %s chunk comes before the PLTE chunk";
// Concerns colour types 4 and 6, whose last sample already is the alpha.
inline constexpr const char* kTransparencyWithAlpha = "The image has an alpha channel and a tRNS chunk";

// Faults of an animation read with its frames; %s stands for a number or a chunk type.
inline constexpr const char* kTwoAnimationControls = "The file holds two acTL chunks";
inline constexpr const char* kNoFrames = "The acTL chunk declares no frames";
// The declared count comes first, the count found second; swapping the arguments would still give
// a plausible but false message.
inline constexpr const char* kFrameCountWrong = "The acTL chunk declares %s frames where the file holds %s";
// fcTL and fdAT chunks share one count that starts at 0, so 0, 1, 3 has a gap at the third chunk.
// WritePng restarts NextSequenceNumber at 0 for the same reason.
inline constexpr const char* kSequenceGap = "The %s chunk has sequence number %s, out of order";
inline constexpr const char* kSequenceOutOfOrder = "An fdAT chunk has a sequence number out of order";
inline constexpr const char* kFrameOutsideImage = "Frame %s reaches outside the image";
inline constexpr const char* kFrameEmpty = "Frame %s has a width or height of 0";
inline constexpr const char* kFrameOperationUnknown = "Frame %s names a dispose or blend operation PNG does not define";
// An fcTL before the image data makes the IDAT image the first frame, so its rectangle has to
// match the header's width and height at offset 0, 0.
inline constexpr const char* kFirstFrameNotImage = "The frame before the image data is not the whole image";
inline constexpr const char* kTwoFramesBeforeImageData = "Two fcTL chunks come before the image data";
inline constexpr const char* kFrameDataWithoutControl = "An fdAT chunk has no fcTL chunk before it";
inline constexpr const char* kFrameDataBeforeImageData = "An fdAT chunk comes before the image data";
inline constexpr const char* kFrameWithoutData = "Frame %s has no image data";
inline constexpr const char* kFramesTooLarge =
    "The frames need more memory than the limit allows: %s bytes, where the limit is %s bytes";
// Takes the tRNS entry count, then the palette's. Fewer entries than the palette are legal: the
// remaining colours are opaque.
inline constexpr const char* kTransparencyTooLong = "The tRNS chunk holds %s entries, more than the palette's %s";
inline constexpr const char* kEndHoldsData = "The IEND chunk holds data";
inline constexpr const char* kGammaZero = "The gAMA chunk holds a gamma of 0";
inline constexpr const char* kTimeInvalid = "The tIME chunk holds a month, day or time of day out of range";
inline constexpr const char* kKeywordLength = "The %s chunk's keyword is empty or longer than 79 bytes";

// Differences between an image and the bytes written from it.
inline constexpr const char* kWrittenHeaderDiffers = "The written header differs in its %s";
inline constexpr const char* kHeaderFieldWidth = "width";
inline constexpr const char* kHeaderFieldHeight = "height";
inline constexpr const char* kHeaderFieldColorType = "colour type";
inline constexpr const char* kHeaderFieldBitDepth = "bit depth";
inline constexpr const char* kHeaderFieldInterlace = "interlace method";
inline constexpr const char* kHeaderFieldStorage = "storage layout";
inline constexpr const char* kWrittenPixelDiffers = "The written image differs at pixel %s";
inline constexpr const char* kWrittenAlphaDiffers = "The written alpha differs at pixel %s";
// Low bytes exist only for 16-bit images read or built with ExactSamples; for others LowByteRow is
// null.
inline constexpr const char* kWrittenLowByteDiffers = "The written low bytes of 16-bit samples differ at pixel %s";
inline constexpr const char* kWrittenColorTableDiffers = "The written colour table differs at entry %s";
inline constexpr const char* kWrittenChunkMissing = "The written file lacks the %s chunk";
inline constexpr const char* kWrittenChunkExtra = "The written file holds an extra %s chunk";
// The first %s is the type found in the file, the second the type expected at that place.
inline constexpr const char* kWrittenChunkOutOfOrder = "The written file holds the %s chunk where the %s chunk belongs";
inline constexpr const char* kWrittenChunkDiffers = "The written %s chunk differs from the image's";
// The PNG standard wants IDAT chunks consecutive, and ReadPng seeks past any IDAT it meets once
// one has been taken.
inline constexpr const char* kWrittenImageDataSplit = "The written image data is split by the %s chunk";
inline constexpr const char* kWrittenFramingBroken = "The written file's chunks do not frame its bytes";

// Differences between the frames an animation shows and those another shows.
inline constexpr const char* kComposedCanvasDiffers = "The re-framed animation's canvas or frame count differs";
// Takes the frame first, then the pixel within it.
inline constexpr const char* kComposedPixelDiffers = "The re-framed animation shows frame %s differently at pixel %s";

}  // namespace PngLang
