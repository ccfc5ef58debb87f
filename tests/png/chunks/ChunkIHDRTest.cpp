// Header checks, the storage geometry and the header written back.
#include <gtest/gtest.h>

#include "tests/support/ChunkLoad.h"

namespace {

// Loads IHDR payloads through LoadChunk into a fresh TPNGObject and checks the header that
// results: which payloads are refused, how the planes are laid out, and what saving and copying
// give. The image and its header share state, since loading sets the image's interlace mode and
// the image's row accessors point into the header's planes. So each case builds its own image, and
// the header must be loaded before rows or row sizes are compared.
TEST(ChunkIHDR, LoadChecksRunInOrder) {
  struct Case {
    const char* name;
    Bytes payload;
    const char* wantError;  // class name, or nullptr when the header loads
  };
  Bytes thirteen = HeaderPayload(3, 2, 8, 2);
  Bytes twelve(thirteen.begin(), thirteen.end() - 1);
  Bytes fourteen = thirteen;
  fourteen.push_back(0xEE);
  // HeaderPayload's optional arguments run interlace, compression, filter, which is not their
  // order in the chunk. The last row breaks two rules at once: width 70000 and compression 1 must
  // report the size error, which pins the size check ahead of the compression check.
  const Case kCases[] = {
      {"13 bytes", thirteen, nullptr},
      {"12 bytes", twelve, "EPngInvalidIHDR"},
      {"14 bytes", fourteen, nullptr},
      {"width 65535", HeaderPayload(65535, 1, 8, 0), nullptr},
      {"width 65536", HeaderPayload(65536, 1, 8, 0), "EPNGSizeExceeds"},
      {"height 65536", HeaderPayload(1, 65536, 8, 0), "EPNGSizeExceeds"},
      {"width top bit", HeaderPayload(0x80000001u, 1, 8, 0), "EPNGSizeExceeds"},
      {"compression 1", HeaderPayload(1, 1, 8, 0, 0, 1), "EPNGUnknownCompression"},
      {"interlace 2", HeaderPayload(1, 1, 8, 0, 2), "EPNGUnknownInterlace"},
      {"filter method 5", HeaderPayload(1, 1, 8, 0, 0, 0, 5), nullptr},
      {"size and compression", HeaderPayload(70000, 1, 8, 0, 0, 1), "EPNGSizeExceeds"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TPNGObject image;
    if (c.wantError == nullptr) {
      EXPECT_NO_THROW(LoadChunk(image, "IHDR", c.payload));
    } else {
      try {
        LoadChunk(image, "IHDR", c.payload);
        ADD_FAILURE() << "no error";
      } catch (const Exception& error) {
        // Compares the exact class name, so an error of a derived or base class fails too.
        EXPECT_STREQ(error.ClassName(), c.wantError);
      }
    }
  }
}

TEST(ChunkIHDR, StorageGeometry) {
  struct Case {
    std::uint32_t width, height;
    int bitDepth, colorType;
    int bitCount, rowStride;
    bool isPaletted, hasColorPlane, hasAlpha;
  };
  // Strides are whole bytes rounded up to a multiple of 4, at the stored depth. Two-bit samples
  // are stored at 4 bits, so 9 pixels take 36 bits, 5 bytes, stride 8. Sixteen-bit samples are
  // stored at 8, so 5 RGB pixels take 15 bytes, stride 16. Alpha has its own plane and adds
  // nothing to bitCount.
  const Case kCases[] = {
      {3, 2, 16, 0, 8, 4, true, true, false},
      {1, 1, 8, 2, 24, 4, false, true, false},
      {5, 1, 16, 2, 24, 16, false, true, false},
      {33, 1, 1, 0, 1, 8, true, true, false},
      {7, 1, 2, 3, 4, 4, true, true, false},
      {9, 1, 2, 0, 4, 8, true, true, false},
      {2, 3, 8, 4, 8, 4, true, true, true},
      {5, 2, 8, 6, 24, 16, false, true, true},
      {4, 4, 8, 5, 0, 0, false, false, false},  // unknown colour type: no storage
      {4, 4, 3, 0, 0, 0, false, false, false},  // bit depth 3: no colour plane
      {4, 4, 3, 4, 0, 0, false, false, true},   // but grey + alpha still gets its alpha plane
      {0, 3, 8, 6, 24, 0, false, false, true},  // width 0: no colour plane
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " depth " << c.bitDepth << " type "
                                    << c.colorType);
    TPNGObject image;
    auto& header = dynamic_cast<TChunkIHDR&>(LoadChunk(image, "IHDR", HeaderPayload(c.width, c.height, c.bitDepth,
                                                                                     c.colorType)));
    EXPECT_EQ(header.DibInfo.bmiHeader.biBitCount, c.bitCount);
    EXPECT_EQ(header.RowStride, c.rowStride);
    EXPECT_EQ(header.IsPaletted, c.isPaletted);
    EXPECT_EQ(header.ColorPlane != nullptr, c.hasColorPlane);
    EXPECT_EQ(header.AlphaPlane != nullptr, c.hasAlpha);
    if (c.hasColorPlane) {
      EXPECT_EQ(header.DibInfo.bmiHeader.biHeight, static_cast<LONG>(c.height));  // bottom-up
      // Row 0 is the last in memory: for the 5 x 2 image it starts at byte 16 of the plane.
      EXPECT_EQ(image.PixelRow(0), header.ColorPlane + (c.height - 1) * c.rowStride);
      EXPECT_EQ(image.PixelRow(static_cast<std::int32_t>(c.height) - 1), header.ColorPlane);
      for (std::int32_t i = 0; i < c.rowStride * static_cast<std::int32_t>(c.height); ++i) {
        ASSERT_EQ(header.ColorPlane[i], 0);
      }
    }
    if (c.hasAlpha && c.height > 1) {
      // The alpha plane runs top-down with one byte per pixel and no padding, unlike the colour
      // plane.
      EXPECT_EQ(image.AlphaRow(1), header.AlphaPlane + c.width);
    }
    if (!c.hasAlpha) {
      EXPECT_EQ(image.AlphaRow(0), nullptr);
    }
  }
}

TEST(ChunkIHDR, RawRowInfo) {
  struct Case {
    std::uint32_t width;
    int bitDepth, colorType, rowLength, pixelStep;
  };
  // These sizes follow the file's depth, not the stored one, and leave out the filter byte: 3 RGBA
  // pixels at 16 bits give 3 * 8 = 24. Ten 1-bit pixels round up to 2 bytes, and pixelStep never
  // drops below 1.
  const Case kCases[] = {{10, 8, 2, 30, 3}, {3, 16, 6, 24, 8}, {10, 1, 0, 2, 1}, {3, 4, 3, 2, 1},
                         {5, 16, 0, 10, 2}, {4, 8, 4, 8, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "type " << c.colorType << " depth " << c.bitDepth);
    TPNGObject image;
    LoadChunk(image, "IHDR", HeaderPayload(c.width, 1, c.bitDepth, c.colorType));
    EXPECT_EQ(image.RawRowInfo().RowLength, c.rowLength);
    EXPECT_EQ(image.RawRowInfo().PixelStep, c.pixelStep);
  }
  TPNGObject empty;
  EXPECT_EQ(empty.RawRowInfo().RowLength, 0);
  EXPECT_EQ(empty.RawRowInfo().PixelStep, 0);
}

TEST(ChunkIHDR, SaveWritesDepthTwoAsFourAndTheWritersInterlace) {
  TPNGObject image;
  auto& header = dynamic_cast<TChunkIHDR&>(LoadChunk(image, "IHDR", HeaderPayload(4, 2, 2, 0, 1)));
  EXPECT_EQ(image.InterlaceMode, 1);
  // Makes the image disagree with the loaded header, so the saved byte shows which of them was
  // used.
  image.InterlaceMode = 0;
  TMemoryStream out;
  EXPECT_TRUE(header.Save(out));
  // Length, type and the 13 data bytes, 21 in all; the 4 CRC bytes that follow are required but
  // not compared.
  const Bytes want = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 4, 0, 0, 0, 2, 4, 0, 0, 0, 0};
  ASSERT_GE(out.Bytes().size(), want.size() + 4);
  EXPECT_EQ(Bytes(out.Bytes().begin(), out.Bytes().begin() + want.size()), want);
  EXPECT_EQ(header.BitDepth, 4);
  EXPECT_EQ(header.InterlaceMethod, 1);  // the field read stays; only the written byte follows the writer
}

