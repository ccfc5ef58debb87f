// CRC, byte order, packed row sizes and the pointer lists.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/PngImage.h"

namespace {

TEST(Crc, IendChunkHasTheKnownCrc) {
  // An IEND chunk has no data, so its CRC covers the four type bytes alone. CrcUpdate returns the
  // running register; the final inversion is left to the caller.
  const std::uint32_t crc = CrcUpdate(kCrcStart, "IEND", 4) ^ 0xFFFFFFFFu;
  EXPECT_EQ(crc, 0xAE426082u);
}

TEST(Crc, MatchesTheBitwiseDefinitionOverSplitsAndLengths) {
  // The register fed bit by bit, as the PNG standard defines it.
  auto bitwise = [](const unsigned char* data, std::size_t length) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
      c ^= data[i];
      // Bits leave at the low end, so the polynomial is used in its reflected form.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return c;
  };
  unsigned char data[1000];
  // The shifted term keeps the pattern from repeating every 256 bytes: 256 places on, the value
  // has moved by 1792 + 32, which is 32 in a byte.
  for (int i = 0; i < 1000; ++i) data[i] = static_cast<unsigned char>(i * 7 + (i >> 3));
  // Lengths 0 and 1 make the first part of the split empty, since length / 3 is 0; 1000 splits
  // into 333 and 667. Feeding the register on from one part to the next must equal a single pass.
  for (std::size_t length : {0u, 1u, 3u, 8u, 999u, 1000u}) {
    SCOPED_TRACE(length);
    const std::uint32_t whole = CrcUpdate(kCrcStart, data, static_cast<std::int64_t>(length));
    const std::uint32_t split = CrcUpdate(CrcUpdate(kCrcStart, data, length / 3), data + length / 3,
                                          static_cast<std::int64_t>(length - length / 3));
    EXPECT_EQ(whole, bitwise(data, length));
    EXPECT_EQ(split, whole);
  }
  // A negative length leaves the register as it was.
  EXPECT_EQ(CrcUpdate(0x1234u, data, -5), 0x1234u);
  EXPECT_EQ(CrcTable()[1], 0x77073096u);
  EXPECT_EQ(CrcTable()[255], 0x2D02EF8Du);
}

TEST(ByteOrder, SwapsReverseBytes) {
  EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(Swap16(0x1234u), 0x3412u);
  EXPECT_EQ(Swap16(0xABCD1234u), 0x3412u);  // only the low 16 bits take part
}

TEST(RowGeometry, PackedRowBytesTable) {
  struct Case {
    int pixels, colorType, bitDepth, want;
  };
  // Bits are rounded up to whole bytes: 9 pixels of 1 bit take 2 bytes, and 5 of 4 bits are 20
  // bits in 3 bytes. Types 2, 4 and 6 have 3, 2 and 4 samples a pixel, so 7 pixels of type 6 at 16
  // bits take 7 * 4 * 2 = 56. Type 5 does not exist in PNG and gives 0.
  const Case kCases[] = {{3, 0, 1, 1},  {9, 3, 1, 2},  {5, 3, 4, 3},  {10, 2, 8, 30},
                         {10, 2, 16, 60}, {7, 4, 8, 14}, {7, 6, 16, 56}, {1, 5, 8, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.pixels << "," << c.colorType << "," << c.bitDepth);
    EXPECT_EQ(PackedRowBytes(c.pixels, c.colorType, c.bitDepth), c.want);
  }
}

TEST(PointerList, IndexesOutsideTheListAreIgnored) {
  TPNGPointerList list(nullptr);
  // The addresses of these locals only serve as distinct items. The list must not free what it
  // holds, or these tests would release stack memory.
  int a = 0, b = 0, c = 0;
  list.Append(&a);
  list.Append(&b);
  EXPECT_EQ(list.ItemAt(-1), nullptr);
  EXPECT_EQ(list.ItemAt(2), nullptr);
  list.PutItem(-1, &c);
  // Index 2 is one past the last item; putting there must not append.
  list.PutItem(2, &c);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.ItemAt(0), &a);
  EXPECT_EQ(list.ItemAt(1), &b);
}

