// The frames of an animated PNG, found by reading its chunks here and decoded each by libpng.
#include "tests/support/ApngOracle.h"

#include <cstring>

#include "tests/support/PngBuilder.h"

namespace {

// The animation's structure is checked by a chunk reader of its own, and libpng is left with the
// pixels alone. SplitChunks cuts the bytes into chunks, CollectFrames walks them once and joins
// each frame's data into one zlib stream, and StillPng wraps such a stream as an ordinary PNG for
// libpng to decode. An fcTL opens a frame, and the data chunks after it go to the last frame
// opened. The first fault ends the reading with its text in file.error, and ok turns true only
// after the last frame is decoded.
std::uint32_t BigEndian32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

std::uint16_t BigEndian16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

struct TRawChunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

// The chunks after the signature; an error for a cut-short chunk or a wrong CRC.
bool SplitChunks(const std::vector<std::uint8_t>& file, std::vector<TRawChunk>& chunks, std::string& error) {
  const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) {
    error = "no PNG signature";
    return false;
  }
  std::size_t offset = 8;
  while (offset < file.size()) {
    // Twelve bytes are the smallest chunk: length, type and CRC of four bytes each, with no data.
    if (file.size() - offset < 12) {
      error = "chunk cut short at " + std::to_string(offset);
      return false;
    }
    const std::uint32_t length = BigEndian32(file.data() + offset);
    // Compared by subtraction, because adding a length near 2^32 to the offset could wrap where
    // size_t has 32 bits. The check above keeps the difference from going below zero.
    if (file.size() - offset - 12 < length) {
      error = "chunk data cut short at " + std::to_string(offset);
      return false;
    }
    TRawChunk chunk;
    chunk.type.assign(file.begin() + offset + 4, file.begin() + offset + 8);
    chunk.data.assign(file.begin() + offset + 8, file.begin() + offset + 8 + length);
    // The CRC follows the data and covers type and data, but not the length.
    if (BigEndian32(file.data() + offset + 8 + length) != ChunkCrc(chunk.type.c_str(), chunk.data)) {
      error = "wrong CRC on " + chunk.type + " at " + std::to_string(offset);
      return false;
    }
    // Read before the push, which moves the chunk's contents away. Bytes after IEND are not looked
    // at.
    const bool isEnd = chunk.type == "IEND";
    chunks.push_back(std::move(chunk));
    offset += 12 + std::size_t{length};
    if (isEnd) break;
  }
  return true;
}

// One frame as it is gathered. The pieces are counted apart from the bytes, so a frame whose
// chunks are empty passes the structure check and is left for libpng to refuse.
struct TFrameData {
  TFrameControl control;
  bool isDefaultImage = false;
  std::vector<std::uint8_t> stream;  // the zlib stream, pieces joined
  int pieces = 0;
};

// The size comes from the frame, depth, colour type and interlace from the file, so Adam7 passes
// are laid out for the frame's own rectangle. PLTE goes before tRNS and both before IDAT, the
// order PNG asks for.
std::vector<std::uint8_t> StillPng(const TApngFile& file, const TFrameData& frame, const std::vector<std::uint8_t>& plte,
                                   const std::vector<std::uint8_t>& trns) {
  PngBuilder png;
  png.Signature().Ihdr(frame.control.width, frame.control.height, static_cast<std::uint8_t>(file.bitDepth),
                       static_cast<std::uint8_t>(file.colorType), static_cast<std::uint8_t>(file.interlace));
  if (!plte.empty()) png.Chunk("PLTE", plte);
  if (!trns.empty()) png.Chunk("tRNS", trns);
  return png.Idat(frame.stream).Iend().Bytes();
}

