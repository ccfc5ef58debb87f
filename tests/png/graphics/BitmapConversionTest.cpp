// Conversion between images and bitmaps, and the deep copy between images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/SystemColors.h"
#include "png/PngImage.h"
#include "tests/support/GraphicsFixtures.h"

namespace {

// Carries pictures between bitmaps and PNG images in both directions and copies one image into
// another, checking pixels, palettes, transparency and written bytes each time. Source bitmaps are
// filled byte by byte at a chosen depth, given to a TBitmap and assigned to a TPNGObject; the
// result is compared with colours computed from the same formula that filled them. The copy tests
// write both images out and compare the streams. Tests that count live GDI objects take the count
// before the first object is made and compare it once the objects have gone out of scope, so a
// leaked handle fails them.
constexpr TColor Rgb(int red, int green, int blue) { return red | (green << 8) | (blue << 16); }

// Turns a TColor, red in its low byte, into the word form BitmapWords returns. The casts keep only
// the low 8 bits after each shift, so Rgb(10, 20, 30) gives 10, 20 and 30 in turn.
std::uint32_t WordOf(TColor color) {
  return Bgr(static_cast<std::uint8_t>(color), static_cast<std::uint8_t>(color >> 8),
             static_cast<std::uint8_t>(color >> 16));
}

// Copies the bytes out, since the stream and its buffer end with this call.
std::vector<std::uint8_t> Written(TPNGObject& image) {
  TMemoryStream stream;
  image.WritePng(stream);
  return std::vector<std::uint8_t>(stream.Bytes().begin(), stream.Bytes().end());
}

// A 5 x 3 DIB section of the depth whose pixel (x, y) shows ColorAt(x, y).
struct SourceBitmap {
  static constexpr int kWidth = 5;
  static constexpr int kHeight = 3;

  // Fills the bitmap without help from the code under test. The struct has no destructor: the
  // handle has to be passed on to a TBitmap, as the round-trip test does through SetHandle.
  SourceBitmap(int bitCount, bool topDown) : bitCount_(bitCount) {
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    // A negative height makes row 0 the first in memory; a positive one puts the bottom row first.
    // The colour count stays 0, which means a full table for the depth.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, topDown ? -kHeight : kHeight, 1,
                      static_cast<WORD>(bitCount), BI_RGB, 0, 0, 0, 0, 0};
    // An RGBQUAD starts with blue, then green, then red, so entry i shows red i + 1, green i * 3
    // and blue 255 - i. ColorAt repeats this formula and has to change along with it.
    for (int i = 0; i < 256 && bitCount <= 8; ++i) {
      info.bmiColors[i] = {static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 3), static_cast<BYTE>(i + 1), 0};
    }
    void* bits = nullptr;
    Handle = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* bytes = static_cast<std::uint8_t*>(bits);
    // DIB rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits need 15 bytes and take 16.
    const std::int64_t stride = DibRowStride(kWidth, bitCount);
    for (int y = 0; y < kHeight; ++y) {
      // Bottom-up, the image's row 0 lies at 2 * stride and row 2 at the start of the bits.
      std::uint8_t* row = bytes + (topDown ? y : kHeight - 1 - y) * stride;  // placed by hand, by the layout
      for (int x = 0; x < kWidth; ++x) {
        const int index = IndexAt(x, y);
        switch (bitCount) {
          // The leftmost pixel takes the highest bit. The index is ORed in, here and at 4 bits, so
          // the byte has to start as zero.
          case 1: row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (index << (7 - x % 8))); break;
          // Even columns take the high half of the byte: pixels 0 and 1 share byte 0, and pixel 4
          // sits alone in the high half of byte 2.
          case 4: row[x / 2] = static_cast<std::uint8_t>(row[x / 2] | (index << (x % 2 == 0 ? 4 : 0))); break;
          case 8: row[x] = static_cast<std::uint8_t>(index); break;
          default: {
            const TColor color = ColorAt(x, y);
            // 3 or 4 bytes to a pixel, stored blue first, while TColor holds blue in its third
            // byte.
            std::uint8_t* pixel = row + (bitCount / 8) * x;
            pixel[0] = static_cast<std::uint8_t>(color >> 16);
            pixel[1] = static_cast<std::uint8_t>(color >> 8);
            pixel[2] = static_cast<std::uint8_t>(color);
            if (bitCount == 32) pixel[3] = 0xAB;  // not an alpha: it must not reach the image
          }
        }
      }
    }
  }

  // Spreads the indices over the table and wraps them to the depth. Pixel (4, 2) gives 28 + 6 =
  // 34, which stays 34 at 8 bits, becomes 2 at 4 bits and 0 at 1 bit.
  int IndexAt(int x, int y) const {
    const int count = bitCount_ == 1 ? 2 : bitCount_ == 4 ? 16 : 256;
    return (x * 7 + y * 3) % count;
  }
  // The colour a pixel has to show, without reading the bitmap. Above 8 bits the largest values
  // are 4 * 50 and 2 * 100, both 200, so each channel fits its byte.
  TColor ColorAt(int x, int y) const {
    if (bitCount_ > 8) return Rgb(x * 50, y * 100, 7);
    // With this size the index stays at or below 34, so i + 1 cannot spill out of the red byte; a
    // larger bitmap reaching index 255 would need a mask there.
    const int i = IndexAt(x, y);
    return Rgb(i + 1, (i * 3) & 0xFF, 255 - i);
  }

  HBITMAP Handle = nullptr;
  int bitCount_;
};