TEST(PointerList, DetachKeepsOrderAndTakesTheLastOccurrence) {
  TPNGPointerList list(nullptr);
  int a = 0, b = 0, c = 0, missing = 0;
  for (void* item : {static_cast<void*>(&a), static_cast<void*>(&b), static_cast<void*>(&c)}) list.Append(item);
  // The item comes back to the caller and the gap closes, so c moves to index 1.
  EXPECT_EQ(list.DetachItem(&b), &b);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.ItemAt(0), &a);
  EXPECT_EQ(list.ItemAt(1), &c);
  EXPECT_EQ(list.DetachItem(&missing), nullptr);

  TPNGPointerList twice(nullptr);
  for (void* item : {static_cast<void*>(&a), static_cast<void*>(&b), static_cast<void*>(&a)}) twice.Append(item);
  // From a, b, a the last entry goes and a, b remains; taking the first would have left b, a.
  EXPECT_EQ(twice.DetachItem(&a), &a);
  ASSERT_EQ(twice.Count(), 2);
  EXPECT_EQ(twice.ItemAt(0), &a);
  EXPECT_EQ(twice.ItemAt(1), &b);
}

TEST(PointerList, SetCountKeepsLeadingSlots) {
  TPNGPointerList list(nullptr);
  int a = 0, b = 0;
  list.Append(&a);
  list.Append(&b);
  // Growing keeps the items already there, and shrinking drops from the end. What the new slots
  // hold is not checked here.
  list.SetCount(5);
  EXPECT_EQ(list.ItemAt(1), &b);
  list.SetCount(1);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.ItemAt(0), &a);
  list.SetCount(0);
  EXPECT_EQ(list.Count(), 0);
}

// The list goes through b, then a b, then a b d, then a b c d. An index equal to the count is
// valid and appends, as the first and third inserts show.
TEST(PointerList, InsertMovesLaterSlotsUp) {
  TPNGPointerList list(nullptr);
  int a = 0, b = 0, c = 0, d = 0;
  list.InsertItem(0, &b);  // into an empty list
  list.InsertItem(0, &a);  // before everything
  list.InsertItem(2, &d);  // at the end
  list.InsertItem(2, &c);  // in the middle
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.ItemAt(0), &a);
  EXPECT_EQ(list.ItemAt(1), &b);
  EXPECT_EQ(list.ItemAt(2), &c);
  EXPECT_EQ(list.ItemAt(3), &d);
}

TEST(ChunkRegistry, MakeChunkFindsClassesCaseSensitively) {
  TPNGObject image;
  // Exactly four characters are copied; a chunk code has no terminating zero.
  auto code = [](const char* text) {
    TChunkCode c{};
    std::memcpy(c.data(), text, 4);
    return c;
  };
  auto ihdr = MakeChunk(&image, code("IHDR"));
  EXPECT_NE(dynamic_cast<TChunkIHDR*>(ihdr.get()), nullptr);
  EXPECT_EQ(ihdr->ChunkType(), "IHDR");
  for (const char* plain : {"iHDR", "sRGB", "IHDr"}) {
    SCOPED_TRACE(plain);
    auto chunk = MakeChunk(&image, code(plain));
    // The exact class is compared, since a cast to TChunk would succeed for derived classes as
    // well. A code without a class of its own keeps its letters in TypeCode, while ChunkType is
    // empty.
    EXPECT_EQ(typeid(*chunk), typeid(TChunk));
    EXPECT_EQ(chunk->TypeCode(), code(plain));
    EXPECT_EQ(chunk->ChunkType(), "");
  }
  auto iend = MakeChunk(&image, code("IEND"));
  EXPECT_NE(dynamic_cast<TChunkIEND*>(iend.get()), nullptr);
}

TEST(ChunkList, FirstOfClassFindsDerivedClasses) {
  TPNGObject image;
  // IDAT is listed before IHDR on purpose: the header is then found at index 1 by its class, but
  // it is not the first chunk, which the header checks below depend on.
  TChunkCode idat{'I', 'D', 'A', 'T'}, ihdr{'I', 'H', 'D', 'R'};
  auto first = MakeChunk(&image, idat);
  auto second = MakeChunk(&image, ihdr);
  // The list takes over the chunk, so the unique_ptr has to let go of it or it would be freed
  // twice.
  image.ChunkList.Append(first.release());
  image.ChunkList.Append(second.release());
  EXPECT_EQ(image.ChunkList.FirstOfClass<TChunkIHDR>(), image.ChunkList.ItemAt(1));
  // Every chunk is a TChunk, so asking for the base class gives the first one listed.
  EXPECT_EQ(image.ChunkList.FirstOfClass<TChunk>(), image.ChunkList.ItemAt(0));
  EXPECT_EQ(image.ChunkList.FirstOfClass<TChunkIEND>(), nullptr);
  // A list whose first chunk is no header is not empty but has no header.
  EXPECT_FALSE(image.IsEmpty());
  EXPECT_FALSE(image.HasHeader());
  // Header() needs the image's header, and an IDAT in first place cannot be cast to it.
  EXPECT_THROW(image.ChunkList.ItemAt(0)->Header(), EInvalidCast);
}

