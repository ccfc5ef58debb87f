// What the README's usage section and the manual page say, each claim run as the command line they write.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ApngComparison.h"
#include "tests/support/ApngOracle.h"
#include "tests/support/ApngRecipes.h"
#include "tests/support/LibpngOracle.h"
#include "tests/support/LibpngRgba16.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/RunProcess.h"
#include "tests/support/SmallImages.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Fixtures, built by hand so that every count below can be checked on paper.

Bytes SmallRgba(std::uint8_t shade = 200) { return SmallRgbaFile(shade); }

// 32 x 32 RGBA, stored (zlib level 0) so that any real encoding is smaller and sizes pass 1,000 bytes.
// Columns 0-7 are fully transparent: 256 pixels, of which those of row 0 are black already, so 248
// change colour.
Bytes Gradient() {
  // Each row takes 1 filter byte and 32 x 4 sample bytes, so raw ends at 32 x 129 = 4,128 bytes.
  // The rows that expect 248 blackened pixels rely on 8 hidden columns x 31 rows, as row 0 is
  // black from the start.
  Bytes raw;
  for (std::uint32_t y = 0; y < 32; ++y) {
    // Filter byte 0 is PNG's None, so the samples that follow are stored as they stand. A row
    // without this byte would shift every later row by one.
    raw.push_back(0);
    for (std::uint32_t x = 0; x < 32; ++x) {
      if (x < 8) {
        // Rows 1 to 31 hide the colour 90, 45, 30 and row 0 hides 0, 0, 0. The difference lets the
        // tests tell "transparent" (256 pixels) from "colour changed" (248 pixels).
        const std::uint8_t hidden = y == 0 ? 0 : 90;
        raw.insert(raw.end(), {hidden, static_cast<std::uint8_t>(hidden / 2), static_cast<std::uint8_t>(hidden / 3), 0});
      } else {
        // x runs from 8 to 31 and y from 0 to 31 here, so both products stay at or below 248 and
        // the casts lose nothing.
        raw.insert(raw.end(), {static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8), 128, 255});
      }
    }
  }
  // Colour type 6 is RGBA. Level 0 leaves the 4,128 raw bytes uncompressed, which makes room for
  // the shrinking that the report rows measure.
  return PngBuilder().Signature().Ihdr(32, 32, 8, 6).Idat(Zlib(raw, 0)).Iend().Bytes();
}

// 32 x 8 palette image, index (x + y) % 4: entries 1 and 2 are fully transparent under a colour,
// entry 3 fully transparent and black already. Two entries change, and the 128 pixels that use them.
// Stored; or, with metadata, deflated as tightly as zlib can behind gAMA and tEXt chunks, so that
// its image data stored again is larger than the input's.
Bytes Palette(bool withMetadata = false) {
  // Eight rows of 1 filter byte and 32 indices come to 264 raw bytes.
  Bytes raw;
  for (std::uint32_t y = 0; y < 8; ++y) {
    raw.push_back(0);
    // Each row holds every index 8 times, so over 8 rows each of the four entries has 64 pixels.
    // Entries 1 and 2 together give the 128 pixels that the JSON row expects.
    for (std::uint32_t x = 0; x < 32; ++x) raw.push_back(static_cast<std::uint8_t>((x + y) % 4));
  }
  PngBuilder file;
  file.Signature().Ihdr(32, 8, 8, 3);
  // The PNG standard wants gAMA ahead of PLTE, so the order of these calls is part of a valid
  // file.
  if (withMetadata) file.Chunk("gAMA", {0, 0, 0xB1, 0x8F});
  // PLTE holds three bytes per entry and tRNS one alpha per entry in the same order: 255 keeps
  // entry 0 opaque and the three zeros hide entries 1 to 3. tRNS must follow PLTE and come before
  // the image data.
  file.Chunk("PLTE", {200, 10, 10, 10, 200, 10, 10, 10, 200, 0, 0, 0}).Chunk("tRNS", {255, 0, 0, 0});
  // A tEXt chunk is a keyword, a zero byte and the text. This one is what the --strip rows look
  // for, dropped by safe and all but kept when only gAMA is listed.
  if (withMetadata) file.Chunk("tEXt", {'A', 'u', 't', 'h', 'o', 'r', 0, 'm', 'e'});
  // Level 9 serves ImageDataKeptWhenItIsTheSmaller: that row asks the tool for a stored encoding,
  // which has to lose against the data written here.
  return file.Idat(Zlib(raw, withMetadata ? 9 : 0)).Iend().Bytes();
}

// 48 x 48 RGBA, alpha 0 or 255: every seventh diagonal fully transparent under a colour, the rest
// opaque in colours of little order, none black (blue is odd).
Bytes BinaryAlpha() {
  // Made for --reduce: alpha has just two values and black is free among the visible pixels, so
  // black can serve as the one transparent key colour.
  Bytes raw;
  for (std::uint32_t y = 0; y < 48; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < 48; ++x) {
      // x + y is constant along a diagonal, so pixels 0,0 and 7,0 and 3,4 are all transparent.
      // They share one hidden colour, 90, 45, 30.
      if ((x + y) % 7 == 0) {
        raw.insert(raw.end(), {90, 45, 30, 0});
      } else {
        // The casts keep the low eight bits. At x = 10, y = 0 the colour is 370 mod 256 = 114,
        // then 50, then 100 | 1 = 101. Setting the lowest bit keeps blue from being 0, so no
        // visible pixel can clash with a black key.
        raw.insert(raw.end(), {static_cast<std::uint8_t>(x * 37 + y * 11), static_cast<std::uint8_t>(x * 5 + y * 73),
                               static_cast<std::uint8_t>((x * x + y * 3) | 1), 255});
      }
    }
  }
  return PngBuilder().Signature().Ihdr(48, 48, 8, 6).Idat(Zlib(raw, 9)).Iend().Bytes();
}

// Every pixel of after decodes by libpng to before's 16-bit RGBA, fully transparent ones as 0,0,0,0.
void ExpectBlackenedPixels(const Bytes& before, const Bytes& after) {
  // Both files are brought to 16-bit RGBA first, so the comparison holds even when the tool
  // changed colour type, bit depth or palette. ExpectBlackenedCopy is the stricter check, for
  // outputs that must keep their form.
  const Rgba16Image in = DecodeRgba16WithLibpng(before);
  const Rgba16Image out = DecodeRgba16WithLibpng(after);
  ASSERT_TRUE(in.ok) << in.error;
  ASSERT_TRUE(out.ok) << out.error;
  // The sizes have to agree before the loop, because it reads out.Pixel with coordinates taken
  // from in.
  ASSERT_EQ(out.width, in.width);
  ASSERT_EQ(out.height, in.height);
  for (std::uint32_t y = 0; y < in.height; ++y) {
    for (std::uint32_t x = 0; x < in.width; ++x) {
      const std::uint16_t* p = in.Pixel(x, y);
      const std::uint16_t* q = out.Pixel(x, y);
      // Alpha is expected unchanged in both cases; only the three colour samples depend on it. A
      // pixel of 90, 45, 30 with alpha 0 must come back as four zeros.
      const std::uint16_t want[4] = {p[3] == 0 ? std::uint16_t{0} : p[0], p[3] == 0 ? std::uint16_t{0} : p[1],
                                     p[3] == 0 ? std::uint16_t{0} : p[2], p[3]};
      // An assertion rather than an expectation: the first wrong pixel ends the check, so one bad
      // file does not print thousands of lines.
      ASSERT_TRUE(std::equal(want, want + 4, q)) << "pixel " << x << "," << y;
    }
  }
}

// An animation whose frames hide colours under fully transparent pixels, written without our library;
// broken: one whose sequence numbers have a gap.
Bytes Animated() { return MakeAnimation(AnimationRecipes().front()); }
// The recipe is picked by its place in the list. BrokenAnimationLeftAsItIs depends on it being
// refused with EPngInvalidAnimation, so a change in the list's order changes what that row tests.
Bytes BrokenAnimation() { return MakeAnimation(HostileAnimationRecipes().front()); }
// A sprite moving over a transparent canvas, every frame the whole canvas.
Bytes MovingSprite() { return MakeAnimation(SpriteRecipes()[1]); }

// after shows before's frames, as the oracle composes them, and stores every fully transparent pixel
// black.
void ExpectSameFramesShown(const Bytes& before, const Bytes& after) {
  // Composed frames are what a viewer would show. Comparing those, not the stored rectangles, lets
  // this check accept a file whose frames were cut smaller, which ExpectFramesBlackened is not
  // meant for.
  const TApngFile read = ReadApngFramesWithLibpng(before);
  const TApngFile written = ReadApngFramesWithLibpng(after);
  ASSERT_TRUE(written.ok) << written.error;
  // The oracle describes the differences it finds as text, so comparing with an empty string also
  // prints what went wrong.
  EXPECT_EQ(ComposedFaults(read, written), "");
  for (const TApngFrame& frame : written.frames) {
    // Samples lie in groups of four, so i is the red sample of a pixel, i + 3 its alpha and i / 4
    // its number within the frame.
    const std::vector<std::uint16_t>& rgba = frame.rgba.samples;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      // OR-ing the three colours gives 0 only when all of them are 0. A visible pixel passes
      // through the first half of the condition, whatever its colour.
      EXPECT_TRUE(rgba[i + 3] != 0 || (rgba[i] | rgba[i + 1] | rgba[i + 2]) == 0) << "pixel " << i / 4;
    }
  }
}

// Every frame of after is before's with each fully transparent pixel black, as libpng reads them.
void ExpectFramesBlackened(const Bytes& before, const Bytes& after) {
  // Compares frame by frame as stored, so it suits runs that keep each frame's rectangle. Both
  // readings are asserted first, so a file that libpng cannot read fails with its own message.
  const TApngFile read = ReadApngFramesWithLibpng(before);
  const TApngFile written = ReadApngFramesWithLibpng(after);
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_EQ(FrameBlackeningFaults(read, written), "");
}

// The fdAT chunks of a file, in order.
std::vector<Bytes> FrameDataChunks(const Bytes& file) {
  // Used to show that frame data was copied untouched. An fdAT chunk begins with its sequence
  // number, so equal lists mean equal numbering as well as equal compressed bytes.
  std::vector<Bytes> chunks;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "fdAT") chunks.push_back(chunk.data);
  }
  return chunks;
}

// 32 x 32 opaque RGBA of one colour at zlib level 9: nothing to blacken, and a stored encoding
// (-O0 -l 0) is far larger.
Bytes Flat() {
  // One opaque colour leaves no transparent pixel to change, and level 9 packs it far below its
  // 4,128 raw bytes. A run that stores the data uncompressed can then only make it larger, which
  // is how the rows reach the "unchanged" status.
  Bytes raw;
  for (std::uint32_t y = 0; y < 32; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < 32; ++x) raw.insert(raw.end(), {40, 80, 120, 255});
  }
  return PngBuilder().Signature().Ihdr(32, 32, 8, 6).Idat(Zlib(raw, 9)).Iend().Bytes();
}

// Two rows of two grey samples, each after filter byte 0: 1, 2 and 3, 4. Colour type 0 has no
// alpha channel and there is no tRNS chunk, so the tool is expected to skip it.
Bytes Grey() { return PngBuilder().Signature().Ihdr(2, 2, 8, 0).Idat(Zlib({0, 1, 2, 0, 3, 4})).Iend().Bytes(); }

// RGB transparent only through a tRNS key colour.
Bytes KeyColour() {
  // For RGB, tRNS holds one 16-bit value per channel, here 1, 2, 3. That equals the first pixel
  // and not the second, 9, 9, 9, so the image has a transparent pixel and still no alpha channel.
  return PngBuilder().Signature().Ihdr(2, 1, 8, 2).Chunk("tRNS", {0, 1, 0, 2, 0, 3}).Idat(Zlib({0, 1, 2, 3, 9, 9, 9})).Iend().Bytes();
}

