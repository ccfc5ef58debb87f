// Writes the conformance corpus with libpng, never with our own writer: every colour type and bit
// depth, interlaced and not, at sizes that hit every row padding case, and a table of files carrying
// the chunks a reader must keep or apply.
//   make_conformance_corpus FOLDER
// FOLDER/index.txt names the files, one a line. It is written last, so a run stopped half-way is
// run again by the build.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Text {
  const char* keyword;
  const char* text;
  bool compressed;
  bool afterImageData;
};

// Everything a file carries besides IHDR, its pixels and IEND.
struct ChunkSet {
  int paletteEntries = 0;           // palette images; 0 gives 2^bitDepth
  int paletteAlphaEntries = 0;      // tRNS of a palette image with alphas for this many entries
  bool hasKeyColour = false;        // tRNS of a grey or RGB image
  std::uint16_t keySamples[3] = {};  // grey, or red, green, blue
  std::uint32_t gammaTimes100000 = 0;
  std::vector<Text> texts;
  bool hasTime = false;
  bool hasUnknownChunks = false;  // one before PLTE, one after it, one after the image data
  std::size_t idatBytes = 0;      // 0 keeps libpng's IDAT size
  int emptyIdatAfterRow = -1;     // an empty IDAT once this many rows are written; 0 puts it first
};

struct CorpusFile {
  std::string name;
  int colorType;
  int bitDepth;
  bool interlaced;
  std::uint32_t width;
  std::uint32_t height;
  ChunkSet chunks;
};

struct Format {
  int colorType;
  int bitDepth;
};