TEST(ChunkPayload, FailedResizeKeepsTheOldPayloadWritable) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer maps far more than the capped address space";
#else
  TPNGObject image;
  TChunk chunk(&image);
  chunk.SetTypeCode({'a', 'b', 'C', 'D'});
  chunk.ResizePayload(5);
  std::memcpy(chunk.Payload(), "hello", 5);

  // A little room above the address space the process has mapped now, so 1 GB cannot be had.
  unsigned long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  ASSERT_NE(statm, nullptr);
  // The first number in statm is the total mapped size in pages; it is turned into bytes below
  // because RLIMIT_AS counts bytes.
  ASSERT_EQ(std::fscanf(statm, "%lu", &pages), 1);
  std::fclose(statm);
  const rlim_t mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  ASSERT_GT(mapped, 0u);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  rlimit capped = saved;
  // Only the soft limit is lowered, so the process may raise it again without privileges. The 64
  // MiB of room serve small allocations, while the 1 GiB asked for cannot fit.
  capped.rlim_cur = mapped + (64u << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
  // The result is only noted here and checked after the limit is back, so that the checks and
  // their messages run with the full address space.
  bool raised = false;
  try {
    chunk.ResizePayload(1u << 30);
  } catch (const EOutOfMemory&) {
    raised = true;
  }
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);

  EXPECT_TRUE(raised);
  ASSERT_NE(chunk.Payload(), nullptr);
  ASSERT_EQ(chunk.PayloadSize(), 5u);
  EXPECT_EQ(std::memcmp(chunk.Payload(), "hello", 5), 0);
  TMemoryStream out;
  EXPECT_TRUE(chunk.Save(out));
  // A saved chunk is its length, its type, the 5 payload bytes and its CRC: 17 bytes.
  EXPECT_EQ(out.Size(), 4 + 4 + 5 + 4);
#endif
}

}  // namespace

TEST(ChunkList, FindsMovesAndDetachesChunksByType) {
  TPNGObject image;  // frees the chunks still listed
  // Plain pointers in the order of creation, which stay the reference for identity while the list
  // below is rearranged.
  std::vector<TChunk*> chunks;
  for (const char* type : {"IHDR", "tEXt", "IDAT", "tEXt", "IEND"}) {
    TChunkCode code{};
    std::memcpy(code.data(), type, 4);
    chunks.push_back(MakeChunk(&image, code).release());
    image.ChunkList.Append(chunks.back());
  }
  TPNGList& list = image.ChunkList;
  EXPECT_EQ(list.FirstOfType("tEXt"), chunks[1]);
  EXPECT_EQ(list.FirstOfType("zTXt"), nullptr);
  EXPECT_EQ(list.IndexOf(chunks[3]), 3);
  // It has the same type as two listed chunks, so the search must go by address and not by type.
  // The list never held it, so the unique_ptr frees it.
  const std::unique_ptr<TChunk> unlisted = MakeChunk(&image, TChunkCode{'t', 'E', 'X', 't'});
  EXPECT_EQ(list.IndexOf(unlisted.get()), -1);

  list.MoveAfter(chunks[2], chunks[0]);  // IHDR IDAT tEXt tEXt IEND
  ASSERT_EQ(list.Count(), 5);
  EXPECT_EQ(list.ItemAt(1), chunks[2]);
  EXPECT_EQ(list.ItemAt(2), chunks[1]);

  // The detached chunks now belong to this vector, in list order, and are freed with it. The image
  // is declared earlier and so outlives them; it frees the three that remain.
  const std::vector<std::unique_ptr<TChunk>> detached = list.DetachAllOfType("tEXt");
  ASSERT_EQ(detached.size(), 2u);
  EXPECT_EQ(detached[0].get(), chunks[1]);
  EXPECT_EQ(detached[1].get(), chunks[3]);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.ItemAt(0), chunks[0]);
  EXPECT_EQ(list.ItemAt(1), chunks[2]);
  EXPECT_EQ(list.ItemAt(2), chunks[4]);
}
