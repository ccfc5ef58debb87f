// Loads one chunk of a given type and payload into an image, as the reader would, and saves it again.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "png/PngImage.h"
#include "tests/support/PngBuilder.h"

using Bytes = std::vector<unsigned char>;

inline TChunkCode Code(const char* type) {
  TChunkCode code{};
  std::memcpy(code.data(), type, 4);
  return code;
}

// Appends a chunk made for the type to the image's list and loads it from payload + CRC.
inline TChunk& LoadChunk(TPNGObject& image, const char* type, const Bytes& payload) {
  const TChunkCode code = Code(type);
  uLong crc = crc32(0, code.data(), 4);
  if (!payload.empty()) crc = crc32(crc, payload.data(), static_cast<uInt>(payload.size()));  // null buffer gives 0
  Bytes wire = payload;
  for (int shift = 24; shift >= 0; shift -= 8) wire.push_back(static_cast<unsigned char>(crc >> shift));
  TMemoryStream stream(wire);
  std::unique_ptr<TChunk> chunk = MakeChunk(&image, code);
  TChunk& loaded = *chunk;
  image.ChunkList.Append(chunk.release());
  static_cast<void>(loaded.Load(stream, code, static_cast<std::uint32_t>(payload.size())));  // true or raises
  return loaded;
}

// An IHDR payload of 13 bytes.
inline Bytes HeaderPayload(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType,
                           int interlace = 0, int compression = 0, int filter = 0) {
  Bytes payload;
  for (std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(static_cast<unsigned char>(value >> shift));
  }
  for (int field : {bitDepth, colorType, compression, filter, interlace}) {
    payload.push_back(static_cast<unsigned char>(field));
  }
  return payload;
}

// Loads payload + CRC into a chunk that already exists.
inline void LoadInto(TChunk& chunk, const char* type, const Bytes& payload) {
  const Bytes wire = PngBuilder().Chunk(type, payload).Bytes();
  TMemoryStream stream(Bytes(wire.begin() + 8, wire.end()));
  static_cast<void>(chunk.Load(stream, Code(type), static_cast<std::uint32_t>(payload.size())));  // true or raises
}

// The payload the chunk writes, after checking its frame.
inline Bytes SavedPayload(TChunk& chunk, const char* type) {
  TMemoryStream stream;
  EXPECT_TRUE(chunk.Save(stream));
  const std::vector<ParsedChunk> chunks = ParseChunks(stream.Bytes(), 0);
  if (chunks.size() != 1) {
    ADD_FAILURE() << chunks.size() << " chunks written";
    return {};
  }
  EXPECT_EQ(chunks[0].type, type);
  EXPECT_TRUE(chunks[0].crcMatches);
  return chunks[0].data;
}

inline Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
