// Decoding through libpng, the independent reference the tests compare with.
#include "tests/support/LibpngOracle.h"
#include "tests/support/LibpngRgba16.h"

#include <png.h>

#include <cstring>

namespace {

// Read position in a file held by the caller. It stores only a pointer, so the vector must outlive
// the decode, and every decode starts its own Reader at offset 0.
struct Reader {
  const std::vector<std::uint8_t>* file;
  std::size_t offset;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  // png_error does not return, so the copy is never reached for a short file. With 20 bytes,
  // offset 16 and a request for 8, 24 exceeds 20 and the decode ends through RaiseError.
  if (reader->offset + length > reader->file->size()) png_error(png, "read past the end");
  std::memcpy(out, reader->file->data() + reader->offset, length);
  reader->offset += length;
}

// The error pointer is the string given to png_create_read_struct. The message is copied into it
// before the jump, so it outlives the libpng frames that are being left.
void RaiseError(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = message;
  // libpng requires that an error handler does not return. This lands in the setjmp branch of the
  // decoding function, which destroys the structs.
  png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints to stderr. Since warnings leave the string
// alone, a decode's error text comes only from a real error.
void IgnoreWarning(png_structp, png_const_charp) {}

// Uses the same string as RaiseError, so a later error replaces the warning. Later warnings are
// dropped because the string is no longer empty.
void KeepFirstWarning(png_structp png, png_const_charp message) {
  auto* complaint = static_cast<std::string*>(png_get_error_ptr(png));
  if (complaint->empty()) *complaint = std::string("warning: ") + message;
}

}  // namespace

// The result is filled in as decoding proceeds, but ok becomes true only after the last libpng
// call. Callers must check ok first: after an error the other fields may be only partly filled.
OracleImage DecodeWithLibpng(const std::vector<std::uint8_t>& file) {
  OracleImage image;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &image.error, RaiseError, IgnoreWarning);
  png_infop info = png_create_info_struct(png);
  Reader reader{&file, 0};
  // Declared before setjmp, so that a jump out of libpng does not skip the vector's destructor.
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
  }
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_read_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  // Depth and colour type must be taken before png_read_update_info. After it the info describes
  // the transformed rows, so a 16-bit file would be reported as 8-bit here.
  image.bitDepth = png_get_bit_depth(png, info);
  image.colorType = png_get_color_type(png, info);
  image.interlace = png_get_interlace_type(png, info);
  double gamma = 0;
  png_fixed_point fixedGamma = 0;
  if (png_get_gAMA_fixed(png, info, &fixedGamma) != 0) {
    image.hasGamma = true;
    image.gammaTimes100000 = static_cast<std::uint32_t>(fixedGamma);
  }
  static_cast<void>(gamma);
  png_colorp palette = nullptr;
  int paletteSize = 0;
  if (png_get_PLTE(png, info, &palette, &paletteSize) != 0) {
    for (int i = 0; i < paletteSize; ++i) image.palette.insert(image.palette.end(), {palette[i].red, palette[i].green, palette[i].blue});
  }
  png_bytep alpha = nullptr;
  int alphaCount = 0;
  png_color_16p key = nullptr;
  if (png_get_tRNS(png, info, &alpha, &alphaCount, &key) != 0) {
    // A palette image's tRNS holds one alpha byte per entry and may be shorter than the palette;
    // entries past its end are opaque. The other types allowed a tRNS carry a single key colour
    // instead.
    if (image.colorType == PNG_COLOR_TYPE_PALETTE && alpha != nullptr) {
      image.paletteAlpha.assign(alpha, alpha + alphaCount);
    } else if (key != nullptr) {
      image.hasKeyColour = true;
      // The key is kept at the file's depth. The samples of a 16-bit image are cut to 8 bits
      // below, so the two cannot be compared directly.
      image.keyRed = key->red;
      image.keyGreen = key->green;
      image.keyBlue = key->blue;
      image.keyGrey = key->gray;
    }
  }
  png_set_strip_16(png);  // keeps the high byte
  png_set_packing(png);
  // Must be requested before png_read_update_info. The returned pass count is not needed, because
  // png_read_image runs all passes itself.
  static_cast<void>(png_set_interlace_handling(png));
  png_read_update_info(png, info);
  image.channels = png_get_channels(png, info);
  // Taken after the update, so it is the size of a transformed row: with 8-bit samples, 3 RGB
  // pixels need 9 bytes.
  const png_size_t rowBytes = png_get_rowbytes(png, info);
  image.samples.assign(rowBytes * image.height, 0);
  for (std::uint32_t y = 0; y < image.height; ++y) rows.push_back(image.samples.data() + y * rowBytes);
  png_read_image(png, rows.data());
  png_read_end(png, info);  // texts after the image data join the info
  png_textp texts = nullptr;
  const int textCount = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < textCount; ++i) {
    const std::string type = texts[i].compression == PNG_TEXT_COMPRESSION_zTXt ? "zTXt" : "tEXt";
    // The strings belong to the info struct, so they are copied before it is destroyed.
    image.texts.push_back({type, texts[i].key, std::string(texts[i].text, texts[i].text_length)});
  }
  png_timep time = nullptr;
  if (png_get_tIME(png, info, &time) != 0) {
    image.hasTime = true;
    image.year = time->year;
    image.month = time->month;
    image.day = time->day;
    image.hour = time->hour;
    image.minute = time->minute;
    image.second = time->second;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  image.ok = true;
  return image;
}

