// Pixel views over bitmaps and DIB memory: reading and writing cells, colours to cells and back.
#include "platform/PixelSurface.h"

#include "platform/GdiObjects.h"

namespace {

bool IsSupportedDibFormat(const BITMAPINFOHEADER& header) {
  const int bitCount = header.biBitCount;
  // The height may have either sign but not be zero. biSize must match the plain header exactly,
  // because the colour table is read straight after it, at bmiColors.
  return header.biSize == sizeof(BITMAPINFOHEADER) && header.biWidth > 0 && header.biHeight != 0 &&
         header.biPlanes == 1 && header.biCompression == BI_RGB &&
         (bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 24 || bitCount == 32);
}

// Number of colour entries that may be read. A biClrUsed of zero or beyond the full table means
// the full table: at 4 bits, 0 and 20 give 16 while 10 gives 10.
int TableSize(const BITMAPINFOHEADER& header) {
  if (header.biBitCount > 8) return 0;
  const DWORD full = DWORD{1} << header.biBitCount;
  return static_cast<int>(header.biClrUsed != 0 && header.biClrUsed < full ? header.biClrUsed : full);
}

}  // namespace

// x and y are not checked here, so callers must test or clip them first, as GetPixel does with
// Contains.
std::uint32_t PixelSurface::Raw(std::int64_t x, std::int64_t y) const {
  const unsigned char* row = Row(y);
  switch (BitCount) {
    // The leftmost pixel is the byte's highest bit: x = 10 lies in byte 1 and is shifted down by
    // 5.
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1u;
    case 4: return (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xFu;
    case 8: return row[x];
    case 24: {
      const unsigned char* p = row + 3 * x;
      return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
    }
    default: {
      const unsigned char* p = row + 4 * x;
      return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
             (std::uint32_t{p[3]} << 24);
    }
  }
}

void PixelSurface::SetRaw(std::int64_t x, std::int64_t y, std::uint32_t value) const {
  unsigned char* row = Row(y);
  switch (BitCount) {
    case 1: {
      const int shift = static_cast<int>(7 - x % 8);
      row[x / 8] = static_cast<unsigned char>((row[x / 8] & ~(1u << shift)) | ((value & 1u) << shift));
      break;
    }
    case 4: {
      const int shift = x % 2 == 0 ? 4 : 0;
      row[x / 2] = static_cast<unsigned char>((row[x / 2] & ~(0xFu << shift)) | ((value & 0xFu) << shift));
      break;
    }
    case 8: row[x] = static_cast<unsigned char>(value); break;
    case 24: {
      unsigned char* p = row + 3 * x;
      p[0] = static_cast<unsigned char>(value);
      p[1] = static_cast<unsigned char>(value >> 8);
      p[2] = static_cast<unsigned char>(value >> 16);
      break;
    }
    default: {
      unsigned char* p = row + 4 * x;
      for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
      break;
    }
  }
}

PixelWord PixelSurface::ColorOf(std::uint32_t raw) const {
  if (BitCount == 24) return raw & kRgbMask;
  if (BitCount == 32) return raw;
  // An index past the table reads as black, as the table's unused entries do.
  if (static_cast<int>(raw) >= ColorCount) return 0;
  const RGBQUAD& entry = Colors[raw];
  // A PixelWord has red above green above blue, the reverse of a COLORREF: red 255, green 128,
  // blue 0 gives 0xFF8000.
  return PixelWord{entry.rgbBlue} | (PixelWord{entry.rgbGreen} << 8) | (PixelWord{entry.rgbRed} << 16);
}

// With a colour table the result is the nearest entry, so converting it back through ColorOf can
// give another colour; SetPixel returns that converted colour.
std::uint32_t PixelSurface::RawOf(PixelWord color) const {
  if (BitCount == 24) return color & kRgbMask;
  if (BitCount == 32) return color;
  return static_cast<std::uint32_t>(NearestColorIndex(Colors, ColorCount, color));
}

// The surface borrows the record's pixels and colour table, so it must not be used after the
// record is removed or its pixels are allocated again.
PixelSurface SurfaceOf(const BitmapRecord& bitmap) {
  PixelSurface surface;
  surface.Bits = bitmap.Pixels.get();
  surface.Width = bitmap.Width;
  surface.Height = bitmap.Height;
  surface.RowStride = bitmap.RowStride;
  surface.BitCount = bitmap.BitCount;
  surface.IsTopDown = bitmap.IsTopDown;
  surface.IsMonochrome = bitmap.IsMonochrome;
  surface.Colors = bitmap.Format.bmiColors;
  surface.ColorCount = bitmap.IsMonochrome ? 2 : TableSize(bitmap.Format.bmiHeader);
  return surface;
}

bool SurfaceOfDib(const BITMAPINFO* info, const void* bits, PixelSurface& surface) {
  surface = PixelSurface{};
  if (info == nullptr || bits == nullptr || !IsSupportedDibFormat(info->bmiHeader)) return false;
  const BITMAPINFOHEADER& header = info->bmiHeader;
  surface.Bits = static_cast<unsigned char*>(const_cast<void*>(bits));  // read-only users never write
  surface.Width = header.biWidth;
  // Widened to 64 bits before negating, because -2147483648 has no positive counterpart in 32
  // bits.
  surface.Height = header.biHeight < 0 ? -std::int64_t{header.biHeight} : header.biHeight;
  surface.RowStride = DibRowStride(header.biWidth, header.biBitCount);
  surface.BitCount = header.biBitCount;
  surface.IsTopDown = header.biHeight < 0;
  // Points into info, which must therefore stay alive while the surface is used.
  surface.Colors = info->bmiColors;
  surface.ColorCount = TableSize(header);
  return true;
}

// Uses squared distance over red, green and blue; the top byte of color is ignored. An empty table
// also gives 0, so the result is a usable index only when count is positive.
int NearestColorIndex(const RGBQUAD* colors, int count, PixelWord color) {
  const int red = static_cast<int>((color >> 16) & 0xFF);
  const int green = static_cast<int>((color >> 8) & 0xFF);
  const int blue = static_cast<int>(color & 0xFF);
  int best = 0;
  int bestDistance = -1;
  for (int i = 0; i < count; ++i) {
    const int dr = colors[i].rgbRed - red;
    const int dg = colors[i].rgbGreen - green;
    const int db = colors[i].rgbBlue - blue;
    const int distance = dr * dr + dg * dg + db * db;
    // Strictly less: the lowest index wins a tie.
    if (bestDistance < 0 || distance < bestDistance) {
      best = i;
      bestDistance = distance;
      // No later entry can be strictly closer than 0, so stopping here keeps the lowest-index
      // rule.
      if (distance == 0) break;
    }
  }
  return best;
}

// colors must have room for 2, 16 or 256 entries at 1, 4 or 8 bits; at other depths it is left
// untouched.
void FillStandardColorTable(int bitCount, RGBQUAD* colors) {
  auto set = [colors](int i, int red, int green, int blue) {
    colors[i] = {static_cast<BYTE>(blue), static_cast<BYTE>(green), static_cast<BYTE>(red), 0};
  };
  switch (bitCount) {
    case 1:
      set(0, 0, 0, 0);
      set(1, 255, 255, 255);
      break;
    case 4: {
      // The 16 colours of the standard VGA palette.
      static const BYTE kVga[16][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                       {0, 0, 128},   {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                       {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                       {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
      for (int i = 0; i < 16; ++i) set(i, kVga[i][0], kVga[i][1], kVga[i][2]);
      break;
    }
    case 8: {
      int i = 0;
      for (int red = 0; red < 6; ++red) {
        for (int green = 0; green < 6; ++green) {
          // The 6 x 6 x 6 cube fills entries 0 to 215 at index 36 * red + 6 * green + blue in
          // steps of 51: red 255, green 0, blue 51 is 36 * 5 + 1 = 181.
          for (int blue = 0; blue < 6; ++blue) set(i++, red * 51, green * 51, blue * 51);
        }
      }
      // 40 grays between black and white, none of them one of the cube's.
      for (int g = 1; i < 256; ++g) set(i++, g * 255 / 41, g * 255 / 41, g * 255 / 41);
      break;
    }
    default: break;
  }
}