// SmallRgba with one bit of IHDR's CRC flipped.
Bytes BadCrc() {
  // IHDR's CRC starts after the 8-byte signature, 4 bytes of length, 4 of type and 13 of data: 8 +
  // 4 + 4 + 13 = 29. The header's own fields stay valid, so the CRC is the thing at fault.
  Bytes bytes = SmallRgba();
  PatchByte(bytes, 29, bytes[29], static_cast<std::uint8_t>(bytes[29] ^ 0x10));
  return bytes;
}

// Both headers carry the same values, so they do not contradict each other. The row that uses this
// file asks for a failure line and for the file to stay as it was.
Bytes TwoHeaders() {
  Bytes raw;
  for (std::uint32_t y = 0; y < 3; ++y) raw.insert(raw.end(), {0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0});
  return PngBuilder().Signature().Ihdr(3, 3, 8, 4).Ihdr(3, 3, 8, 4).Idat(Zlib(raw)).Iend().Bytes();
}

// 512 x 512 RGBA, all transparent black: 1 MiB of pixel storage behind a few hundred bytes.
Bytes LargeHeader() {
  // A row is 1 + 512 x 4 = 2,049 bytes, and 512 of them make 1,049,088. The zeros serve as filter
  // bytes and as transparent black pixels alike, and they compress to almost nothing.
  Bytes raw(512 * (1 + 512 * 4), 0);
  return PngBuilder().Signature().Ihdr(512, 512, 8, 6).Idat(Zlib(raw, 9)).Iend().Bytes();
}

// For files that are not images, such as a stray text file or an older output that must survive a
// failed run.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What a row expects of a file after its command.

enum class Fate {
  // Compares with the bytes held in the table, not with another file on disk, so it also proves
  // that an input was not rewritten.
  kSame,        // the bytes of the fixture named in `from`
  kBlackened,   // the pixels of `from` with every fully transparent colour black (libpng decodes both)
  kAbsent,
  // Both sides are read after the command, so this links two outputs of one row. The first of the
  // two usually has a kBlackened fate of its own, which then vouches for both.
  kIdentical,   // the same bytes as the file `from` after the run
};

// Paths are relative to the run's folder. For kSame and kBlackened, from names a fixture; for
// kIdentical it names a file on disk; kAbsent does not use it.
struct FileFate {
  std::string path;
  Fate fate;
  std::string from;  // empty: the fixture of the same path
};

// Case::more takes a RowRun and RowRun refers back to its Case, so one of the two has to be
// declared ahead of the other.
struct RowRun;

// One documented claim and all that is needed to check it. DocumentedClaim.Holds uses the fields
// in a fixed order: files, aged, prepare, command, exit status, out and err, fates, then more. The
// rows fill it by position, so a new field belongs at the end with a default, or every row has to
// change.
struct Case {
  // Becomes part of the GoogleTest name, so it must be unique in the table and made of letters,
  // digits and underscores only.
  const char* id;     // the test's name
  const char* where;  // the sentence checked, and where it stands
  // Path and content of each file written before the command. Names may hold folders, which
  // WriteFile creates.
  std::vector<std::pair<std::string, Bytes>> files;
  std::string command;  // as the documentation writes it, run by /bin/sh with pngblack on PATH
  int exitStatus = 0;
  // Whole lines: "{n}" is a number grouped by thousands, "{p}" a percentage, "{t}" seconds, "{s}" an
  // optional plural s, "{any}" any text; "{size:A+B}" the grouped bytes of those fixtures, "{now:A}" of
  // the files after the run, "{change:A}" the percentage from the one to the other ("{change:A>B}":
  // from fixture A to file B). No value: not checked.
  std::optional<std::vector<std::string>> out, err;
  // Checked before more runs, so they describe the files as the command left them. Paths not
  // listed here are not compared.
  std::vector<FileFate> fates;
  // Checks that the table cannot express. It may run further commands in the same folder, since
  // the fates are settled by then.
  std::function<void(RowRun&)> more = nullptr;
  // A time that far back cannot be mistaken for that of a fresh write, so equality with
  // RowRun::aged shows that the time was kept or restored.
  bool aged = false;  // the fixtures' modification time set 400 days back before the run
  // Runs after the fixtures exist, because it links to them or changes their mode. It gets the
  // folder's path, not a RowRun.
  std::function<void(const std::string& folder)> prepare = nullptr;
};

// GoogleTest finds this overload by argument lookup and prints the documented sentence for a
// failing row. Without it the parameter would appear as a dump of raw bytes.
void PrintTo(const Case& c, std::ostream* stream) { *stream << c.where; }

// The commands are written as a user types them, with a bare pngblack, so the folder of the built
// tool has to go on PATH.
std::string ToolFolder() { return fs::path(PNGBLACK_TOOL_PATH).parent_path().string(); }

// Gives PATH='<folder>':"$PATH"; export PATH; <command>. The folder comes first so that an
// installed pngblack is not picked up instead, and the export lets xargs and script find the tool
// too. The single quotes allow spaces in the folder's name but not a single quote.
std::string ShellLine(const std::string& command) {
  std::string line = "PATH='";
  line += ToolFolder();
  line += "':\"$PATH\"; export PATH; ";
  line += command;
  return line;
}

// Turns the text reader's chars into unsigned bytes, so that file contents compare directly with
// the fixtures.
Bytes ReadFile(const std::string& path) {
  const std::string text = ReadTextFile(path);
  return Bytes(text.begin(), text.end());
}

// Fixture names such as photos/d/e.png need their folders made first; for folders that exist
// already the call does nothing.
void WriteFile(const std::string& path, const Bytes& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

// A final newline adds no extra line, but an empty line before it counts: "a\n\n" gives "a" and
// "". Empty text gives no lines, so an empty list in the table stands for a silent stream.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Plain substring search, for messages where the table fixes one word and not the whole line.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// 3271 as "3,271", as the documentation's report lines write it.
std::string Grouped(std::uintmax_t value) {
  // A comma goes before a digit when the number of digits from it to the end is a multiple of
  // three. For 3271 that is so at i = 1, where 4 - 1 = 3; for 372 it happens only at i = 0, which
  // is excluded.
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// "-88.6" for 3,271 -> 372, as the documentation's example has it.
std::string Percentage(std::uintmax_t before, std::uintmax_t after) {
  // The sizes become doubles before the subtraction, since an unsigned difference would wrap
  // whenever the file shrank. (372 - 3271) x 100 / 3271 is -88.63, printed as -88.6. Growth gets
  // no plus sign, and before must not be 0.
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", (static_cast<double>(after) - static_cast<double>(before)) * 100.0 / static_cast<double>(before));
  return text;
}

std::string RegexQuoted(const std::string& text) {
  // These characters have a meaning in the ECMAScript syntax that std::regex uses by default.
  // Quoted, the dot in a.png matches a dot alone and the brackets around a percentage stay
  // literal.
  static const std::string kRegexMeta = "\\^$.|?*+()[]{}";
  std::string quoted;
  for (char c : text) {
    if (kRegexMeta.find(c) != std::string::npos) quoted += '\\';
    quoted += c;
  }
  return quoted;
}

// The chunk types of a file in order, a run of IDAT chunks as one; and its image data.
std::vector<std::string> ChunkTypesOf(const Bytes& file) {
  // Any run of neighbouring chunks with one type collapses into a single entry, so the expected
  // lists do not depend on how many IDAT chunks the tool writes.
  std::vector<std::string> types;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (types.empty() || types.back() != chunk.type) types.push_back(chunk.type);
  }
  return types;
}

// Joins the parts in file order. PNG treats successive IDAT chunks as one zlib stream, so two
// files with the same stream compare equal however it was split.
Bytes ImageDataOf(const Bytes& file) {
  Bytes data;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "IDAT") data.insert(data.end(), chunk.data.begin(), chunk.data.end());
  }
  return data;
}

// The pixel rows' filter types of a non-interlaced file with 8-bit samples.
std::vector<int> RowFilterTypes(const Bytes& file) {
  // Works on the raw scanlines, because a decoder undoes the filters and does not tell which were
  // used. The method is to collect the IDAT data, unpack it and read the first byte of each row.
  Bytes compressed;
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "IHDR") {
      // IHDR stores width and height as big-endian 32-bit numbers: bytes 00 00 00 20 give 32. Each
      // byte is widened before its shift so that a high first byte cannot overflow an int.
      width = (std::uint32_t{chunk.data[0]} << 24) | (std::uint32_t{chunk.data[1]} << 16) |
              (std::uint32_t{chunk.data[2]} << 8) | chunk.data[3];
      height = (std::uint32_t{chunk.data[4]} << 24) | (std::uint32_t{chunk.data[5]} << 16) |
               (std::uint32_t{chunk.data[6]} << 8) | chunk.data[7];
      // Byte 9 of IHDR is the colour type. With one byte per sample, the channel count is also the
      // number of bytes per pixel.
      channels = ChannelsOf(chunk.data[9]);
    }
    if (chunk.type == "IDAT") compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
  }
  const Bytes rows = Unzlib(compressed);
  // The extra 1 is the filter byte in front of each row. For the 32-pixel RGBA gradient a row
  // takes 1 + 32 x 4 = 129 bytes, so the filter types sit at 0, 129, 258 and so on.
  const std::size_t rowBytes = 1 + std::size_t{width} * static_cast<std::size_t>(channels);
  std::vector<int> types;
  // Stops at the end of the data as well as at the height. A stream that is too short then gives
  // fewer types, and the comparison with 32 expected ones fails instead of reading past the end.
  for (std::uint32_t y = 0; y < height && y * rowBytes < rows.size(); ++y) types.push_back(rows[y * rowBytes]);
  return types;
}

// The run of one row: its folder, fixtures and what the command gave.
struct RowRun {
  // A reference, so the Case has to outlive the run; GoogleTest keeps the parameter alive for the
  // whole test. The test initialises the first three members by position and leaves aged to its
  // default.
  const Case& row;
  TempFolder folder;
  ProcessResult result;
  // Fixed once per run, so the value given to the fixtures is the very one compared later. Calling
  // now() a second time would give a different moment.
  fs::file_time_type aged = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

  // The commands use paths relative to the folder, while the checks run in the test's own process
  // and need the full path.
  std::string At(const std::string& name) const { return folder.Path(name); }
  // Returns what was written before the command, even if the tool has replaced the file since. A
  // name missing from the table is reported as a failure, and the empty result lets the remaining
  // checks go on.
  Bytes Fixture(const std::string& name) const {
    for (const auto& [path, bytes] : row.files) {
      if (path == name) return bytes;
    }
    ADD_FAILURE() << "no fixture " << name;
    return {};
  }
  // Sums the sizes of names joined by plus signs, as the summary line does over its files. For
  // icons/a.png+icons/b.png the loop adds the first and the return adds the last; a single name
  // skips the loop. File names in the table must therefore hold no plus sign.
  std::uintmax_t FixtureSize(const std::string& names) const {
    std::uintmax_t sum = 0;
    std::size_t from = 0;
    for (std::size_t plus; (plus = names.find('+', from)) != std::string::npos; from = plus + 1) {
      sum += Fixture(names.substr(from, plus - from)).size();
    }
    return sum + Fixture(names.substr(from)).size();
  }
  // Same splitting as FixtureSize, but measured on disk after the command. file_size throws when a
  // file is not there, which GoogleTest reports as a failure of the test.
  std::uintmax_t SizeNow(const std::string& names) const {
    std::uintmax_t sum = 0;
    std::size_t from = 0;
    for (std::size_t plus; (plus = names.find('+', from)) != std::string::npos; from = plus + 1) {
      sum += fs::file_size(At(names.substr(from, plus - from)));
    }
    return sum + fs::file_size(At(names.substr(from)));
  }
  // Runs in the row's folder with the tool on PATH. It returns the result and leaves the result
  // member alone, so more can call it for a second command without losing what the first one gave.
  ProcessResult Shell(const std::string& command, const std::string& stdinText = "") const {
    return RunProcess("/bin/sh", {"-c", ShellLine(command)}, stdinText, folder.Path());
  }