// Every legal pair of colour type and bit depth.
const Format kFormats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8},  {2, 16}, {3, 1},
                           {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

// Widths and heights: every remainder of bits in a last row byte, Adam7 passes left empty, a long row.
const std::uint32_t kSides[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 31, 33};
constexpr std::uint32_t kWideRow = 4099;

const std::vector<Text> kTexts = {
    {"Title", "Conformance corpus", false, false},
    {"Comment", "Written by libpng for the pngblack tests; the text repeats to give deflate something to do. "
                "The text repeats to give deflate something to do.", true, false},
    {"Empty", "", true, false},  // an empty zTXt text
    {"Blank", "", false, false},
    {"Author", "after the image data", false, true},
    {"Source", "compressed, after the image data", true, true},
};

// "c6d16" for RGBA at 16 bits. Appended piece by piece: GCC 12 warns falsely on "c" + std::to_string.
std::string FormatTag(const Format& format) {
  std::string tag = "c";
  tag += std::to_string(format.colorType);
  tag += 'd';
  tag += std::to_string(format.bitDepth);
  return tag;
}

std::vector<CorpusFile> ChunkSetFiles() {
  auto with = [](auto change) {
    ChunkSet set;
    change(set);
    return set;
  };
  std::vector<CorpusFile> files = {
      {"palette-1-entry", 3, 1, false, 9, 5, with([](ChunkSet& s) { s.paletteEntries = 1; })},
      {"palette-16-entries-8-bit", 3, 8, true, 13, 9, with([](ChunkSet& s) { s.paletteEntries = 16; })},
      {"palette-alpha-short", 3, 8, false, 13, 7, with([](ChunkSet& s) { s.paletteAlphaEntries = 5; })},
      {"palette-alpha-full", 3, 4, true, 9, 9, with([](ChunkSet& s) { s.paletteAlphaEntries = 16; })},
      {"palette-alpha-one-transparent", 3, 2, false, 7, 3, with([](ChunkSet& s) { s.paletteAlphaEntries = 2; })},
      {"key-grey-1", 0, 1, false, 9, 3, with([](ChunkSet& s) { s.hasKeyColour = true, s.keySamples[0] = 1; })},
      {"key-grey-2", 0, 2, true, 9, 3, with([](ChunkSet& s) { s.hasKeyColour = true, s.keySamples[0] = 2; })},
      {"key-grey-4", 0, 4, false, 9, 3, with([](ChunkSet& s) { s.hasKeyColour = true, s.keySamples[0] = 0x0F; })},
      {"key-grey-8", 0, 8, false, 9, 3, with([](ChunkSet& s) { s.hasKeyColour = true, s.keySamples[0] = 0x80; })},
      {"key-grey-16", 0, 16, true, 9, 3, with([](ChunkSet& s) { s.hasKeyColour = true, s.keySamples[0] = 0x1234; })},
      {"key-rgb-8", 2, 8, false, 9, 3, with([](ChunkSet& s) {
         s.hasKeyColour = true, s.keySamples[0] = 0x10, s.keySamples[1] = 0x20, s.keySamples[2] = 0x30;
       })},
      {"key-rgb-16", 2, 16, true, 9, 3, with([](ChunkSet& s) {
         s.hasKeyColour = true, s.keySamples[0] = 0x0102, s.keySamples[1] = 0xA0B0, s.keySamples[2] = 0xFFEE;
       })},
      {"texts-and-time", 6, 8, false, 9, 9, with([](ChunkSet& s) { s.texts = kTexts, s.hasTime = true; })},
      {"texts-and-time-grey", 0, 8, true, 5, 5, with([](ChunkSet& s) { s.texts = kTexts, s.hasTime = true; })},
      {"unknown-chunks-palette", 3, 8, false, 9, 9, with([](ChunkSet& s) {
         s.hasUnknownChunks = true, s.paletteAlphaEntries = 3;
       })},
      {"unknown-chunks-rgba", 6, 16, true, 9, 9, with([](ChunkSet& s) { s.hasUnknownChunks = true; })},
      {"split-idat-rgba-16", 6, 16, true, 33, 31, with([](ChunkSet& s) { s.idatBytes = 64, s.emptyIdatAfterRow = 10; })},
      {"split-idat-grey-alpha", 4, 8, false, 31, 13, with([](ChunkSet& s) { s.idatBytes = 17, s.emptyIdatAfterRow = 6; })},
      {"split-idat-grey-1", 0, 1, false, 33, 9, with([](ChunkSet& s) { s.idatBytes = 6, s.emptyIdatAfterRow = 0; })},
      {"split-idat-palette-2", 3, 2, true, 13, 13, with([](ChunkSet& s) { s.idatBytes = 9, s.emptyIdatAfterRow = 3; })},
      {"everything-palette", 3, 8, true, 31, 9, with([](ChunkSet& s) {
         s.paletteAlphaEntries = 7, s.gammaTimes100000 = 100000, s.texts = kTexts, s.hasTime = true;
         s.hasUnknownChunks = true, s.idatBytes = 40, s.emptyIdatAfterRow = 5;
       })},
  };
  // Gamma of 0.45455 leaves colours alone; 1.0 and 2.2 change them, also in palettes and grey ramps.
  const Format kGammaFormats[] = {{0, 4}, {2, 16}, {3, 8}, {4, 8}, {6, 8}};
  for (std::uint32_t gamma : {45455u, 100000u, 220000u}) {
    for (const Format& format : kGammaFormats) {
      files.push_back({"gamma-" + std::to_string(gamma) + "-" + FormatTag(format), format.colorType, format.bitDepth, false, 13, 5,
                       with([gamma](ChunkSet& s) { s.gammaTimes100000 = gamma; })});
    }
  }
  return files;
}

std::vector<CorpusFile> AllFiles() {
  std::vector<CorpusFile> files;
  const std::size_t sides = std::size(kSides);
  for (const Format& format : kFormats) {
    for (bool interlaced : {false, true}) {
      const std::string prefix = FormatTag(format) + (interlaced ? "i-" : "n-");
      // Each width once with a different height, so every side is a width and a height of each format.
      for (std::size_t i = 0; i < sides; ++i) {
        const std::uint32_t width = kSides[i];
        const std::uint32_t height = kSides[(i + 5) % sides];
        files.push_back({prefix + std::to_string(width) + "x" + std::to_string(height), format.colorType,
                         format.bitDepth, interlaced, width, height, {}});
      }
      files.push_back({prefix + std::to_string(kWideRow) + "x3", format.colorType, format.bitDepth, interlaced,
                       kWideRow, 3, {}});
    }
  }
  for (CorpusFile& file : ChunkSetFiles()) files.push_back(std::move(file));
  return files;
}

// Deterministic samples from a small linear congruential generator seeded by the file name.
class SampleSource {
 public:
  explicit SampleSource(const std::string& seed) {
    for (char c : seed) state_ = (state_ ^ static_cast<std::uint8_t>(c)) * 16777619u;
  }
  std::uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }

 private:
  std::uint32_t state_ = 2166136261u;
};