// Reads the chunks into frames, checking the structure; false with file.error at the first fault.
bool CollectFrames(const std::vector<TRawChunk>& chunks, TApngFile& file, std::vector<TFrameData>& frames,
                   std::vector<std::uint8_t>& plte, std::vector<std::uint8_t>& trns) {
  // Records the fault and gives false, so that a check can report and leave in one statement.
  auto fail = [&file](const std::string& error) {
    file.error = error;
    return false;
  };
  // The exact size matters here: the fields below are read up to byte 12 without another check.
  if (chunks.empty() || chunks[0].type != "IHDR" || chunks[0].data.size() != 13) return fail("no IHDR first");
  const std::uint8_t* header = chunks[0].data.data();
  file.width = BigEndian32(header);
  file.height = BigEndian32(header + 4);
  file.bitDepth = header[8];
  file.colorType = header[9];
  file.interlace = header[12];

  bool hasAnimationControl = false, seenIdat = false, idatEnded = false, seenFdat = false;
  // One counter serves fcTL and fdAT together: fcTL 0, IDAT, fcTL 1, fdAT 2, fdAT 3, fcTL 4. IDAT
  // carries no number and does not move it.
  std::uint32_t nextSequence = 0;
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    const TRawChunk& chunk = chunks[i];
    const std::string& type = chunk.type;
    // Any other chunk closes the IDAT run, and a later IDAT is then a fault.
    if (seenIdat && type != "IDAT") idatEnded = true;
    if (type == "acTL") {
      if (hasAnimationControl) return fail("second acTL");
      if (seenIdat) return fail("acTL after the image data");
      if (chunk.data.size() != 8) return fail("acTL of " + std::to_string(chunk.data.size()) + " bytes");
      hasAnimationControl = true;
      file.numFrames = BigEndian32(chunk.data.data());
      file.numPlays = BigEndian32(chunk.data.data() + 4);
      // PNG limits four-byte integers to 2^31 - 1. That largest value passes here and fails at the
      // end against the frames found; no memory is set aside from it meanwhile.
      if (file.numFrames == 0 || file.numFrames > 0x7FFFFFFF) return fail("acTL counts " + std::to_string(file.numFrames) + " frames");
    } else if (type == "PLTE") {
      plte = chunk.data;
    } else if (type == "tRNS") {
      trns = chunk.data;
    } else if (type == "fcTL") {
      if (chunk.data.size() != 26) return fail("fcTL of " + std::to_string(chunk.data.size()) + " bytes");
      const std::uint8_t* d = chunk.data.data();
      TFrameData frame;
      TFrameControl& control = frame.control;
      control.sequence = BigEndian32(d);
      control.width = BigEndian32(d + 4);
      control.height = BigEndian32(d + 8);
      control.xOffset = BigEndian32(d + 12);
      control.yOffset = BigEndian32(d + 16);
      control.delayNum = BigEndian16(d + 20);
      control.delayDen = BigEndian16(d + 22);
      control.disposeOp = d[24];
      control.blendOp = d[25];
      const std::string name = "frame " + std::to_string(frames.size());
      // A new fcTL ends the frame before it, so this is where missing data shows. The last frame
      // has no fcTL after it and is checked after the loop.
      if (!frames.empty() && frames.back().pieces == 0) return fail("frame " + std::to_string(frames.size() - 1) + " has no data");
      if (control.sequence != nextSequence) {
        return fail(name + ": fcTL sequence " + std::to_string(control.sequence) + ", expected " + std::to_string(nextSequence));
      }
      ++nextSequence;
      if (control.width == 0 || control.height == 0) return fail(name + " is empty");
      // 64 bits: offsets and sizes are 32-bit fields each.
      if (std::uint64_t{control.xOffset} + control.width > file.width ||
          std::uint64_t{control.yOffset} + control.height > file.height) {
        return fail(name + " outside the canvas");
      }
      if (control.disposeOp > 2 || control.blendOp > 1) return fail(name + ": unknown dispose or blend operation");
      // Before any IDAT the frame can only be the default image's. There is at most one such
      // frame, as a second fcTL here finds the first without data and fails above.
      if (!seenIdat) {
        if (control.width != file.width || control.height != file.height || control.xOffset != 0 || control.yOffset != 0) {
          return fail("the default image's frame does not cover the canvas");
        }
        frame.isDefaultImage = true;
        file.defaultIsFirstFrame = true;
      }
      frames.push_back(std::move(frame));
    } else if (type == "IDAT") {
      if (idatEnded) return fail("IDAT chunks not in one run");
      if (seenFdat) return fail("IDAT after fdAT");
      if (!hasAnimationControl) return fail("no acTL before the image data");
      seenIdat = true;
      // Without an fcTL before it, the IDAT image is left out of the animation.
      if (!frames.empty() && frames.back().isDefaultImage) {
        frames.back().stream.insert(frames.back().stream.end(), chunk.data.begin(), chunk.data.end());
        ++frames.back().pieces;
      }
    } else if (type == "fdAT") {
      seenFdat = true;
      // The first four bytes are the sequence number, so a shorter chunk cannot be read.
      if (chunk.data.size() < 4) return fail("fdAT of " + std::to_string(chunk.data.size()) + " bytes");
      const std::uint32_t sequence = BigEndian32(chunk.data.data());
      if (sequence != nextSequence) {
        return fail("fdAT sequence " + std::to_string(sequence) + ", expected " + std::to_string(nextSequence));
      }
      ++nextSequence;
      if (frames.empty() || !seenIdat) return fail("fdAT before its fcTL");
      // Once the IDAT frame is complete, fdAT needs a new fcTL; without one its bytes would be
      // joined to the default image's stream.
      if (frames.back().isDefaultImage) return fail("fdAT in the default image's frame");
      // The sequence number is dropped and the rest appended. Chunk borders may fall anywhere in
      // the zlib stream, so the pieces mean something only when joined.
      frames.back().stream.insert(frames.back().stream.end(), chunk.data.begin() + 4, chunk.data.end());
      ++frames.back().pieces;
    } else if (type == "IEND") {
      break;
    }
  }
  if (!hasAnimationControl) return fail("no acTL");
  if (!seenIdat) return fail("no IDAT");
  // SplitChunks stops at IEND, so if there is one, it is the last chunk.
  if (chunks.back().type != "IEND") return fail("no IEND");
  if (!frames.empty() && frames.back().pieces == 0) return fail("frame " + std::to_string(frames.size() - 1) + " has no data");
  // Compared only now, when the frames have been counted from their fcTL chunks.
  if (frames.size() != file.numFrames) {
    return fail("acTL counts " + std::to_string(file.numFrames) + " frames, the file holds " + std::to_string(frames.size()));
  }
  return true;
}

}  // namespace

