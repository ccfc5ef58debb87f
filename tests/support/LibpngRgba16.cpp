// Decoding through libpng to 16-bit RGBA with libpng's own expansions.
#include "tests/support/LibpngRgba16.h"

#include <png.h>

#include <cstring>

namespace {

struct Reader {
  const std::vector<std::uint8_t>* file;
  std::size_t offset;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  // Past the end, png_error leaves through RaiseError and never comes back, so the copy below
  // always stays within the file.
  if (reader->offset + length > reader->file->size()) png_error(png, "read past the end");
  std::memcpy(out, reader->file->data() + reader->offset, length);
  reader->offset += length;
}

void RaiseError(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  // Returns control to the setjmp in DecodeRgba16WithLibpng. The message is stored first, because
  // nothing after the jump runs here.
  png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

}  // namespace

// libpng does all the widening, and this function only joins byte pairs. The depth and colour type
// are read before the transforms take effect, so they describe the file and not the RGBA result.
Rgba16Image DecodeRgba16WithLibpng(const std::vector<std::uint8_t>& file) {
  Rgba16Image image;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &image.error, RaiseError, IgnoreWarning);
  png_infop info = png_create_info_struct(png);
  Reader reader{&file, 0};
  std::vector<std::uint8_t> bytes;
  // Both buffers are created before setjmp, so an error jump does not skip their destructors.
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
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  // Widening repeats the byte: a 2-bit grey 1 first becomes 85 and then 85 x 257 = 21845.
  png_set_expand_16(png);
  png_set_gray_to_rgb(png);
  // Applies only where no alpha exists after the expansion; alpha from the file or from tRNS is
  // kept.
  png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  static_cast<void>(png_set_interlace_handling(png));
  png_read_update_info(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  if (png_get_channels(png, info) != 4 || png_get_bit_depth(png, info) != 16 || rowBytes != std::size_t{image.width} * 8) {
    png_destroy_read_struct(&png, &info, nullptr);
    // No libpng error was raised on this path, so the text is set by hand; ok is still false.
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
    // libpng delivers the high byte first; joining by shift gives the same value on any host byte
    // order.
    image.samples[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  }
  image.ok = true;
  return image;
}