// Same course as DecodeWithLibpng, but without png_set_strip_16, so the rows may hold one or two
// bytes per sample and are widened to 16-bit values at the end.
FullImage DecodeFullWithLibpng(const std::vector<std::uint8_t>& file) {
  FullImage image;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &image.error, RaiseError, IgnoreWarning);
  png_infop info = png_create_info_struct(png);
  Reader reader{&file, 0};
  std::vector<std::uint8_t> bytes;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
  }
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_read_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.bitDepth = png_get_bit_depth(png, info);
  image.colorType = png_get_color_type(png, info);
  image.interlace = png_get_interlace_type(png, info);
  png_set_packing(png);  // sub-byte samples one per byte, unscaled
  static_cast<void>(png_set_interlace_handling(png));
  png_read_update_info(png, info);
  image.channels = png_get_channels(png, info);
  const png_size_t rowBytes = png_get_rowbytes(png, info);
  bytes.assign(rowBytes * image.height, 0);
  for (std::uint32_t y = 0; y < image.height; ++y) rows.push_back(bytes.data() + y * rowBytes);
  png_read_image(png, rows.data());
  // The null info discards the chunks after the image data, yet the reader still runs up to IEND,
  // so a file cut off there fails.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  // 16-bit samples arrive big-endian.
  const std::size_t count = std::size_t{image.width} * image.height * image.channels;
  image.samples.resize(count);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = bytes.data() + y * rowBytes;
    std::uint16_t* out = image.samples.data() + std::size_t{y} * image.width * image.channels;
    for (std::size_t i = 0; i < std::size_t{image.width} * image.channels; ++i) {
      // A 16-bit sample takes two bytes, high byte first: 0x12, 0x34 becomes 0x1234. Lower depths
      // have one byte per sample and keep their raw value, so a 2-bit 3 stays 3 and is not scaled
      // to 255.
      out[i] = image.bitDepth == 16 ? static_cast<std::uint16_t>(row[2 * i] << 8 | row[2 * i + 1]) : row[i];
    }
  }
  image.ok = true;
  return image;
}

Rgba16Image DecodeRgba16WithLibpng(const std::vector<std::uint8_t>& file) {
  Rgba16Image image;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &image.error, RaiseError, IgnoreWarning);
  png_infop info = png_create_info_struct(png);
  Reader reader{&file, 0};
  std::vector<std::uint8_t> bytes;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    image.ok = false;
    return image;
  }
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_read_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.bitDepth = png_get_bit_depth(png, info);
  image.colorType = png_get_color_type(png, info);
  // These calls only register transforms; png_read_update_info below puts them into effect, so all
  // of them must come before it.
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_expand_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  static_cast<void>(png_set_interlace_handling(png));
  png_read_update_info(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  // The conversion below and Rgba16Image::Pixel rely on exactly four 16-bit samples, that is 8
  // bytes per pixel. A 5-pixel row must therefore be 40 bytes.
  if (png_get_channels(png, info) != 4 || png_get_bit_depth(png, info) != 16 || rowBytes != std::size_t{image.width} * 8) {
    png_destroy_read_struct(&png, &info, nullptr);
    image.error = "libpng did not expand to 16-bit RGBA";
    return image;
  }
  bytes.resize(rowBytes * image.height);
  rows.resize(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = bytes.data() + rowBytes * y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  image.samples.resize(bytes.size() / 2);
  for (std::size_t i = 0; i < image.samples.size(); ++i) {
    image.samples[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  }
  image.ok = true;
  return image;
}

// The pixels are decoded only to make libpng look at them and are then dropped. No transforms are
// set, since the sample layout does not matter here.
std::string LibpngComplaint(const std::vector<std::uint8_t>& file) {
  std::string complaint;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &complaint, RaiseError, KeepFirstWarning);
  png_infop info = png_create_info_struct(png);
  Reader reader{&file, 0};
  std::vector<std::uint8_t> bytes;
  std::vector<png_bytep> rows;
  // The error handler overwrites a warning kept before it; the error is the stronger complaint.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    // An error with an empty message would otherwise look like a file read in silence.
    if (complaint.empty()) complaint = "error";
    return complaint;
  }
  // Zero turns benign errors from warnings into errors. It is set before png_read_info so that it
  // also covers the chunks ahead of the image data.
  png_set_benign_errors(png, 0);
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_read_info(png, info);
  static_cast<void>(png_set_interlace_handling(png));
  png_read_update_info(png, info);
  const png_size_t rowBytes = png_get_rowbytes(png, info);
  const std::uint32_t height = png_get_image_height(png, info);
  bytes.assign(rowBytes * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) rows.push_back(bytes.data() + y * rowBytes);
  png_read_image(png, rows.data());
  // Passing info makes libpng parse the chunks after the image data instead of skipping them, so
  // complaints about them are caught too.
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return complaint;
}