int Channels(int colorType) {
  switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// Rows packed as the PNG stores them, without the filter byte. Alpha sits mostly on 0 and on the
// maximum so that blackening shows; 16-bit samples get low bytes that are not zero.
std::vector<Bytes> MakeRows(const CorpusFile& file, int paletteEntries) {
  SampleSource source(file.name);
  const int channels = Channels(file.colorType);
  const std::uint32_t maximum = (1u << file.bitDepth) - 1;
  const std::size_t rowBytes = (std::size_t{file.width} * channels * file.bitDepth + 7) / 8;
  std::vector<Bytes> rows;
  for (std::uint32_t y = 0; y < file.height; ++y) {
    Bytes row(rowBytes, 0);
    std::size_t bit = 0;
    for (std::uint32_t x = 0; x < file.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        std::uint32_t sample =
            file.colorType == 3 ? source.Next() % static_cast<std::uint32_t>(paletteEntries) : source.Next() & maximum;
        const bool isAlpha = (file.colorType == 4 || file.colorType == 6) && c == channels - 1;
        if (isAlpha) {
          const std::uint32_t pick = source.Next() % 10;
          if (pick < 4) sample = 0;
          if (pick >= 4 && pick < 8) sample = maximum;
        }
        if (file.bitDepth == 16) {
          row[bit / 8] = static_cast<std::uint8_t>(sample >> 8);
          row[bit / 8 + 1] = static_cast<std::uint8_t>(sample);
        } else {
          row[bit / 8] |= static_cast<std::uint8_t>(sample << (8 - file.bitDepth - bit % 8));
        }
        bit += static_cast<std::size_t>(file.bitDepth);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "make_conformance_corpus: %s\n", what.c_str());
  std::exit(1);
}

void OnLibpngError(png_structp, png_const_charp message) { Fail(std::string("libpng: ") + message); }
void OnLibpngWarning(png_structp, png_const_charp) {}

png_unknown_chunk UnknownChunk(const char* type, const Bytes& payload, int location) {
  png_unknown_chunk chunk{};
  for (int i = 0; i < 4; ++i) chunk.name[i] = static_cast<png_byte>(type[i]);
  chunk.data = const_cast<png_byte*>(payload.data());
  chunk.size = payload.size();
  chunk.location = static_cast<png_byte>(location);
  return chunk;
}

void WriteFile(const CorpusFile& file, const std::filesystem::path& path) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) Fail("cannot create " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnLibpngError, OnLibpngWarning);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, out);
  png_set_IHDR(png, info, file.width, file.height, file.bitDepth, file.colorType,
               file.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Every filter type may appear, so the rows exercise all of them on reading.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  const ChunkSet& set = file.chunks;
  SampleSource source(file.name + "/chunks");

  const int paletteEntries = set.paletteEntries > 0 ? set.paletteEntries : 1 << std::min(file.bitDepth, 8);
  std::vector<png_color> palette;
  for (int i = 0; i < paletteEntries; ++i) {
    const std::uint32_t rgb = source.Next();
    palette.push_back({static_cast<png_byte>(rgb), static_cast<png_byte>(rgb >> 8), static_cast<png_byte>(rgb >> 16)});
  }
  if (file.colorType == 3) png_set_PLTE(png, info, palette.data(), paletteEntries);

  // Palette alphas repeat opaque, transparent, partial.
  Bytes paletteAlpha;
  for (int i = 0; i < set.paletteAlphaEntries; ++i) {
    paletteAlpha.push_back(i % 3 == 0 ? 255 : i % 3 == 1 ? 0 : static_cast<std::uint8_t>(40 + i));
  }
  if (!paletteAlpha.empty()) png_set_tRNS(png, info, paletteAlpha.data(), set.paletteAlphaEntries, nullptr);
  if (set.hasKeyColour) {
    png_color_16 key{};
    key.gray = set.keySamples[0];
    key.red = set.keySamples[0];
    key.green = set.keySamples[1];
    key.blue = set.keySamples[2];
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  if (set.gammaTimes100000 != 0) png_set_gAMA_fixed(png, info, static_cast<png_fixed_point>(set.gammaTimes100000));

  // libpng writes an empty zTXt text as tEXt, so that one is framed here by hand.
  std::vector<png_text> texts, textsAfter;
  Bytes emptyZtxt;
  for (const Text& text : set.texts) {
    if (text.compressed && text.text[0] == '\0') {
      emptyZtxt.assign(text.keyword, text.keyword + std::strlen(text.keyword));
      emptyZtxt.insert(emptyZtxt.end(), {0, 0});  // separator, method 0
      uLongf size = compressBound(0);
      Bytes stream(size);
      if (compress2(stream.data(), &size, nullptr, 0, 9) != Z_OK) Fail("compress2 of an empty text");
      emptyZtxt.insert(emptyZtxt.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size));
      continue;
    }
    png_text entry{};
    entry.compression = text.compressed ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE;
    entry.key = const_cast<char*>(text.keyword);
    entry.text = const_cast<char*>(text.text);
    entry.text_length = std::strlen(text.text);
    (text.afterImageData ? textsAfter : texts).push_back(entry);
  }
  if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
  if (set.hasTime) {
    png_time time{2026, 12, 13, 16, 54, 49};
    png_set_tIME(png, info, &time);
  }

  const Bytes beforePalette = {'b', 'e', 0, 'f', 'o', 'r', 'e'};
  const Bytes afterPalette = {1, 2, 3, 0, 255};
  const Bytes afterImageData;  // an empty chunk
  if (set.hasUnknownChunks) {
    // Ancillary, private and safe to copy, so libpng writes them where they are placed.
    const png_unknown_chunk chunks[] = {UnknownChunk("bfPl", beforePalette, PNG_HAVE_IHDR),
                                        UnknownChunk("afPl", afterPalette, PNG_HAVE_PLTE),
                                        UnknownChunk("afId", afterImageData, PNG_AFTER_IDAT)};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    png_set_unknown_chunks(png, info, chunks, 3);
  }
  if (set.idatBytes != 0) png_set_compression_buffer_size(png, set.idatBytes);

  png_write_info(png, info);
  if (!emptyZtxt.empty()) {
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("zTXt"), emptyZtxt.data(), emptyZtxt.size());
  }

  const std::vector<Bytes> rows = MakeRows(file, paletteEntries);
  const int passes = png_set_interlace_handling(png);
  int rowsWritten = 0;
  for (int pass = 0; pass < passes; ++pass) {
    for (const Bytes& row : rows) {
      if (rowsWritten == set.emptyIdatAfterRow) {
        // The flush pushes what deflate holds into full IDAT chunks first; the rest follows the empty one.
        if (rowsWritten > 0) png_write_flush(png);
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), nullptr, 0);
      }
      png_write_row(png, row.data());
      ++rowsWritten;
    }
  }
  // Texts given now are written after the image data.
  if (!textsAfter.empty()) png_set_text(png, info, textsAfter.data(), static_cast<int>(textsAfter.size()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(out) != 0) Fail("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: make_conformance_corpus FOLDER");
  const std::filesystem::path folder = argv[1];
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::string index;
  for (const CorpusFile& file : AllFiles()) {
    const std::string name = file.name + ".png";
    WriteFile(file, folder / name);
    index += name + "\n";
  }
  std::ofstream(folder / "index.txt", std::ios::binary) << index;
  return 0;
}