  // A line of the table as a regular expression over one output line.
  std::string Pattern(const std::string& want) const {
    // Walks the wanted line from one {token} to the next: the text between is quoted, the token
    // becomes a regular expression or a computed value. Tokens with now or change read file sizes
    // at the time of the call, so it must run after the command.
    std::string pattern;
    for (std::size_t i = 0; i < want.size();) {
      const std::size_t open = want.find('{', i);
      // With no opening brace, or one that is not closed, close ends up as npos and the rest of
      // the line is taken literally.
      const std::size_t close = open == std::string::npos ? open : want.find('}', open);
      if (close == std::string::npos) {
        pattern += RegexQuoted(want.substr(i));
        break;
      }
      pattern += RegexQuoted(want.substr(i, open - i));
      const std::string token = want.substr(open + 1, close - open - 1);
      const std::size_t colon = token.find(':');
      // A token without a colon leaves colon at npos, so substr returns the whole token as its
      // name and value stays empty.
      const std::string name = token.substr(0, colon);
      const std::string value = colon == std::string::npos ? "" : token.substr(colon + 1);
      if (token == "n") {
        // Insists on the grouping: 12 and 3,271 match, while 3271 without its comma does not match
        // as a whole.
        pattern += "[0-9]{1,3}(,[0-9]{3})*";
      } else if (token == "p") {
        // The sign is optional and exactly one decimal is required, so -88.6, +4.0 and 0.0 all
        // match.
        pattern += "[-+]?[0-9]+\\.[0-9]";
      } else if (token == "t") {
        pattern += "[0-9]+(\\.[0-9]+)?";
      } else if (token == "s") {
        pattern += "s?";
      } else if (token == "any") {
        pattern += ".*";
      } else if (name == "size") {
        // The input's size is computed from the fixture, so the report is checked against a figure
        // that the tool did not supply.
        pattern += RegexQuoted(Grouped(FixtureSize(value)));
      } else if (name == "now") {
        pattern += RegexQuoted(Grouped(SizeNow(value)));
      } else if (name == "change") {
        // Without an arrow both sides use the same names, as for a file rewritten in place.
        // "in.png>out.png" takes the old size from the fixture in.png and the new one from out.png
        // on disk.
        const std::size_t arrow = value.find('>');
        const std::string before = value.substr(0, arrow);
        const std::string after = arrow == std::string::npos ? before : value.substr(arrow + 1);
        // Both sides accept sums, so the summary's percentage is worked out from the two totals
        // and not from the percentages of the single files.
        pattern += RegexQuoted(Percentage(FixtureSize(before), SizeNow(after)));
      } else {
        // A mistyped token would otherwise vanish from the pattern and leave a mismatch that is
        // hard to explain.
        ADD_FAILURE() << "unknown token " << token;
      }
      // Continues behind the closing brace, so a token's own text is never scanned again.
      i = close + 1;
    }
    return pattern;
  }

  // Lines are paired by position, so both their order and their number count. The size assertion
  // has to come first, because the loop indexes the actual lines with the table's index.
  void ExpectLines(const char* stream, const std::string& text, const std::vector<std::string>& wanted) const {
    SCOPED_TRACE(stream);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), wanted.size()) << text;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const std::string pattern = Pattern(wanted[i]);
      // regex_match has to cover the entire line. Extra text at either end fails unless the row
      // allows it with {any}.
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(pattern))) << lines[i] << "\n  should match " << pattern;
    }
  }
};

// Colour of every fully transparent pixel (or palette entry) black, everything else as in `before`.
void ExpectBlackenedCopy(const Bytes& before, const Bytes& after) {
  // Compares the stored form, not only the look: the colour type must be the same and every sample
  // is checked in its own format.
  const OracleImage in = DecodeWithLibpng(before);
  const OracleImage out = DecodeWithLibpng(after);
  ASSERT_TRUE(in.ok) << in.error;
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_EQ(out.colorType, in.colorType);
  ASSERT_EQ(out.samples.size(), in.samples.size());
  // Blackening a palette image may touch PLTE alone, so the indices and the alpha values have to
  // be equal as they are.
  if (in.colorType == 3) {
    EXPECT_EQ(out.samples, in.samples) << "indices";
    EXPECT_EQ(out.paletteAlpha, in.paletteAlpha);
    ASSERT_EQ(out.palette.size(), in.palette.size());
    for (std::size_t i = 0; i < in.palette.size(); ++i) {
      // Three palette bytes make an entry, so byte 5 belongs to entry 1. tRNS may be shorter than
      // the palette, and entries beyond its end are opaque, which is why the size is tested before
      // the alpha is read.
      const bool hidden = i / 3 < in.paletteAlpha.size() && in.paletteAlpha[i / 3] == 0;
      EXPECT_EQ(out.palette[i], hidden ? 0 : in.palette[i]) << "palette byte " << i;
    }
    return;
  }
  const std::size_t channels = static_cast<std::size_t>(in.channels);
  // Only grey with alpha and RGBA carry alpha in the samples. For the other types hidden stays
  // false, and every sample must equal the input's.
  const bool hasAlpha = in.colorType == 4 || in.colorType == 6;
  for (std::size_t i = 0; i < in.samples.size(); i += channels) {
    const bool hidden = hasAlpha && in.samples[i + channels - 1] == 0;
    for (std::size_t c = 0; c < channels; ++c) {
      // With alpha, the last channel of a pixel is not a colour and must survive. For RGBA that is
      // c = 3, where 3 + 1 < 4 is false, so the original value is expected there even in a hidden
      // pixel.
      const bool colour = c + 1 < channels || !hasAlpha;
      ASSERT_EQ(out.samples[i + c], hidden && colour ? 0 : in.samples[i + c]) << "sample " << i + c;
    }
  }
}

// Each --json line by its path: the fields as jq prints them (null as null, text unquoted).
std::map<std::string, std::map<std::string, std::string>> JsonByPath(const std::string& jsonLines) {
  // jq parses the lines, so output that is not valid JSON fails here. tojson turns numbers and
  // null into text, the map replaces a missing text field by "null", and @tsv puts the nine values
  // on one line. jq's keys come sorted, whatever order the tool wrote them in.
  const ProcessResult parsed = RunProcess(
      "/usr/bin/jq",
      {"-r", "[.path, .output, .status, (.bytes_in|tojson), (.bytes_out|tojson), (.blackened|tojson), "
             "(.palette_entries|tojson), .message, (keys|join(\",\"))] | map(. // \"null\") | @tsv"},
      jsonLines);
  EXPECT_EQ(parsed.exitStatus, 0) << parsed.standardError << jsonLines;
  // The order must match the array in the jq program, since the columns carry no names.
  static const char* kFields[] = {"path", "output", "status", "bytes_in", "bytes_out", "blackened", "palette_entries",
                                  "message", "keys"};
  std::map<std::string, std::map<std::string, std::string>> objects;
  for (const std::string& line : Lines(parsed.standardOutput)) {
    std::map<std::string, std::string> fields;
    std::size_t from = 0;
    for (const char* field : kFields) {
      // Cuts the line at each tab. The last column has no tab after it, so it takes the rest, and
      // from moves to the end of the line.
      const std::size_t tab = line.find('\t', from);
      fields[field] = line.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
      from = tab == std::string::npos ? line.size() : tab + 1;
    }
    // A second object for the same path would replace the first. JsonFields therefore counts the
    // output lines as well as the entries of this map.
    objects[fields["path"]] = fields;
  }
  return objects;
}

