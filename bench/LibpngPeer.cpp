// libpng doing the same work, as the benchmark's point of comparison.
#include "bench/LibpngPeer.h"

#include <png.h>

#include <cstring>

namespace {

// A borrowed buffer and a read position. Writing appends at the end and leaves offset alone; only
// reading advances it.
struct MemoryIo {
  std::vector<unsigned char>* bytes;
  std::size_t offset = 0;
};

void WriteToMemory(png_structp png, png_bytep data, png_size_t length) {
  auto* io = static_cast<MemoryIo*>(png_get_io_ptr(png));
  io->bytes->insert(io->bytes->end(), data, data + length);
}

// Memory needs no flushing, but a null flush function would make libpng fall back on its default,
// which expects a FILE.
void FlushNothing(png_structp) {}

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* io = static_cast<MemoryIo*>(png_get_io_ptr(png));
  // png_error does not return: it jumps to the caller's setjmp, so the copy below never runs past
  // the end.
  if (io->offset + length > io->bytes->size()) png_error(png, "read past the end");
  std::memcpy(out, io->bytes->data() + io->offset, length);
  io->offset += length;
}

}  // namespace

std::vector<unsigned char> EncodeRgbaWithLibpng(const std::vector<unsigned char>& rgba, std::uint32_t width,
                                                std::uint32_t height, int level) {
  std::vector<unsigned char> file;
  MemoryIo io{&file};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A libpng error during encoding lands here with a nonzero value, and the caller gets an empty
  // vector.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &io, WriteToMemory, FlushNothing);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
  png_set_compression_level(png, level);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows are packed, so rgba must hold width * height * 4 bytes. The size_t keeps the offset
    // from wrapping at 32 bits.
    png_write_row(png, const_cast<png_bytep>(rgba.data() + std::size_t{y} * width * 4));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return file;
}

std::size_t DecodeWithLibpng(const std::vector<unsigned char>& file) {
  std::vector<unsigned char> copy = file;
  MemoryIo io{&copy};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Constructed before setjmp, so that an error's jump does not skip its destructor.
  std::vector<unsigned char> pixels;
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
  }
  png_set_read_fn(png, &io, ReadFromMemory);
  png_read_info(png, info);
  const png_size_t rowBytes = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // No transformations are set, so rows keep the file's own format: 512 x 512 RGBA at 8 bits gives
  // 2048 * 512 = 1048576 bytes.
  pixels.resize(rowBytes * height);
  for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, pixels.data() + y * rowBytes, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return pixels.size();
}