// Each depth goes bitmap to image to bitmap, and the pixels are checked after both steps.
TEST(BitmapConversion, BitmapsOfEveryDepthRoundTrip) {
  const int liveBefore = GdiLiveObjectCount();
  struct Case {
    int bitCount;
    bool topDown;
    int wantColorType;
    int wantBitDepth;
    TPixelFormat wantFormat;
  };
  // Up to 8 bits the image is a palette image (colour type 3) of the same depth. 24 and 32 bits
  // both become 8-bit RGB (colour type 2), so a 32-bit source comes back as pf24bit.
  const Case kCases[] = {
      {1, false, 3, 1, TPixelFormat::pf1bit},   {4, false, 3, 4, TPixelFormat::pf4bit},
      {8, false, 3, 8, TPixelFormat::pf8bit},   {24, false, 2, 8, TPixelFormat::pf24bit},
      {32, false, 2, 8, TPixelFormat::pf24bit}, {8, true, 3, 8, TPixelFormat::pf8bit},
      {24, true, 2, 8, TPixelFormat::pf24bit},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.bitCount << (c.topDown ? " top-down" : " bottom-up"));
    SourceBitmap source(c.bitCount, c.topDown);
    TBitmap bitmap;
    bitmap.SetHandle(source.Handle);
    TPNGObject image;
    image.AssignFrom(bitmap);

    ASSERT_TRUE(image.HasHeader());
    EXPECT_EQ(image.Width(), SourceBitmap::kWidth);
    EXPECT_EQ(image.Height(), SourceBitmap::kHeight);
    EXPECT_EQ(image.Header().ColorType, c.wantColorType);
    EXPECT_EQ(image.Header().BitDepth, c.wantBitDepth);
    // No alpha plane, even for the 32-bit source whose fourth bytes hold 0xAB.
    EXPECT_EQ(image.Header().AlphaPlane, nullptr);
    const auto* palette = image.ChunkList.FirstOfClass<TChunkPLTE>();
    EXPECT_EQ(palette != nullptr, c.bitCount <= 8);
    if (palette != nullptr) {
      // The palette has an entry for each possible index: 2, 16 or 256.
      EXPECT_EQ(palette->EntryCount, 1 << c.bitCount);
    }
    EXPECT_EQ(image.ChunkList.FirstOfClass<TChunktRNS>(), nullptr);
    // Collected row by row from the top, the order in which the bitmap's words are compared below,
    // whichever way up the source was stored.
    std::vector<std::uint32_t> want;
    for (int y = 0; y < SourceBitmap::kHeight; ++y) {
      for (int x = 0; x < SourceBitmap::kWidth; ++x) {
        EXPECT_EQ(image.PixelColor(x, y), source.ColorAt(x, y)) << x << ", " << y;
        want.push_back(WordOf(source.ColorAt(x, y)));
      }
    }

    TBitmap back;
    back.AssignFrom(image);  // the image gives itself to the bitmap
    EXPECT_EQ(back.PixelFormat(), c.wantFormat);
    EXPECT_FALSE(back.Transparent());
    EXPECT_EQ(BitmapWords(back.Handle(), SourceBitmap::kWidth, SourceBitmap::kHeight), want);
  }
  // Source, bitmap, image and the bitmap made from it all ended with their loop pass, so the count
  // has to be back where it began.
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
}