// Builds the whole table, fixtures included, when the suite is instantiated. The rows are
// independent: each gets its own folder and can be run alone by its id. The comments between them
// follow the sections of the documentation.
std::vector<Case> Cases() {
  // The banner's first line: the tool and its version, then anything.
  std::string banner = "pngblack ";
  // The version comes from the build, so the rows need no edit when it changes. Pattern quotes it,
  // so its dots match only dots.
  banner += PNGBLACK_VERSION;
  banner += "{any}";
  // In alphabetical order because jq sorts the keys; a field listed elsewhere would not compare
  // equal.
  const std::string keys = "blackened,bytes_in,bytes_out,message,output,palette_entries,path,status";
  std::vector<Case> cases;
  // Taking the Case by value lets each row be written as a plain braced list, and the move spares
  // a second copy of its fixtures.
  auto add = [&cases](Case c) { cases.push_back(std::move(c)); };

  // README Usage, the report quoted under the first paragraph; manual COMMAND LINE, the same lines.
  add({"ReportLinesAndSummary", "README Usage / manual COMMAND LINE: report lines and summary of pngblack -r icons",
       {{"icons/a.png", Gradient()}, {"icons/b.png", Palette()}, {"icons/c.png", Grey()}},
       "pngblack -r icons", 0,
       std::vector<std::string>{
           "icons/a.png: {size:icons/a.png} -> {now:icons/a.png} bytes ({change:icons/a.png} %), 248 transparent pixels blackened",
           "icons/b.png: {size:icons/b.png} -> {now:icons/b.png} bytes ({change:icons/b.png} %), 2 transparent palette "
           "entries blackened",
           "icons/c.png: no alpha channel, left as it is",
           "3 files: 2 written, 1 skipped, 0 failed; {size:icons/a.png+icons/b.png} -> {now:icons/a.png+icons/b.png} "
           "bytes ({change:icons/a.png+icons/b.png} %) in {t} s"},
       std::vector<std::string>{},
       {{"icons/a.png", Fate::kBlackened, ""}, {"icons/b.png", Fate::kBlackened, ""}, {"icons/c.png", Fate::kSame, ""}}});

  // README Usage, the examples block.
  add({"ExampleInPlace", "README Usage examples: pngblack *.png  # in place",
       {{"a.png", SmallRgba(1)}, {"b.png", SmallRgba(2)}, {"c.png", Grey()}},
       "pngblack *.png", 0,
       std::vector<std::string>{"a.png: {size:a.png} -> {now:a.png} bytes ({change:a.png} %), 4 transparent pixels blackened",
                                "b.png: {size:b.png} -> {now:b.png} bytes ({change:b.png} %), 4 transparent pixels blackened",
                                "c.png: no alpha channel, left as it is",
                                "3 files: 2 written, 1 skipped, 0 failed; {size:a.png+b.png} -> {now:a.png+b.png} bytes "
                                "({change:a.png+b.png} %) in {t} s"},
       std::vector<std::string>{},
       {{"a.png", Fate::kBlackened, ""}, {"b.png", Fate::kBlackened, ""}, {"c.png", Fate::kSame, ""}}});
  // The output path keeps what lies below photos and drops photos itself. The two kSame fates show
  // that the inputs stay when -d sends the results elsewhere.
  add({"ExampleUnderAnotherFolder", "README Usage examples: pngblack -r -d black photos  # photos/x/y.png as black/x/y.png",
       {{"photos/x/y.png", SmallRgba(1)}, {"photos/z.png", SmallRgba(2)}},
       "pngblack -r -d black photos", 0, std::nullopt, std::vector<std::string>{},
       {{"black/x/y.png", Fate::kBlackened, "photos/x/y.png"},
        {"black/z.png", Fate::kBlackened, "photos/z.png"},
        {"photos/x/y.png", Fate::kSame, ""},
        {"photos/z.png", Fate::kSame, ""}}});
  // The new size is that of out.png, so the change token needs its two-name form; in.png keeps its
  // old size.
  add({"ExampleOneFileToAnother", "README Usage examples: pngblack --out out.png in.png  # one file to another",
       {{"in.png", Gradient()}}, "pngblack --out out.png in.png", 0,
       std::vector<std::string>{
           "in.png: {size:in.png} -> {now:out.png} bytes ({change:in.png>out.png} %), 248 transparent pixels blackened",
           "1 file{s}: 1 written, 0 skipped, 0 failed; {size:in.png} -> {now:out.png} bytes ({change:in.png>out.png} %) in {t} s"},
       std::vector<std::string>{},
       {{"out.png", Fate::kBlackened, "in.png"}, {"in.png", Fate::kSame, ""}}});
  add({"ExampleStrongestLevel", "README Usage examples: pngblack -o4 *.png  # the strongest level",
       {{"a.png", Gradient()}, {"b.png", SmallRgba()}}, "pngblack -o4 *.png", 0, std::nullopt, std::vector<std::string>{},
       {{"a.png", Fate::kBlackened, ""}, {"b.png", Fate::kBlackened, ""}}});
  // Standard output carries the image, so the report is expected on standard error, with the input
  // named "-". The libpng check shows that no report text was mixed into the image.
  add({"ExampleStandardInputToOutput", "README Usage examples: pngblack - < in.png > out.png",
       {{"in.png", SmallRgba()}}, "pngblack - < in.png > out.png", 0, std::nullopt,
       std::vector<std::string>{"-: {size:in.png} -> {now:out.png} bytes ({change:in.png>out.png} %), 4 transparent pixels blackened",
                                "1 file{s}: 1 written, 0 skipped, 0 failed; {n} -> {n} bytes ({p} %) in {t} s"},
       {{"out.png", Fate::kBlackened, "in.png"}, {"in.png", Fate::kSame, ""}},
       [](RowRun& run) { EXPECT_EQ(LibpngComplaint(ReadFile(run.At("out.png"))), "") << "out.png holds the PNG alone"; }});
  // The shell returns the status of the last command in a pipe, so the 0 here is jq's. Only the
  // two files with hidden colours may pass the filter, and the folder must still hold photos
  // alone.
  add({"ExampleDryRunJsonThroughJq",
       "README Usage examples / manual EXAMPLES: pngblack -n --json -r photos | jq -r 'select(.blackened > 0) | .path'",
       {{"photos/a.png", SmallRgba()}, {"photos/b.png", Grey()}, {"photos/c.png", Flat()}, {"photos/d/e.png", Gradient()}},
       "pngblack -n --json -r photos | jq -r 'select(.blackened > 0) | .path'", 0,
       std::vector<std::string>{"photos/a.png", "photos/d/e.png"}, std::vector<std::string>{},
       {{"photos/a.png", Fate::kSame, ""}, {"photos/b.png", Fate::kSame, ""}, {"photos/c.png", Fate::kSame, ""},
        {"photos/d/e.png", Fate::kSame, ""}},
       [](RowRun& run) { EXPECT_EQ(run.folder.Entries(), std::vector<std::string>{"photos"}); }});

  // README Usage, the options table.
  add({"LowerOMaxAndSevenAreLevelFour", "README options: -o also takes max, and optipng's 5-7 as 4",
       {{"a.png", Gradient()}, {"b.png", Gradient()}, {"c.png", Gradient()}},
       "pngblack -o max a.png && pngblack -o 7 b.png && pngblack -O 4 c.png", 0, std::nullopt, std::vector<std::string>{},
       {{"a.png", Fate::kBlackened, ""}, {"b.png", Fate::kIdentical, "a.png"}, {"c.png", Fate::kIdentical, "a.png"},
        {"max", Fate::kAbsent, ""}, {"7", Fate::kAbsent, ""}}});
  // Counterpart of the row before: the same -o takes a value as a level when it is one and as an
  // output name otherwise.
  add({"LowerOWithAFileNamesTheOutput", "README options: -o FILE, with a value that is no level, still names the output",
       {{"in.png", SmallRgba()}}, "pngblack -o out.png in.png", 0, std::nullopt, std::vector<std::string>{},
       {{"out.png", Fate::kBlackened, "in.png"}, {"in.png", Fate::kSame, ""}}});
  // The option counts from 1 while PNG numbers its filter types from 0, so -f 1 must appear as
  // type 0 in the file and -f 5 as type 4.
  add({"FilterNumbersOneToFive", "README Habits: -f numbers filters 1-5 (None to Paeth), and -f 5 is Paeth",
       {{"in.png", Gradient()}}, "pngblack -O0 -f 1 --out one.png in.png && pngblack -O0 -f 5 --out five.png in.png", 0,
       std::nullopt, std::vector<std::string>{},
       {{"one.png", Fate::kBlackened, "in.png"}, {"five.png", Fate::kBlackened, "in.png"}},
       [](RowRun& run) {
         // One entry for each of the gradient's 32 rows, so a single row with another filter fails
         // the comparison.
         EXPECT_EQ(RowFilterTypes(ReadFile(run.At("one.png"))), std::vector<int>(32, 0));
         EXPECT_EQ(RowFilterTypes(ReadFile(run.At("five.png"))), std::vector<int>(32, 4));
       }});
  // The fixture is aged first. The file is rewritten by the run, so it can only show the old time
  // if the tool set it again.
  add({"PreserveKeepsTheTime", "README options: -p keeps the input's modification time on the output",
       {{"a.png", SmallRgba()}}, "pngblack -p a.png", 0, std::nullopt, std::vector<std::string>{},
       {{"a.png", Fate::kBlackened, ""}},
       [](RowRun& run) { EXPECT_EQ(fs::last_write_time(run.At("a.png")), run.aged); }, true});
  // The reports still tell what would be blackened, while bytes, times and the folder's list of
  // names all have to stay as they were.
  add({"DryRunWritesNothing", "README options: -n reads and blackens in memory, reports, writes nothing",
       {{"a.png", SmallRgba()}, {"grey.png", Grey()}}, "pngblack -n a.png grey.png", 0,
       std::vector<std::string>{"a.png: {any}4 transparent pixels blackened{any}", "grey.png: no alpha channel, left as it is",
                                "{any}"},
       std::vector<std::string>{}, {{"a.png", Fate::kSame, ""}, {"grey.png", Fate::kSame, ""}},
       [](RowRun& run) {
         EXPECT_EQ(run.folder.Entries(), (std::vector<std::string>{"a.png", "grey.png"}));
         // Equal bytes would not reveal a rewrite with the same content; the aged time does.
         for (const char* name : {"a.png", "grey.png"}) EXPECT_EQ(fs::last_write_time(run.At(name)), run.aged) << name;
       },
       true});
  // Two working copies of 1 MiB of pixels need about 2 MiB, which is over the limit of 1M and well
  // under 16M.
  add({"MemoryRefusesAnImageThatAlonePassesIt",
       "README options: -m SIZE, one image whose estimate alone passes it fails at once (2 working copies at -O0)",
       {{"big.png", LargeHeader()}}, "pngblack -O0 -m 1M big.png", 1, std::nullopt,
       std::vector<std::string>{"big.png: {any}, left as it is"}, {{"big.png", Fate::kSame, ""}},
       [](RowRun& run) {
         // The same file within a limit it fits: the refusal came from the limit.
         const ProcessResult fits = run.Shell("pngblack -O0 -m 16M big.png");
         // Without this second run the row would also pass if the tool refused the image for some
         // other reason.
         EXPECT_EQ(fits.exitStatus, 0) << fits.standardError;
       }});
  // Equal fixtures under two names, so byte equality of the results compares a run without the
  // check against one with it.
  add({"NoVerifyWritesTheSameFile", "README options: --no-verify only skips reading the new file back",
       {{"a.png", Gradient()}, {"b.png", Gradient()}}, "pngblack --no-verify a.png && pngblack b.png", 0, std::nullopt,
       std::vector<std::string>{}, {{"a.png", Fate::kBlackened, ""}, {"b.png", Fate::kIdentical, "a.png"}}});
  // Like the standard input example, the report moves to standard error so that the redirected
  // file holds only the image.
  add({"StdoutTakesThePngAndTheReportMovesAside", "README options: --stdout writes the PNG to standard output, the report to standard error",
       {{"a.png", SmallRgba()}}, "pngblack --stdout a.png > out.png", 0, std::nullopt,
       std::vector<std::string>{"a.png: {size:a.png} -> {now:out.png} bytes ({change:a.png>out.png} %), 4 transparent pixels blackened",
                                "1 file{s}: 1 written, 0 skipped, 0 failed; {n} -> {n} bytes ({p} %) in {t} s"},
       {{"out.png", Fate::kBlackened, "a.png"}, {"a.png", Fate::kSame, ""}}});
  // b.PNG is created before a.png, yet a.png must be reported first. The link's target is relative
  // to photos and lies outside the folder walked: following it would make the count 3 and rewrite
  // elsewhere/x.png.
  add({"RecursiveWalksPngFilesSortedWithoutLinks",
       "README options / manual -r: files ending in .png (any case), sorted; symbolic links are not followed",
       {{"photos/b.PNG", SmallRgba(2)}, {"photos/a.png", SmallRgba(1)}, {"photos/notes.txt", Text("not a png\n")},
        {"elsewhere/x.png", SmallRgba(3)}},
       "pngblack -r photos", 0,
       std::vector<std::string>{"photos/a.png: {any}", "photos/b.PNG: {any}", "2 files: 2 written, 0 skipped, 0 failed; {any}"},
       std::vector<std::string>{},
       {{"photos/a.png", Fate::kBlackened, ""}, {"photos/b.PNG", Fate::kBlackened, ""},
        {"photos/notes.txt", Fate::kSame, ""}, {"elsewhere/x.png", Fate::kSame, ""}},
       nullptr, false,
       [](const std::string& folder) { fs::create_symlink("../elsewhere/x.png", folder + "/photos/link.png"); }});
  // Two rules in one run: a file found by walking keeps its path below the folder, and one given
  // by name keeps only its name. The kAbsent fates rule out black/photos and black/extra.
  add({"DirKeepsPathsBelowTheFolderOrTheName",
       "README options / manual -d: the path relative to the folder it was found under (a file given by name: its name)",
       {{"photos/x/y.png", SmallRgba(1)}, {"extra/q.png", SmallRgba(2)}}, "pngblack -r -d black photos extra/q.png", 0,
       std::nullopt, std::vector<std::string>{},
       {{"black/x/y.png", Fate::kBlackened, "photos/x/y.png"}, {"black/q.png", Fate::kBlackened, "extra/q.png"},
        {"black/extra", Fate::kAbsent, ""}, {"black/photos", Fate::kAbsent, ""}}});

  // README Usage, --json.
  const std::string jsonRun = "pngblack --json -O0 -l 0 a.png grey.png flat.png bad.png";
  // One file for each outcome: a.png is written, grey.png skipped, flat.png left unchanged and
  // bad.png failed. The same run serves several rows, so each claim about bytes_out fails under
  // its own name.
  const std::vector<std::pair<std::string, Bytes>> jsonFiles = {
      {"a.png", Gradient()}, {"grey.png", Grey()}, {"flat.png", Flat()}, {"bad.png", BadCrc()}};
  // The failure is announced on standard error even with --json, and it alone sets the exit status
  // to 1.
  const std::vector<std::string> jsonErr = {"bad.png: EPngInvalidCRC: {any}, left as it is"};
  // Standard output is not matched line by line here, as the order of the JSON fields is not part
  // of the claim.
  add({"JsonFields", "README --json: one object per file with path, output, status, bytes_in, bytes_out, blackened, "
                     "palette_entries, message",
       jsonFiles, jsonRun, 1, std::nullopt, jsonErr, {},
       [keys](RowRun& run) {
         // Four lines and four different paths together mean exactly one object per file.
         EXPECT_EQ(Lines(run.result.standardOutput).size(), 4u) << run.result.standardOutput;
         const auto objects = JsonByPath(run.result.standardOutput);
         ASSERT_EQ(objects.size(), 4u) << run.result.standardOutput;
         // Equality of the whole key list also refuses extra fields, so a still image must not
         // carry the frames field of an animation.
         for (const auto& [path, fields] : objects) EXPECT_EQ(fields.at("keys"), keys) << path;
         EXPECT_EQ(objects.at("a.png").at("status"), "written");
         EXPECT_EQ(objects.at("grey.png").at("status"), "skipped");
         // The run asks for -O0 -l 0, a stored encoding. It cannot beat the level 9 fixture, and
         // there is nothing to blacken.
         EXPECT_EQ(objects.at("flat.png").at("status"), "unchanged");
         EXPECT_EQ(objects.at("bad.png").at("status"), "failed");
         EXPECT_EQ(objects.at("a.png").at("bytes_in"), std::to_string(run.Fixture("a.png").size()));
         EXPECT_EQ(objects.at("a.png").at("blackened"), "248");
         EXPECT_EQ(objects.at("a.png").at("palette_entries"), "0");
         EXPECT_EQ(objects.at("grey.png").at("message"), "no alpha channel, left as it is");
         EXPECT_EQ(objects.at("flat.png").at("message"),
                   Grouped(run.Fixture("flat.png").size()) + " bytes, unchanged: nothing to blacken, no smaller encoding");
         const std::string a = objects.at("a.png").at("message");
         // Reuses the table's tokens on the JSON message, which holds the same sentence as the
         // plain report without the file's name in front.
         EXPECT_TRUE(std::regex_match(a, std::regex(run.Pattern(
                                             "{size:a.png} -> {now:a.png} bytes ({change:a.png} %), 248 transparent pixels blackened"))))
             << a;
         // rfind with position 0 can only match at the very start, so this asks whether the
         // message begins with the error class.
         EXPECT_EQ(objects.at("bad.png").at("message").rfind("EPngInvalidCRC: ", 0), 0u) << objects.at("bad.png").at("message");
       }});
  add({"JsonBytesOutOfWritten", "README --json: bytes_out, the bytes written", jsonFiles, jsonRun, 1, std::nullopt, jsonErr,
       {{"a.png", Fate::kBlackened, ""}},
       [](RowRun& run) {
         // The figure is compared with the file on disk. The square brackets give an empty string
         // for a missing path or field, which fails the comparison instead of throwing.
         EXPECT_EQ(JsonByPath(run.result.standardOutput)["a.png"]["bytes_out"], std::to_string(fs::file_size(run.At("a.png"))));
       }});
  add({"JsonBytesOutOfUnchanged", "README --json: bytes_out for unchanged, the size the file keeps", jsonFiles, jsonRun, 1,
       std::nullopt, jsonErr, {{"flat.png", Fate::kSame, ""}},
       [](RowRun& run) {
         // An unchanged file still has a size to report, unlike the skipped and failed ones, whose
         // value is null.
         EXPECT_EQ(JsonByPath(run.result.standardOutput)["flat.png"]["bytes_out"], std::to_string(run.Fixture("flat.png").size()));
       }});
  add({"JsonBytesOutNullForSkippedAndFailed", "README --json: bytes_out null for skipped and failed", jsonFiles, jsonRun, 1,
       std::nullopt, jsonErr, {{"grey.png", Fate::kSame, ""}, {"bad.png", Fate::kSame, ""}},
       [](RowRun& run) {
         auto objects = JsonByPath(run.result.standardOutput);
         EXPECT_EQ(objects["grey.png"]["bytes_out"], "null");
         EXPECT_EQ(objects["bad.png"]["bytes_out"], "null");
       }});
  // Measures the file on disk, where the README's row uses the fixture. The kSame fate ties the
  // two together.
  add({"ManualJsonBytesOutOfUnchangedIsTheSizeKept",
       "manual --json: bytes_out for unchanged, the size the file keeps", jsonFiles, jsonRun, 1, std::nullopt, jsonErr,
       {{"flat.png", Fate::kSame, ""}},
       [](RowRun& run) {
         EXPECT_EQ(JsonByPath(run.result.standardOutput)["flat.png"]["bytes_out"],
                   std::to_string(fs::file_size(run.At("flat.png"))));
       }});
  // The dry run leaves a.png alone, so the real run in more starts from the same input, and its
  // output shows what the promised size should be.
  add({"JsonBytesOutOfWouldWrite", "README --json: status would write, bytes_out the bytes that would be written",
       {{"a.png", Gradient()}}, "pngblack -n --json a.png", 0, std::nullopt, std::vector<std::string>{},
       {{"a.png", Fate::kSame, ""}},
       [](RowRun& run) {
         auto objects = JsonByPath(run.result.standardOutput);
         EXPECT_EQ(objects["a.png"]["status"], "would write");
         const ProcessResult real = run.Shell("pngblack --out made.png a.png");
         ASSERT_EQ(real.exitStatus, 0) << real.standardError;
         EXPECT_EQ(objects["a.png"]["bytes_out"], std::to_string(fs::file_size(run.At("made.png"))));
       }});
  // For a palette image the two counts differ: 2 entries changed colour, and 128 of the 256 pixels
  // use them. Entry 3 is transparent too but black already, so neither count includes it.
  add({"JsonCountsPixelsWhoseColourChangedAndPaletteEntries",
       "README --json: blackened (pixels whose colour changed), palette_entries",
       {{"p.png", Palette()}, {"g.png", Gradient()}}, "pngblack --json p.png g.png", 0, std::nullopt,
       std::vector<std::string>{}, {{"p.png", Fate::kBlackened, ""}, {"g.png", Fate::kBlackened, ""}},
       [](RowRun& run) {
         auto objects = JsonByPath(run.result.standardOutput);
         EXPECT_EQ(objects["p.png"]["blackened"], "128");
         EXPECT_EQ(objects["p.png"]["palette_entries"], "2");
         EXPECT_EQ(objects["g.png"]["blackened"], "248");  // not the 8 transparent pixels black already
         EXPECT_EQ(objects["g.png"]["palette_entries"], "0");
       }});

  // README Usage, the bullet list; manual COMMAND LINE, the paragraph after the report.
  add({"PaletteEntriesTurnBlack",
       "README bullets / manual: a palette image's fully transparent entries turn black, every index stays",
       {{"p.png", Palette()}}, "pngblack p.png", 0,
       std::vector<std::string>{
           "p.png: {size:p.png} -> {now:p.png} bytes ({change:p.png} %), 2 transparent palette entries blackened",
           "1 file{s}: 1 written, 0 skipped, 0 failed; {any}"},
       std::vector<std::string>{}, {{"p.png", Fate::kBlackened, ""}}});
  // Blackening a palette alters PLTE and no index. The -O0 -l 0 run can only offer a stored
  // stream, larger than the level 9 one, so the input's stream is expected byte for byte.
  add({"ImageDataKeptWhenItIsTheSmaller",
       "README bullets / manual: where no stored sample changed, the input's IDAT chunks are written again when smaller",
       {{"p.png", Palette(true)}}, "pngblack -O0 -l 0 --out out.png p.png", 0, std::nullopt,
       std::vector<std::string>{}, {{"out.png", Fate::kBlackened, "p.png"}},
       [](RowRun& run) {
         EXPECT_EQ(ImageDataOf(ReadFile(run.At("out.png"))), ImageDataOf(Palette(true)));
       }});
  // gAMA affects how the colours are shown and stays, while tEXt only tells about the image and
  // goes.
  add({"StripSafe", "README options / manual: --strip safe drops what only describes the image",
       {{"p.png", Palette(true)}}, "pngblack --strip safe --out out.png p.png", 0, std::nullopt,
       std::vector<std::string>{}, {{"out.png", Fate::kBlackened, "p.png"}}, [](RowRun& run) {
         EXPECT_EQ(ChunkTypesOf(ReadFile(run.At("out.png"))),
                   (std::vector<std::string>{"IHDR", "gAMA", "PLTE", "tRNS", "IDAT", "IEND"}));
       }});
  // tRNS is ancillary by its name, but without it the hidden palette entries would turn opaque, so
  // it must survive.
  add({"StripAll", "README options / manual: --strip all drops every ancillary chunk but tRNS",
       {{"p.png", Palette(true)}}, "pngblack --strip all --out out.png p.png", 0, std::nullopt,
       std::vector<std::string>{}, {{"out.png", Fate::kBlackened, "p.png"}}, [](RowRun& run) {
         EXPECT_EQ(ChunkTypesOf(ReadFile(run.At("out.png"))),
                   (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
       }});
  // Naming one type must leave the others alone: tEXt is still there, in its place ahead of the
  // image data.
  add({"StripListed", "README options / manual: --strip with a list of types drops those",
       {{"p.png", Palette(true)}}, "pngblack --strip gAMA --out out.png p.png", 0, std::nullopt,
       std::vector<std::string>{}, {{"out.png", Fate::kBlackened, "p.png"}}, [](RowRun& run) {
         EXPECT_EQ(ChunkTypesOf(ReadFile(run.At("out.png"))),
                   (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "tEXt", "IDAT", "IEND"}));
       }});
  // Both sizes in the summary are the fixture's, as the file did not change. {p} leaves open how a
  // change of zero is signed, and the aged time shows that the file was not rewritten.
  add({"UnchangedFileIsReportedAndKept",
       "README bullets / manual: never larger for nothing, '...: 3,271 bytes, unchanged: nothing to blacken, no smaller "
       "encoding', bytes and time stay, counted in the summary with its size on both sides",
       {{"flat.png", Flat()}}, "pngblack -O0 -l 0 flat.png", 0,
       std::vector<std::string>{"flat.png: {size:flat.png} bytes, unchanged: nothing to blacken, no smaller encoding",
                                "1 file{s}: 0 written, 1 unchanged, 0 skipped, 0 failed; {size:flat.png} -> {size:flat.png} "
                                "bytes ({p} %) in {t} s"},
       std::vector<std::string>{}, {{"flat.png", Fate::kSame, ""}},
       [](RowRun& run) { EXPECT_EQ(fs::last_write_time(run.At("flat.png")), run.aged); }, true});
  // Three ways to send the output elsewhere, each compared with the input's own bytes. Neither
  // stream is checked, because the three commands mix their reports.
  add({"UnchangedFileElsewhereGetsTheInputsBytes",
       "README bullets / manual: where the output goes elsewhere (--out, -d, --stdout), the input's bytes are written there",
       {{"flat.png", Flat()}},
       "pngblack -O0 -l 0 --out out.png flat.png && pngblack -O0 -l 0 -d dir flat.png && "
       "pngblack -O0 -l 0 --stdout flat.png > std.png",
       0, std::nullopt, std::nullopt,
       {{"out.png", Fate::kSame, "flat.png"}, {"dir/flat.png", Fate::kSame, "flat.png"}, {"std.png", Fate::kSame, "flat.png"},
        {"flat.png", Fate::kSame, ""}}});
  // The size must have grown, which is the proof that a new encoding replaced the smaller
  // original. {p} is used because Percentage writes growth without a sign.
  add({"ForceWritesTheNewEncoding", "README bullets / manual --force: writes the new encoding anyway",
       {{"flat.png", Flat()}}, "pngblack -O0 -l 0 --force flat.png", 0,
       std::vector<std::string>{"flat.png: {size:flat.png} -> {now:flat.png} bytes ({p} %){any}", "{any}"},
       std::vector<std::string>{}, {{"flat.png", Fate::kBlackened, ""}},
       [](RowRun& run) { EXPECT_GT(fs::file_size(run.At("flat.png")), run.Fixture("flat.png").size()); }});
  // Same image and level 0 as the unchanged rows, but here an output is expected. Its bars
  // separate input, filter, level and output; the closing bar belongs to the form. /dev/null ends
  // any wait for a line at once.
  add({"OneArgumentFormAlwaysWrites", "README bullets: the one-argument form always writes",
       {{"flat.png", Flat()}}, "pngblack 'flat.png|5|0|out.png|' </dev/null", 0, std::nullopt, std::vector<std::string>{},
       {{"out.png", Fate::kBlackened, "flat.png"}}});
  // Covers both ways of having no alpha channel: no transparency at all, and a key colour in tRNS.
  add({"NoAlphaIsLeftWithoutWaiting",
       "README bullets / manual: an image without alpha, or transparent only through a tRNS key colour: '...: no alpha "
       "channel, left as it is', not written, nothing waits for input",
       {{"grey.png", Grey()}, {"key.png", KeyColour()}}, "pngblack grey.png key.png", 0,
       std::vector<std::string>{"grey.png: no alpha channel, left as it is", "key.png: no alpha channel, left as it is",
                                "2 files: 0 written, 2 skipped, 0 failed{any}"},
       std::vector<std::string>{}, {{"grey.png", Fate::kSame, ""}, {"key.png", Fate::kSame, ""}},
       [](RowRun& run) {
         // The summary arrives while standard input is still open.
         std::string command = "cd '";
         // This helper is not given a working folder, so the command changes into it first. The
         // helper holds standard input open until it has seen the text, so a tool that waited for
         // a line would never get to print the summary.
         command += run.folder.Path();
         command += "' && pngblack grey.png key.png";
         const ProcessResult open = RunProcessAnswering("/bin/sh", {"-c", ShellLine(command)}, "0 failed", "\n", 20);
         EXPECT_TRUE(open.promptSeen) << open.standardOutput;
         EXPECT_EQ(open.exitStatus, 0);
       }});
  // The bad file stands in the middle, so the result for c.png shows that the run went on. The
  // summary's totals cover a.png and c.png only.
  add({"FailedFileIsNamedAndTheRunGoesOn",
       "README bullets / manual / EXIT STATUS 1: a failed file is reported on standard error as '...: EPngInvalidCRC: "
       "<message>, left as it is', left as it was, and the run goes on",
       {{"a.png", SmallRgba(1)}, {"bad.png", BadCrc()}, {"c.png", SmallRgba(3)}}, "pngblack a.png bad.png c.png", 1,
       std::vector<std::string>{"a.png: {any}4 transparent pixels blackened", "c.png: {any}4 transparent pixels blackened",
                                "3 files: 2 written, 0 skipped, 1 failed; {size:a.png+c.png} -> {now:a.png+c.png} bytes "
                                "({change:a.png+c.png} %) in {t} s"},
       std::vector<std::string>{"bad.png: EPngInvalidCRC: {any}, left as it is"},
       {{"a.png", Fate::kBlackened, ""}, {"bad.png", Fate::kSame, ""}, {"c.png", Fate::kBlackened, ""}}});
  // Three names for one file: plain, with ./ in front and through a symbolic link. Only the first
  // is reported, and the summary counts one file.
  add({"FileNamedTwiceIsDoneOnce", "README bullets / manual: a file named twice (also through another path or a link) is done once",
       {{"a.png", SmallRgba()}}, "pngblack a.png ./a.png alias.png", 0,
       std::vector<std::string>{"a.png: {any}4 transparent pixels blackened", "1 file{s}: 1 written, 0 skipped, 0 failed; {any}"},
       std::vector<std::string>{}, {{"a.png", Fate::kBlackened, ""}}, nullptr, false,
       [](const std::string& folder) { fs::create_symlink("a.png", folder + "/alias.png"); }});
  // -d out turns a.png into out/a.png, which is the second input. Nothing may have been read or
  // written by then, so both files stay and standard output is empty.
  add({"OutputThatIsAnotherInputIsAUsageError",
       "README bullets / manual / EXIT STATUS 2: an output that would be another input of the run is a usage error",
       {{"a.png", SmallRgba(1)}, {"out/a.png", SmallRgba(2)}}, "pngblack -d out a.png out/a.png", 2,
       std::vector<std::string>{}, std::nullopt, {{"a.png", Fate::kSame, ""}, {"out/a.png", Fate::kSame, ""}}});
  // Files given by name keep only their name under -d, so both would become out/a.png. The folder
  // out must not even be created.
  add({"OneOutputForTwoInputsIsAUsageError", "README bullets / manual / EXIT STATUS 2: one output for two inputs is a usage error",
       {{"a.png", SmallRgba(1)}, {"sub/a.png", SmallRgba(2)}}, "pngblack -d out a.png sub/a.png", 2,
       std::vector<std::string>{}, std::nullopt,
       {{"a.png", Fate::kSame, ""}, {"sub/a.png", Fate::kSame, ""}, {"out", Fate::kAbsent, ""}}});
  // No file may be processed even though a.png is a good one: the command line is judged as a
  // whole first.
  add({"UnknownOptionIsNamedWithAPointerToHelp",
       "README bullets: an unknown option is a usage error, named, with a pointer to --help",
       {{"a.png", SmallRgba()}}, "pngblack --bogus a.png", 2, std::vector<std::string>{}, std::nullopt,
       {{"a.png", Fate::kSame, ""}},
       [](RowRun& run) {
         EXPECT_TRUE(Contains(run.result.standardError, "--bogus")) << run.result.standardError;
         EXPECT_TRUE(Contains(run.result.standardError, "--help")) << run.result.standardError;
       }});
  // Repeating the mistyped word would not pass, since --recursiv does not contain --recursive with
  // its final e.
  add({"MistypedOptionGetsTheClosestSuggested", "README Habits: a mistyped long option gets the closest one suggested (--recursiv)",
       {{"photos/a.png", SmallRgba()}}, "pngblack --recursiv photos", 2, std::vector<std::string>{}, std::nullopt,
       {{"photos/a.png", Fate::kSame, ""}},
       [](RowRun& run) { EXPECT_TRUE(Contains(run.result.standardError, "--recursive")) << run.result.standardError; }});
  // Only one/a.png is compared with its fixture. The other fates then ask that three jobs give the
  // same bytes as one, file by file.
  add({"BytesDoNotDependOnJobs", "README bullets / manual -j: the output bytes do not depend on --jobs",
       {{"a.png", Gradient()}, {"b.png", Palette()}, {"c.png", SmallRgba()}},
       "pngblack -j 1 -d one a.png b.png c.png && pngblack -j 3 -d three a.png b.png c.png", 0, std::nullopt,
       std::vector<std::string>{},
       {{"one/a.png", Fate::kBlackened, "a.png"}, {"three/a.png", Fate::kIdentical, "one/a.png"},
        {"three/b.png", Fate::kIdentical, "one/b.png"}, {"three/c.png", Fate::kIdentical, "one/c.png"}}});
  // Makes two rows from one template, with and without exact, so that the option and the
  // one-argument word are tested as a pair.
  for (const bool exact : {false, true}) {
    // A file to blacken and one with nothing to blacken, which only --force has written.
    std::string command;
    // For g without exact this builds: pngblack -O0 --no-exact --force -f 3 -l 6 --out
    // g-conventional.png g.png && pngblack 'g.png|3|6|g-one.png|' </dev/null. The second pass adds
    // the same two commands for f behind another &&.
    for (const char* name : {"g", "f"}) {
      if (!command.empty()) command += " && ";
      command += "pngblack -O0 ";
      command += exact ? "" : "--no-exact ";
      command += "--force -f 3 -l 6 --out ";
      command += name;
      command += "-conventional.png ";
      command += name;
      command += ".png && pngblack '";
      command += name;
      command += ".png|3|6|";
      command += name;
      command += "-one.png|";
      // The two forms have opposite defaults: the one-argument form has to ask for exact, while
      // the options have to switch it off.
      command += exact ? "exact|" : "";
      command += "' </dev/null";
    }
    // The id has to depend on exact too, as two rows with the same test name would be refused.
    add({exact ? "ExactForceWritesTheOneArgumentFormsExactBytes" : "NoExactForceWritesTheOneArgumentFormsBytes",
         exact ? "README bullets: with -O0 --force, -f F -l L writes exactly the bytes of 'in.png|F|L|out.png|exact|'"
               : "README bullets: with -O0 --no-exact --force, -f F -l L writes exactly the bytes of 'in.png|F|L|out.png|'",
         {{"g.png", Gradient()}, {"f.png", Flat()}}, command, 0, std::nullopt, std::vector<std::string>{},
         {{"g-conventional.png", Fate::kBlackened, "g.png"}, {"g-one.png", Fate::kIdentical, "g-conventional.png"},
          {"f-conventional.png", Fate::kBlackened, "f.png"}, {"f-one.png", Fate::kIdentical, "f-conventional.png"}}});
  }
  // After -- the whole word is a file name, bars included. The file does not exist, so the run
  // fails under that full name. No banner and no out.png show that the one-argument form was not
  // taken.
  add({"DoubleDashNamesAFileHoldingBars",
       "README: pngblack -- 'odd|name.png' names such a file even before it exists",
       {}, "pngblack -- 'odd|name.png|5|9|out.png|'", 1, std::nullopt,
       std::vector<std::string>{"odd|name.png|5|9|out.png|: {any}, left as it is"}, {{"out.png", Fate::kAbsent, ""}},
       [](RowRun& run) { EXPECT_FALSE(Contains(run.result.standardOutput, "pngblack " PNGBLACK_VERSION)); }});

  // README Exit status; manual EXIT STATUS.
  add({"StatusZeroWithSkippedFiles", "README Exit status / manual EXIT STATUS 0: no file failed, skipped ones included",
       {{"grey.png", Grey()}}, "pngblack grey.png", 0, std::nullopt, std::vector<std::string>{}, {{"grey.png", Fate::kSame, ""}}});
  // Levels end at 9, so 10 is refused before a.png is opened; the empty standard output shows that
  // no report was begun.
  add({"StatusTwoForAUsageError", "README Exit status / manual EXIT STATUS 2: a usage error, nothing read or written",
       {{"a.png", SmallRgba()}}, "pngblack -l 10 a.png", 2, std::vector<std::string>{}, std::nullopt,
       {{"a.png", Fate::kSame, ""}}});

  // README Safety; manual SAFETY.
  add({"HardLinkReportSaysTheOtherNameKeepsTheOldFile",
       "README Safety: a hard-linked file is replaced by a rename, '...; 1 other hard link keeps the old file'",
       {{"a.png", SmallRgba()}}, "pngblack a.png", 0,
       std::vector<std::string>{"a.png: {any}4 transparent pixels blackened; 1 other hard link keeps the old file", "{any}"},
       std::vector<std::string>{}, {{"a.png", Fate::kBlackened, ""}, {"b.png", Fate::kSame, "a.png"}}, nullptr, false,
       [](const std::string& folder) { fs::create_hard_link(folder + "/a.png", folder + "/b.png"); }});
  // The shell's ? stands in for the tab and the byte 0x90, which are awkward to type. The literal
  // is split in two because "\x90d" would be read as one longer hex escape. 0x90 alone is not
  // valid UTF-8, and a tab is shown as \x09.
  add({"ReportShowsStrayBytesAsHex",
       "README Safety / manual SAFETY: report lines show control characters and bytes that are not UTF-8 as \\xHH",
       {{"a\tb.png", SmallRgba(1)}, {"c\x90" "d.png", SmallRgba(2)}}, "pngblack a?b.png c?d.png", 0,
       std::vector<std::string>{"a\\x09b.png: {any}", "c\\x90d.png: {any}", "{any}"}, std::vector<std::string>{},
       {{"a\tb.png", Fate::kBlackened, ""}, {"c\x90" "d.png", Fate::kBlackened, ""}}});
  // 0604 is a mode that a newly created file would not get by default, so finding it on the
  // replaced file means that it was copied. The expected value is the same mode spelled out: owner
  // read and write, others read.
  add({"ModeIsCarriedOver", "README Safety / manual SAFETY: owner, mode and extended attributes are carried over",
       {{"a.png", SmallRgba()}}, "pngblack a.png", 0, std::nullopt, std::vector<std::string>{}, {{"a.png", Fate::kBlackened, ""}},
       [](RowRun& run) {
         EXPECT_EQ(fs::status(run.At("a.png")).permissions() & fs::perms::all,
                   fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
       },
       false, [](const std::string& folder) { ASSERT_EQ(chmod((folder + "/a.png").c_str(), 0604), 0); }});
  // The reason itself is left open by {any}; what counts is the failure, its line on standard
  // error and the untouched file.
  add({"InvalidFileFailsAndIsLeft", "README Safety / manual SAFETY: a file with two IHDR chunks fails with the reason and is left",
       {{"two.png", TwoHeaders()}}, "pngblack two.png", 1, std::nullopt, std::vector<std::string>{"two.png: {any}, left as it is"},
       {{"two.png", Fate::kSame, ""}}});
  // script runs the command on a pseudo-terminal, so the tool sees a terminal as its standard
  // output. Its -e option passes on the tool's exit status, which is what the row checks.
  add({"NoPngToATerminal", "README Safety / manual SAFETY: a PNG is not written to a terminal (a usage error)",
       {{"a.png", SmallRgba()}}, "script -qec 'pngblack --stdout a.png' /dev/null", 2, std::nullopt, std::nullopt,
       {{"a.png", Fate::kSame, ""}}});
  // Linux's /dev/full accepts an open and fails every write with "no space left", so the error
  // appears while the image is being written. The input must be left alone all the same.
  add({"FailedWriteToStandardOutputFailsTheFile",
       "README Safety / manual SAFETY: a write to standard output that fails fails the file, status 1",
       {{"a.png", SmallRgba()}}, "pngblack --stdout a.png > /dev/full", 1, std::vector<std::string>{},
       std::vector<std::string>{"a.png: {any}", "{any}"}, {{"a.png", Fate::kSame, ""}}});

  // manual COMMAND LINE and EXAMPLES.
  add({"StandardInputToAFile", "manual COMMAND LINE: - is written to standard output unless --out is given",
       {{"in.png", SmallRgba()}}, "pngblack --out out.png - < in.png", 0, std::nullopt, std::vector<std::string>{},
       {{"out.png", Fate::kBlackened, "in.png"}}});
  // Here -p has to put the input's time on a file that is newly created in another folder, not on
  // the input itself.
  add({"ManualExampleUnderAnotherFolderKeepingTimes",
       "manual EXAMPLES: pngblack -r -p -d black photos, photos/x/y.png as black/x/y.png, keeping the times",
       {{"photos/x/y.png", SmallRgba()}}, "pngblack -r -p -d black photos", 0, std::nullopt, std::vector<std::string>{},
       {{"black/x/y.png", Fate::kBlackened, "photos/x/y.png"}, {"photos/x/y.png", Fate::kSame, ""}},
       [](RowRun& run) { EXPECT_EQ(fs::last_write_time(run.At("black/x/y.png")), run.aged); }, true});
  // The options field takes several words separated by commas. The row checks the pixels of the
  // result and that the input stays.
  add({"ManualExampleExactOnEveryCore", "manual EXAMPLES: pngblack 'big.png|5|9|big-black.png|exact,threads=0|'",
       {{"big.png", Gradient()}}, "pngblack 'big.png|5|9|big-black.png|exact,threads=0|' </dev/null", 0, std::nullopt,
       std::vector<std::string>{}, {{"big-black.png", Fate::kBlackened, "big.png"}, {"big.png", Fate::kSame, ""}}});
  // Input and output are the same path, so the tool has to be done with reading the file before it
  // replaces it.
  add({"ManualExampleOneArgumentInPlace", "manual EXAMPLES: pngblack 'picture.png|5|9|picture.png|' </dev/null",
       {{"picture.png", Gradient()}}, "pngblack 'picture.png|5|9|picture.png|' </dev/null", 0, std::nullopt,
       std::vector<std::string>{}, {{"picture.png", Fate::kBlackened, ""}}});
  // xargs puts the path in both places of the argument, so each file is rewritten in place. Its
  // children get /dev/null as standard input, which ends the wait that grey.png causes and keeps
  // its status at 0.
  add({"FindAndXargsThroughTheOneArgumentForm",
       "README / manual EXAMPLES: find photos -name '*.png' -print0 | xargs -0 -P\"$(nproc)\" -I{} pngblack '{}|5|9|{}|'",
       {{"photos/a.png", Gradient()}, {"photos/x/b.png", SmallRgba()}, {"photos/grey.png", Grey()}},
       "find photos -name '*.png' -print0 | xargs -0 -P\"$(nproc)\" -I{} pngblack '{}|5|9|{}|'", 0, std::nullopt,
       std::vector<std::string>{},
       {{"photos/a.png", Fate::kBlackened, ""}, {"photos/x/b.png", Fate::kBlackened, ""}, {"photos/grey.png", Fate::kSame, ""}}});

  // The one-argument form as the README's usage section and the manual tell it.
  add({"BannerNamesToolAndVersion", "manual DESCRIPTION: the one-argument form prints a banner naming the tool and its version, "
                                    "then an empty line",
       {{"a.png", SmallRgba()}}, "pngblack 'a.png|5|9|out.png|' </dev/null", 0,
       std::vector<std::string>{banner, ""}, std::vector<std::string>{},
       {{"out.png", Fate::kBlackened, "a.png"}}});
  // The palette image counts as without alpha in this form, although the option form blackens its
  // entries. /dev/null answers the wait for the first file, so the other two are run with standard
  // input open.
  add({"NotFoundAlphaWaitsForALineAndWritesNothing",
       "README one-argument form / manual IMAGES WITHOUT ALPHA: 'Not found alpha', a wait for one line, no output, status 0",
       {{"grey.png", Grey()}, {"key.png", KeyColour()}, {"p.png", Palette()}},
       "pngblack 'grey.png|5|9|out.png|' </dev/null", 0,
       std::vector<std::string>{banner, "", "Not found alpha"}, std::vector<std::string>{},
       {{"out.png", Fate::kAbsent, ""}},
       [](RowRun& run) {
         // The prompt must appear while the tool is still running, and the newline sent in answer
         // must let it end with status 0.
         for (const char* name : {"key.png", "p.png"}) {
           SCOPED_TRACE(name);
           std::string command = "cd '";
           command += run.folder.Path();
           command += "' && pngblack '";
           command += name;
           command += "|5|9|out.png|'";
           const ProcessResult waiting =
               RunProcessAnswering("/bin/sh", {"-c", ShellLine(command)}, "Not found alpha\n", "\n", 20);
           EXPECT_TRUE(waiting.promptSeen) << waiting.standardOutput;
           EXPECT_EQ(waiting.exitStatus, 0);
           EXPECT_FALSE(fs::exists(run.At("out.png")));
         }
       }});
  // Four incomplete arguments in a row: a missing input, an empty input path, an empty output path
  // and no closing bar. Each must succeed in silence on standard error, as && stops at the first
  // failure, and no file may appear.
  add({"MissingInputOrEmptyPathDoesNothing",
       "README one-argument form / manual ARGUMENT: with a missing input file or an empty path the tool does nothing, status 0",
       {{"a.png", SmallRgba()}},
       "pngblack 'missing.png|5|9|out.png|' && pngblack '|5|9|out.png|' && pngblack 'a.png|5|9||' && "
       "pngblack 'a.png|5|9|out.png' </dev/null",
       0, std::nullopt, std::vector<std::string>{}, {{"a.png", Fate::kSame, ""}},
       [](RowRun& run) { EXPECT_EQ(run.folder.Entries(), std::vector<std::string>{"a.png"}); }});
  // 9 lies outside 1 to 5 and must give Sub, filter type 1 in the file. The second command shows
  // that a valid number is still taken as given.
  add({"OtherFilterNumberGivesSub", "README one-argument form: filter 1 None ... 5 Paeth; any other number gives Sub",
       {{"g.png", Gradient()}}, "pngblack 'g.png|9|9|nine.png|' && pngblack 'g.png|1|9|one.png|' </dev/null", 0, std::nullopt,
       std::vector<std::string>{}, {{"nine.png", Fate::kBlackened, "g.png"}, {"one.png", Fate::kBlackened, "g.png"}},
       [](RowRun& run) {
         EXPECT_EQ(RowFilterTypes(ReadFile(run.At("nine.png"))), std::vector<int>(32, 1));
         EXPECT_EQ(RowFilterTypes(ReadFile(run.At("one.png"))), std::vector<int>(32, 0));
       }});
  // 12 is out of range, so its output must equal, byte for byte, the one made with an explicit 7.
  add({"OtherLevelGivesSeven", "README one-argument form: level 0 to 9; any other number gives 7",
       {{"g.png", Gradient()}}, "pngblack 'g.png|5|12|twelve.png|' && pngblack 'g.png|5|7|seven.png|' </dev/null", 0,
       std::nullopt, std::vector<std::string>{},
       {{"seven.png", Fate::kBlackened, "g.png"}, {"twelve.png", Fate::kIdentical, "seven.png"}}});
  // The single quotes keep the shell from expanding $5 as a parameter. $5 is 5 and 0x9 is 9, so
  // the result must equal that of the decimal command, and 5 must show up as filter type 4.
  add({"HexadecimalNumbers", "README one-argument form: numbers may be decimal or hexadecimal ($1F, 0x1F)",
       {{"g.png", Gradient()}}, "pngblack 'g.png|$5|0x9|hex.png|' && pngblack 'g.png|5|9|decimal.png|' </dev/null", 0,
       std::nullopt, std::vector<std::string>{},
       {{"decimal.png", Fate::kBlackened, "g.png"}, {"hex.png", Fate::kIdentical, "decimal.png"}},
       [](RowRun& run) { EXPECT_EQ(RowFilterTypes(ReadFile(run.At("hex.png"))), std::vector<int>(32, 4)); }});
  // The wrong word does not change the exit status: one line on standard error, and the image is
  // still written.
  add({"UnknownOptionWordIsNamedAndIgnored",
       "README options field / manual OPTIONS: a word that is not an option is named in one line on standard error, followed "
       "by 'known options: exact, threads=N', and the run goes on",
       {{"a.png", SmallRgba()}}, "pngblack 'a.png|5|9|out.png|fast|' </dev/null", 0, std::nullopt,
       std::vector<std::string>{"{any}fast{any}known options: exact, threads=N"}, {{"out.png", Fate::kBlackened, "a.png"}}});
  // The word is shown together with its value, so optimize=9 has to be in the line as a whole.
  add({"OptionValueNotTakenIsNamedAndIgnored",
       "manual OPTIONS: a value an option does not take is named the same way, and the run goes on",
       {{"a.png", SmallRgba()}}, "pngblack 'a.png|5|9|out.png|optimize=9|' </dev/null", 0, std::nullopt,
       std::vector<std::string>{"{any}optimize=9{any}known options: exact, threads=N"},
       {{"out.png", Fate::kBlackened, "a.png"}}});
  // out.png exists beforehand with other content, so a tool that opened its output before checking
  // the input would be caught here.
  add({"OneArgumentErrorLeavesTheOutput",
       "README Exit status / manual EXIT STATUS, one argument 1: the error class named on standard error, the output not "
       "written, an existing one left",
       {{"bad.png", BadCrc()}, {"out.png", Text("an older file\n")}}, "pngblack 'bad.png|5|9|out.png|' </dev/null", 1,
       std::nullopt, std::nullopt, {{"out.png", Fate::kSame, ""}, {"bad.png", Fate::kSame, ""}},
       [](RowRun& run) { EXPECT_TRUE(Contains(run.result.standardError, "EPngInvalidCRC")) << run.result.standardError; }});
  // The outputs change colour type, so the kBlackened fate cannot be used for them. The inputs are
  // checked by fates and the outputs in more, through ExpectBlackenedPixels.
  add({"ReduceBlackKeyAndOneTransparentEntry",
       "README --reduce and options field reduce / manual reduce: alpha of only 0 and the maximum with no visible "
       "pixel black becomes black as the tRNS key; a palette's fully transparent entries become one black entry, "
       "unused entries go, tRNS ends at the last entry that is not opaque",
       {{"binary.png", BinaryAlpha()}, {"pal.png", Palette()}},
       "pngblack --reduce --out key.png binary.png && pngblack --reduce --out one.png pal.png", 0, std::nullopt,
       std::vector<std::string>{}, {{"binary.png", Fate::kSame, ""}, {"pal.png", Fate::kSame, ""}},
       [](RowRun& run) {
         ExpectBlackenedPixels(run.Fixture("binary.png"), ReadFile(run.At("key.png")));
         ExpectBlackenedPixels(run.Fixture("pal.png"), ReadFile(run.At("one.png")));
         // Returns the data of the first chunk of a type, or nothing when there is none. The at()
         // calls below then throw for a missing chunk instead of reading past its end.
         auto chunkOf = [](const Bytes& file, const std::string& type) {
           for (const ParsedChunk& chunk : ParseChunks(file)) {
             if (chunk.type == type) return chunk.data;
           }
           return Bytes{};
         };
         const Bytes key = ReadFile(run.At("key.png"));
         // Byte 9 of IHDR has gone from 6 to 2: the alpha channel was dropped, and three 16-bit
         // zeros in tRNS name black as the transparent colour.
         EXPECT_EQ(chunkOf(key, "IHDR").at(9), 2) << "RGB";
         EXPECT_EQ(chunkOf(key, "tRNS"), Bytes(6, 0));
         // Entry 0 is the one visible colour; entries 1 to 3 are fully transparent.
         const Bytes one = ReadFile(run.At("one.png"));
         // Of four entries two remain. The transparent ones merge into a single black entry at
         // index 0, ahead of 200, 10, 10. With the transparent entry first, tRNS needs one byte
         // only, as the opaque entry after it may be left out.
         EXPECT_EQ(chunkOf(one, "IHDR").at(9), 3) << "palette";
         EXPECT_EQ(chunkOf(one, "PLTE"), (Bytes{0, 0, 0, 200, 10, 10}));
         EXPECT_EQ(chunkOf(one, "tRNS"), Bytes{0});
       }});
  // README Usage / manual ANIMATIONS, and the frames option word.
  add({"AnimationEveryFrameBlackened",
       "README Usage / manual ANIMATIONS: every fully transparent pixel of every frame blackened, the report line "
       "naming the frames",
       {{"anim.png", Animated()}}, "pngblack anim.png", 0,
       std::vector<std::string>{"anim.png: {any} bytes ({any} %), {n} transparent pixels blackened in {n} frames",
                                "1 file: 1 written, 0 skipped, 0 failed; {any}"},
       std::vector<std::string>{}, {{"anim.png", Fate::kBlackened, ""}},
       [](RowRun& run) {
         // The number of frames comes from libpng's reading of the fixture. The newline after
         // "frames" ties the text to the end of the report line.
         ExpectFramesBlackened(run.Fixture("anim.png"), ReadFile(run.At("anim.png")));
         const std::size_t frames = ReadApngFramesWithLibpng(run.Fixture("anim.png")).frames.size();
         EXPECT_TRUE(Contains(run.result.standardOutput, " in " + std::to_string(frames) + " frames\n"));
       }});
  add({"AnimationJsonCountsFrames", "README --json / manual --json: for an animation frames (how many)",
       {{"anim.png", Animated()}}, "pngblack -n --json anim.png", 0, std::nullopt, std::vector<std::string>{},
       {{"anim.png", Fate::kSame, ""}},
       [](RowRun& run) {
         // The comma behind the number is part of the search, so 3 frames would not be satisfied
         // by a reported 30.
         const std::size_t frames = ReadApngFramesWithLibpng(run.Fixture("anim.png")).frames.size();
         EXPECT_TRUE(Contains(run.result.standardOutput, "\"frames\":" + std::to_string(frames) + ","))
             << run.result.standardOutput;
       }});
  // IHDR is the first chunk and holds size, bit depth and colour type, so equal data means an
  // equal form. Since the frames are read back after --strip all, the chunks that make up the
  // animation have to survive it.
  add({"AnimationReduceKeepsItsForm",
       "README Usage / manual ANIMATIONS: --reduce leaves an animation in its colour type and bit depth",
       {{"anim.png", Animated()}}, "pngblack --reduce --strip all --out out.png anim.png", 0, std::nullopt,
       std::vector<std::string>{}, {{"out.png", Fate::kBlackened, "anim.png"}},
       [](RowRun& run) {
         const Bytes after = ReadFile(run.At("out.png"));
         ExpectFramesBlackened(run.Fixture("anim.png"), after);
         EXPECT_EQ(ParseChunks(after).front().data, ParseChunks(run.Fixture("anim.png")).front().data) << "IHDR";
       }});
  // Three runs tell the cases apart: --reduce, the words frames and reduce together, and reduce
  // alone. Only the last must keep the form, because the frame data it copies untouched would not
  // fit a new palette.
  add({"AnimationReduceOneFormForEveryFrame",
       "README Usage / manual ANIMATIONS, --reduce, and options field / manual OPTIONS, frames: --reduce, and reduce "
       "with frames, pick one colour type, bit depth and palette that holds every frame; reduce without frames leaves "
       "an animation in its colour type and bit depth",
       {{"sprite.png", MovingSprite()}},
       "pngblack -q --reduce --out reduced.png sprite.png && "
       "pngblack 'sprite.png|5|9|framed.png|frames,reduce|' </dev/null && "
       "pngblack 'sprite.png|5|9|plain.png|reduce|' </dev/null",
       0, std::nullopt, std::vector<std::string>{}, {},
       [](RowRun& run) {
         const Bytes sprite = run.Fixture("sprite.png");
         // Three sprite colours and transparent black: a palette, in every frame.
         for (const char* name : {"reduced.png", "framed.png"}) {
           SCOPED_TRACE(name);
           const Bytes reduced = ReadFile(run.At(name));
           // One IHDR and one palette serve the whole file, so the frames are checked both as
           // stored and as composed to show that the common form fits each of them.
           EXPECT_EQ(ParseChunks(reduced).front().data.at(9), 3) << "palette";
           ExpectFramesBlackened(sprite, reduced);
           ExpectSameFramesShown(sprite, reduced);
         }
         const Bytes plain = ReadFile(run.At("plain.png"));
         EXPECT_EQ(ParseChunks(plain).front().data, ParseChunks(sprite).front().data) << "IHDR";
         // Same frame data, chunk by chunk, which together with the equal IHDR means that the
         // frames still decode as before.
         EXPECT_EQ(FrameDataChunks(plain), FrameDataChunks(sprite));
       }});
  add({"BrokenAnimationLeftAsItIs",
       "README Usage / manual ANIMATIONS: an animation that breaks the rules fails with EPngInvalidAnimation and is "
       "left as it is",
       {{"bad.png", BrokenAnimation()}}, "pngblack bad.png", 1, std::nullopt,
       std::vector<std::string>{"bad.png: EPngInvalidAnimation: {any}, left as it is"}, {{"bad.png", Fate::kSame, ""}}});
  // The same input with and without the word: with it the frames are decoded and blackened,
  // without it their chunks must come through unaltered.
  add({"FramesOptionWord",
       "README options field / manual OPTIONS: frames blackens every frame; without it the fdAT chunks are copied "
       "as they were read",
       {{"anim.png", Animated()}},
       "pngblack 'anim.png|5|9|framed.png|frames|' </dev/null && pngblack 'anim.png|5|9|plain.png|' </dev/null", 0,
       std::nullopt, std::vector<std::string>{},
       {{"framed.png", Fate::kBlackened, "anim.png"}, {"plain.png", Fate::kBlackened, "anim.png"}},
       [](RowRun& run) {
         ExpectFramesBlackened(run.Fixture("anim.png"), ReadFile(run.At("framed.png")));
         EXPECT_EQ(FrameDataChunks(ReadFile(run.At("plain.png"))), FrameDataChunks(run.Fixture("anim.png")));
       }});
  // The plain run is the yardstick for the size. The frames are compared as composed, since their
  // rectangles are meant to differ from the input's.
  add({"ReframeOption",
       "README Usage / manual ANIMATIONS, --reframe: the frames' rectangles, blend and dispose operations derived anew, "
       "each frame storing only what changed; every frame shown as before, the smaller of the two written",
       {{"sprite.png", MovingSprite()}},
       "pngblack -q --reframe --out reframed.png sprite.png && pngblack -q --out plain.png sprite.png", 0,
       std::vector<std::string>{}, std::vector<std::string>{}, {},
       [](RowRun& run) {
         const Bytes reframed = ReadFile(run.At("reframed.png"));
         ExpectSameFramesShown(run.Fixture("sprite.png"), reframed);
         EXPECT_LT(reframed.size(), ReadFile(run.At("plain.png")).size());
         const TApngFile read = ReadApngFramesWithLibpng(reframed);
         // Five frames are asserted before frame 1 is indexed. That frame's area must be smaller
         // than the canvas, which it covered in the input, so the rectangle was really cut down.
         ASSERT_EQ(read.frames.size(), 5u);
         EXPECT_LT(read.frames[1].control.width * read.frames[1].control.height, read.width * read.height);
       }});
  // Same claim as the row before, through the one-argument form. Here the yardstick is the output
  // of frames, which decodes the frames as well but keeps their rectangles.
  add({"ReframeOptionWord",
       "README options field / manual OPTIONS: reframe reads the frames and re-frames them as --reframe does; "
       "the complaint line does not name it",
       {{"sprite.png", MovingSprite()}},
       "pngblack 'sprite.png|5|9|reframed.png|reframe|' </dev/null && "
       "pngblack 'sprite.png|5|9|framed.png|frames|' </dev/null",
       0, std::nullopt, std::vector<std::string>{}, {},
       [](RowRun& run) {
         const Bytes reframed = ReadFile(run.At("reframed.png"));
         ExpectSameFramesShown(run.Fixture("sprite.png"), reframed);
         EXPECT_LT(reframed.size(), ReadFile(run.At("framed.png")).size());
       }});
  return cases;
}

// Carries no state of its own; everything a row needs is made inside the test, so rows cannot
// affect each other.
class DocumentedClaim : public testing::TestWithParam<Case> {};

TEST_P(DocumentedClaim, Holds) {
  const Case& row = GetParam();
  // The remaining member, aged, takes its default here, so the run's reference time is settled
  // before the first fixture is written.
  RowRun run{row, {}, {}};
  for (const auto& [path, bytes] : row.files) {
    WriteFile(run.At(path), bytes);
    // The time has to be set after the write, which would otherwise replace it.
    if (row.aged) fs::last_write_time(run.At(path), run.aged);
  }
  // After the fixtures, because links and modes need them to exist, and before the command, which
  // has to find them in place.
  if (row.prepare) row.prepare(run.folder.Path());
  run.result = run.Shell(row.command);
  SCOPED_TRACE(row.command);
  // An expectation, so a wrong status does not hide what the streams and files look like. Both
  // outputs are printed with it.
  EXPECT_EQ(run.result.exitStatus, row.exitStatus) << run.result.standardOutput << run.result.standardError;
  // A row that gives no list leaves the stream unchecked, while an empty list demands that it be
  // empty.
  if (row.out) run.ExpectLines("standard output", run.result.standardOutput, *row.out);
  if (row.err) run.ExpectLines("standard error", run.result.standardError, *row.err);
  for (const FileFate& fate : row.fates) {
    SCOPED_TRACE(fate.path);
    const std::string from = fate.from.empty() ? fate.path : fate.from;
    switch (fate.fate) {
      case Fate::kSame:
        EXPECT_EQ(ReadFile(run.At(fate.path)), run.Fixture(from));
        break;
      case Fate::kBlackened:
        // The assertion ends the test at a missing output, as there would be nothing for libpng to
        // decode.
        ASSERT_TRUE(fs::exists(run.At(fate.path)));
        ExpectBlackenedCopy(run.Fixture(from), ReadFile(run.At(fate.path)));
        break;
      case Fate::kAbsent:
        // symlink_status does not follow links, so a dangling link at that path also counts as
        // something left behind.
        EXPECT_FALSE(fs::exists(fs::symlink_status(run.At(fate.path))));
        break;
      case Fate::kIdentical:
        ASSERT_TRUE(fs::exists(run.At(fate.path)));
        EXPECT_EQ(ReadFile(run.At(fate.path)), ReadFile(run.At(from)));
        break;
    }
  }
  // Last of the row's own checks, since it may run the tool again and add files that the fates do
  // not know about.
  if (row.more) row.more(run);
  // Never a partial file: no temporary of ours is left behind.
  for (const auto& entry : fs::recursive_directory_iterator(run.folder.Path())) {
    // Looks through the subfolders as well, and after more, so files left by its extra commands
    // are found too.
    EXPECT_FALSE(Contains(entry.path().filename().string(), ".pngblack-")) << entry.path();
  }
}

// The id alone names the test, so a row can be run with a filter such as *ExampleInPlace.
INSTANTIATE_TEST_SUITE_P(DocumentedClaims, DocumentedClaim, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.id); });

}  // namespace
