// Encoding through libpng: test images made by an independent writer.
#include "tests/support/LibpngWriter.h"

#include <gtest/gtest.h>
#include <png.h>

#include "tests/support/PngBuilder.h"

namespace {

// libpng hands over the datastream in pieces and in order, so appending each one yields the
// complete file.
void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// A vector needs no flushing, but a null here would make libpng use its default flush, which
// expects the io pointer to be a FILE.
void FlushNothing(png_structp) {}

// Stores the message, then jumps to the setjmp branch in EncodeWithLibpng, which turns it into a
// test failure.
void RaiseError(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = message;
  png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

}  // namespace

std::vector<std::uint8_t> EncodeWithLibpng(const LibpngFixture& fixture) {
  const int channels = ChannelsOf(fixture.colorType);
  const std::size_t rowSamples = std::size_t{fixture.width} * channels;
  const std::size_t sampleBytes = fixture.bitDepth == 16 ? 2 : 1;
  // One byte per sub-byte sample (png_set_packing packs them), two big-endian bytes per 16-bit one.
  std::vector<std::uint8_t> bytes(rowSamples * sampleBytes * fixture.height);
  for (std::size_t i = 0; i < rowSamples * fixture.height; ++i) {
    // at() throws when the fixture has fewer than width x height x channels samples. That happens
    // before any libpng struct exists, so nothing is left to free.
    const std::uint16_t sample = fixture.samples.at(i);
    if (sampleBytes == 2) {
      bytes[2 * i] = static_cast<std::uint8_t>(sample >> 8);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(sample);
    } else {
      bytes[i] = static_cast<std::uint8_t>(sample);
    }
  }
  std::vector<png_bytep> rows;
  for (std::uint32_t y = 0; y < fixture.height; ++y) rows.push_back(bytes.data() + y * rowSamples * sampleBytes);

  std::vector<std::uint8_t> out;
  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, RaiseError, IgnoreWarning);
  png_infop info = png_create_info_struct(png);
  // Texts and palette live outside the setjmp region, so a jump does not skip their destructors.
  std::vector<png_text> texts;
  std::vector<png_color> palette;
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng refused the fixture: " << error;
    return {};
  }
  png_set_write_fn(png, &out, AppendToVector, FlushNothing);
  png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bitDepth, fixture.colorType, fixture.interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (fixture.gammaTimes100000 != 0) png_set_gAMA_fixed(png, info, static_cast<png_fixed_point>(fixture.gammaTimes100000));
  if (fixture.hasChromaticities) {
    png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
  }
  // Only whole triples become entries: 7 bytes give two colours and the last byte is ignored.
  for (std::size_t i = 0; i + 2 < fixture.palette.size(); i += 3) {
    palette.push_back({fixture.palette[i], fixture.palette[i + 1], fixture.palette[i + 2]});
  }
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!fixture.paletteAlpha.empty()) {
    png_set_tRNS(png, info, fixture.paletteAlpha.data(), static_cast<int>(fixture.paletteAlpha.size()), nullptr);
  }
  if (fixture.hasTime) {
    png_time time{2026, 12, 13, 16, 59, 30};
    png_set_tIME(png, info, &time);
  }
  auto addText = [&](const std::pair<std::string, std::string>& text, int compression) {
    png_text entry{};
    entry.compression = compression;
    // png_text wants non-const pointers. They point into the fixture's own strings, which stay
    // alive for the whole call; the lambda takes its argument by reference so that no temporary
    // copy is pointed to.
    entry.key = const_cast<char*>(text.first.c_str());
    entry.text = const_cast<char*>(text.second.c_str());
    entry.text_length = text.second.size();
    texts.push_back(entry);
  };
  for (const auto& text : fixture.texts) addText(text, PNG_TEXT_COMPRESSION_NONE);
  for (const auto& text : fixture.compressedTexts) addText(text, PNG_TEXT_COMPRESSION_zTXt);
  // Set before png_write_info, so the texts go out ahead of the image data.
  if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
  png_write_info(png, info);
  // Packing has to be requested after png_write_info and before the rows. At depth 1, eight input
  // bytes become one byte in the file.
  if (fixture.bitDepth < 8) png_set_packing(png);
  // Takes whole rows even for an interlaced fixture; libpng splits them into passes itself.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}