// The bitmap declares 3 colours, yet the image made from it has a table of 256. Entries 3 to 255
// have no source and have to read as black rather than as leftover memory.
TEST(BitmapConversion, TableEntriesTheBitmapLacksStayBlack) {
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 1, 1, 8, BI_RGB, 0, 0, 0, 3, 0};
  // Blue 1, green 2, red 3: the red value checked below is the third number here.
  info.bmiColors[2] = {1, 2, 3, 0};
  void* bits = nullptr;
  TBitmap bitmap;
  bitmap.SetHandle(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  TPNGObject image;
  image.AssignFrom(bitmap);
  EXPECT_EQ(image.ChunkList.FirstOfClass<TChunkPLTE>()->EntryCount, 256);
  const RGBQUAD* table = image.Header().DibInfo.bmiColors;
  EXPECT_EQ(table[2].rgbRed, 3);
  EXPECT_EQ(table[3].rgbRed + table[3].rgbGreen + table[3].rgbBlue, 0);
  EXPECT_EQ(table[255].rgbRed + table[255].rgbGreen + table[255].rgbBlue, 0);
}

// The bitmap's transparent colour has to arrive as the image's key colour and as a tRNS chunk in
// the written file.
TEST(BitmapConversion, TransparentBitmapGivesAKeyColour) {
  struct Case {
    const char* name;
    TPixelFormat format;
    TColor transparent;
    TColor wantKey;
    // For RGB, tRNS holds a 16-bit value per channel, high byte first, so red 255 is written 0,
    // 255. For a palette it holds an alpha per entry: 255, 255, 0 leaves entries 0 and 1 opaque
    // and makes entry 2, the white one, transparent.
    std::vector<std::uint8_t> wantPayload;  // as written
  };
  // Pixels: reddish, greenish, white, bluish. Not all in the fixed 8-bit table, so the 8-bit
  // bitmap gets them as entries 0 to 3.
  const Case kCases[] = {
      {"RGB", TPixelFormat::pf24bit, clRed, Rgb(255, 0, 0), {0, 255, 0, 0, 0, 0}},
      {"RGB, system colour", TPixelFormat::pf24bit, clWindow, Rgb(255, 255, 255), {0, 255, 0, 255, 0, 255}},
      {"palette", TPixelFormat::pf8bit, clWindow, Rgb(255, 255, 255), {255, 255, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TBitmap bitmap;
    bitmap.SetSize(4, 1);
    // Pixel 2 is left alone and counts on the white that SetSize gives a new bitmap.
    bitmap.Canvas().SetPixel(0, 0, Rgb(200, 10, 10));
    bitmap.Canvas().SetPixel(1, 0, Rgb(10, 200, 10));
    bitmap.Canvas().SetPixel(3, 0, Rgb(10, 10, 200));
    // Changed after the pixels are set, so that the 8-bit case builds its table from colours
    // already present.
    bitmap.SetPixelFormat(c.format);
    bitmap.SetTransparentColor(c.transparent);
    bitmap.SetTransparent(true);
    TPNGObject image;
    image.AssignFrom(bitmap);
    EXPECT_EQ(image.TransparencyKind(), tkKeyColor);
    EXPECT_EQ(image.KeyColor(), c.wantKey);
    const std::vector<std::uint8_t> written = Written(image);
    // Without this flag a file with no tRNS chunk at all would pass, since the loop would compare
    // nothing.
    bool found = false;
    for (const ParsedChunk& chunk : ParseChunks(written)) {
      if (chunk.type != "tRNS") continue;
      found = true;
      EXPECT_EQ(chunk.data, c.wantPayload);
    }
    EXPECT_TRUE(found);
  }
}

// A bitmap has no place for alpha: the first pixel keeps its colour although its alpha is 0, and
// the bitmap is not marked transparent.
TEST(BitmapConversion, ImageIntoBitmapKeepsOnlyTheColourPlaneAndTheKey) {
  TPNGObject rgba;
  LoadPng(rgba, PngOf(2, 1, 8, 6, {{10, 20, 30, 0, 40, 50, 60, 128}}));
  TBitmap bitmap;
  rgba.AssignInto(bitmap);
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_FALSE(bitmap.Transparent());
  EXPECT_EQ(BitmapWords(bitmap.Handle(), 2, 1), (std::vector<std::uint32_t>{Bgr(10, 20, 30), Bgr(40, 50, 60)}));

  TPNGObject keyed;
  // The high half of 0x10 is index 1, whose colour is (4, 5, 6). The second tRNS byte gives that
  // entry alpha 0, so it becomes the bitmap's transparent colour.
  LoadPng(keyed, PngOf(1, 1, 4, 3, {{0x10}}, {{"PLTE", {1, 2, 3, 4, 5, 6}}, {"tRNS", {255, 0}}}));
  // The same bitmap is used again, so its 24-bit format and its transparency setting both have to
  // be replaced.
  keyed.AssignInto(bitmap);
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf4bit);
  EXPECT_TRUE(bitmap.Transparent());
  EXPECT_EQ(bitmap.TransparentColor(), Rgb(4, 5, 6));
  EXPECT_EQ(BitmapWords(bitmap.Handle(), 1, 1), std::vector<std::uint32_t>{Bgr(4, 5, 6)});
}

// The message names the source class first and the target class second, whichever side started the
// assignment.
TEST(BitmapConversion, OtherClassesAndEmptyImagesRaiseTheConversionError) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each makes its own
    // objects.
    void (*run)();
    const char* want;
  };
  const Case kCases[] = {
      {"from a persistent",
       [] {
         TPNGObject image;
         image.AssignFrom(TPersistent());
       },
       "Cannot assign a TPersistent to a TPNGObject"},
      {"into a persistent",
       [] {
         TPersistent target;
         TPNGObject().AssignInto(target);
       },
       "Cannot assign a TPNGObject to a TPersistent"},
      {"empty image into a bitmap",
       [] {
         TBitmap bitmap;
         TPNGObject().AssignInto(bitmap);
       },
       "Cannot assign a TPNGObject to a TBitmap"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      c.run();
      // Reached only when nothing was thrown. An exception of another type passes the handler and
      // fails the test by itself.
      ADD_FAILURE() << "no error raised";
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.Message(), c.want);
    }
  }
}