TEST(ChunkIHDR, CopyFromCopiesFieldsPlanesAndColourTable) {
  TPNGObject source;
  auto& from = dynamic_cast<TChunkIHDR&>(LoadChunk(source, "IHDR", HeaderPayload(3, 2, 8, 4)));
  // One marker in each separately held store: colour plane, alpha plane and colour table.
  from.ColorPlane[1] = 77;
  from.AlphaPlane[5] = 200;
  from.DibInfo.bmiColors[9].rgbRed = 123;
  TPNGObject target;
  TChunkIHDR copy(&target);
  copy.CopyFrom(from);
  EXPECT_EQ(copy.Width, 3u);
  EXPECT_EQ(copy.ColorType, 4);
  ASSERT_NE(copy.ColorPlane, nullptr);
  // The copy must own a plane of its own, not share the source's.
  EXPECT_NE(copy.ColorPlane, from.ColorPlane);
  EXPECT_EQ(copy.ColorPlane[1], 77);
  EXPECT_EQ(copy.AlphaPlane[5], 200);
  EXPECT_EQ(copy.DibInfo.bmiColors[9].rgbRed, 123);

  // A chunk of another class has no header fields to copy and must be refused.
  TChunk plain(&target);
  EXPECT_THROW(copy.CopyFrom(plain), EPngError);
}

TEST(ChunkIHDR, StorageOfTheLargestImageCommitsNothingUntilWritten) {
  // 65535 x 65535 RGBA: about 12.9 GB of colour plane and 4.3 GB of alpha, zero-filled lazily.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator fills such blocks itself";
#endif
  TPNGObject image;
  auto& header = dynamic_cast<TChunkIHDR&>(LoadChunk(image, "IHDR", HeaderPayload(65535, 65535, 8, 6)));
  if (header.ColorPlane == nullptr) GTEST_SKIP() << "this machine cannot reserve the address space";
  // 65535 * 3 = 196605, rounded up to a multiple of 4.
  EXPECT_EQ(header.RowStride, 196608);
  // Row 0 starts 65534 * 196608 bytes into the plane, far beyond 32 bits, so an offset computed in
  // 32-bit arithmetic would land elsewhere.
  unsigned char* last = image.PixelRow(0) + 3 * 65534;
  EXPECT_EQ(last[2], 0);
  last[2] = 1;  // the top-right pixel is the far end of the plane
  // The last alpha byte has index 4294836224, which overflows a signed 32-bit integer.
  EXPECT_EQ(image.AlphaRow(65534)[65534], 0);
}

}  // namespace