TApngFile ReadApngFramesWithLibpng(const std::vector<std::uint8_t>& bytes) {
  TApngFile file;
  std::vector<TRawChunk> chunks;
  // The result starts with ok false, so these early returns report a failure without setting
  // anything more.
  if (!SplitChunks(bytes, chunks, file.error)) return file;
  std::vector<TFrameData> frames;
  std::vector<std::uint8_t> plte, trns;
  if (!CollectFrames(chunks, file, frames, plte, trns)) return file;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    TApngFrame frame;
    frame.control = frames[i].control;
    frame.isDefaultImage = frames[i].isDefaultImage;
    frame.dataChunks = frames[i].pieces;
    frame.stillPng = StillPng(file, frames[i], plte, trns);
    // The same still PNG is decoded to 16-bit RGBA and to stored samples, then run once more for
    // libpng's complaint. A failed decode ends the reading, while a complaint alone is only kept
    // for the caller.
    frame.rgba = DecodeRgba16WithLibpng(frame.stillPng);
    frame.samples = DecodeFullWithLibpng(frame.stillPng);
    frame.libpngComplaint = LibpngComplaint(frame.stillPng);
    if (!frame.rgba.ok || !frame.samples.ok) {
      file.error = "frame " + std::to_string(i) + ": libpng: " + (frame.rgba.ok ? frame.samples.error : frame.rgba.error);
      // Frames decoded before this one stay in the result, so a caller must look at ok before
      // using them.
      return file;
    }
    file.frames.push_back(std::move(frame));
  }
  file.ok = true;
  return file;
}