// Settings, chunks and pixels have to match after the copy, and later changes to the copy must not
// show in the source.
TEST(CopyPng, CopiesSettingsChunksAndPixelsDeeply) {
  const int liveBefore = GdiLiveObjectCount();
  {
    const ExtraChunk gamma{"gAMA", {0x00, 0x00, 0xB1, 0x8F}};
    const ExtraChunk text{"tEXt", {'K', 0, 'v'}};
    TPNGObject source;
    LoadPng(source, PngOf(2, 2, 8, 6, {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}}, {gamma, text}));
    source.DeflateLevel = 3;
    source.RowFilters = TRowFilters{rfPaeth, rfUp};
    source.IdatChunkLimit = 1000;  // below the least the copy accepts
    source.InterlaceMode = 1;

    TPNGObject copy;
    // The target already holds a different picture, so the copy has to replace content, not just
    // fill an empty image.
    LoadPng(copy, PngOf(1, 1, 8, 0, {{0}}));
    copy.CopyPng(source);
    EXPECT_EQ(copy.DeflateLevel, 3);
    EXPECT_EQ(copy.RowFilters, (TRowFilters{rfPaeth, rfUp}));
    // 1000 was raised to 65535 on the way into the copy; the source still holds 1000.
    EXPECT_EQ(copy.IdatChunkLimit, 65535u);
    EXPECT_EQ(copy.InterlaceMode, 1);
    ASSERT_EQ(copy.ChunkList.Count(), source.ChunkList.Count());
    for (std::int32_t i = 0; i < copy.ChunkList.Count(); ++i) {
      // The dereferenced items give their run-time classes, so a copy made as a plain base chunk
      // would show up here.
      EXPECT_EQ(typeid(*copy.ChunkList.ItemAt(i)), typeid(*source.ChunkList.ItemAt(i))) << i;
    }
    // Gives both images the same limit before they are written, so that a different split into
    // IDAT chunks cannot make the streams differ.
    source.IdatChunkLimit = 65535;
    EXPECT_EQ(Written(copy), Written(source));

    // Changes a colour and an alpha value in the copy. The source's first alpha has to stay 4,
    // which a shared pixel buffer would not allow.
    copy.SetPixelColor(0, 0, Rgb(200, 200, 200));
    copy.AlphaRow(0)[0] = 99;
    EXPECT_NE(source.PixelColor(0, 0), copy.PixelColor(0, 0));
    EXPECT_EQ(source.AlphaRow(0)[0], 4);
  }
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
}

// Source and target are the same object, so clearing the target before reading the source would
// lose the picture. Both CopyPng and AssignFrom are tried.
TEST(CopyPng, OntoItselfChangesNothing) {
  TPNGObject image;
  LoadPng(image, PngOf(2, 1, 4, 3, {{0x12}}, {{"PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {"tRNS", {255, 0}}}));
  const std::vector<std::uint8_t> before = Written(image);
  image.CopyPng(image);
  image.AssignFrom(image);
  // IHDR, PLTE, tRNS, IDAT and IEND: neither doubled nor dropped.
  EXPECT_EQ(image.ChunkList.Count(), 5);
  EXPECT_EQ(Written(image), before);
}

// An ancillary chunk class whose copy always fails.
class TChunkfAIL : public TChunk {
 public:
  static constexpr std::string_view kTypeText = "fAIL";
  explicit TChunkfAIL(TPNGObject* owner) : TChunk(owner, kTypeText) {}
  std::string_view ChunkType() const override { return kTypeText; }
  // Raises only while being copied; reading a file that holds this chunk still works, as the
  // source in the test below shows.
  void CopyFrom(const TChunk&) override { RaisePngError<EPngError>("copy failed"); }
};

// Registers the failing class for one test and restores the standard registry afterwards.
class FailingChunkRegistered {
 public:
  FailingChunkRegistered() { RegisterChunkClass(ChunkClassOf<TChunkfAIL>()); }
  // Empties the whole registry, the failing class included, then puts the standard classes back.
  // Without this, later tests in the same process would meet a changed registry.
  ~FailingChunkRegistered() {
    ReleaseChunkClassRegistry();
    RegisterStandardChunks();
  }
};

// The copy breaks off at the third chunk. What was copied before it stays, and the failed chunk
// must not leave a null slot in the list.
TEST(CopyPng, FailureKeepsTheChunksBeforeAndNoEmptySlots) {
  const int liveBefore = GdiLiveObjectCount();
  {
    // Declared before the images and so destroyed after them: the registry is reset only when
    // their chunks are gone.
    FailingChunkRegistered registered;
    TPNGObject source;
    LoadPng(source, PngOf(1, 1, 8, 2, {{1, 2, 3}}, {{"tEXt", {'K', 0, 'v'}}, {"fAIL", {7}}}));
    ASSERT_EQ(source.ChunkList.Count(), 5);
    TPNGObject copy;
    LoadPng(copy, PngOf(1, 1, 8, 0, {{0}}));
    try {
      copy.CopyPng(source);
      ADD_FAILURE() << "no error raised";
    } catch (const EPngError& error) {
      EXPECT_EQ(error.Message(), "copy failed");
    }
    // IHDR and tEXt came before the failing chunk; IDAT and IEND were not reached.
    ASSERT_EQ(copy.ChunkList.Count(), 2);
    EXPECT_NE(dynamic_cast<TChunkIHDR*>(copy.ChunkList.ItemAt(0)), nullptr);
    EXPECT_NE(dynamic_cast<TChunktEXt*>(copy.ChunkList.ItemAt(1)), nullptr);
    // The new pixel is already there although no IDAT was copied: the pixels come across with the
    // header.
    EXPECT_EQ(copy.PixelColor(0, 0), Rgb(1, 2, 3));
  }
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
}

TEST(LoadBitmapHandle, AHandleThatNamesNoBitmapLeavesAnEmptyImage) {
  TPNGObject image;
  LoadPng(image, PngOf(1, 1, 8, 0, {{0}}));
  // A real handle, deleted at once, gives a value that names no bitmap any more.
  HBITMAP gone = CreateBitmap(1, 1, 1, 1, nullptr);
  DeleteObject(gone);
  image.LoadBitmapHandle(gone, true, 0);
  // The picture loaded before is gone too: the failed load does not keep the old content.
  EXPECT_TRUE(image.IsEmpty());
}

// Loading a bitmap replaces the picture but not the settings for writing, so the level is set
// before the load and checked after it.
TEST(LoadBitmapHandle, KeepsTheWriterSettingsAndWritesANewImage) {
  TBitmap bitmap;
  bitmap.SetSize(2, 1);
  bitmap.Canvas().SetPixel(1, 0, Rgb(10, 20, 30));
  TPNGObject image;
  image.DeflateLevel = 9;
  image.LoadBitmapHandle(bitmap.Handle(), false, 0);
  EXPECT_EQ(image.DeflateLevel, 9);
  std::vector<std::string> types;
  for (std::int32_t i = 0; i < image.ChunkList.Count(); ++i) types.emplace_back(image.ChunkList.ItemAt(i)->ChunkType());
  // A new image from a bitmap without a palette, loaded with no transparency, has just these three
  // chunks.
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  TPNGObject reread;
  LoadPng(reread, Written(image));
  // Pixel 0 was not drawn on and shows the white of a new bitmap.
  EXPECT_EQ(reread.PixelColor(0, 0), Rgb(255, 255, 255));
  EXPECT_EQ(reread.PixelColor(1, 0), Rgb(10, 20, 30));
}

}  // namespace
