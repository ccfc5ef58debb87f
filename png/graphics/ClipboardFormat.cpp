// Clipboard data of the image: written by drawing onto a bitmap, read by loading from one.
#include "platform/Bitmap.h"
#include "png/PngObject.h"

void TPNGObject::WriteClipboardFormat(UINT& format, HGDIOBJ& data, HPALETTE& palette) {
  TBitmap bitmap;
  bitmap.SetWidth(Width());
  bitmap.SetHeight(Height());
  // Transparent pixels show the new bitmap's white.
  DrawOnCanvas(bitmap.Canvas(), TRect{0, 0, bitmap.Width(), bitmap.Height()});
  bitmap.SaveToClipboardFormat(format, data, palette);
}

void TPNGObject::ReadClipboardFormat(UINT format, HGDIOBJ data, HPALETTE palette) {
  TBitmap bitmap;
  bitmap.LoadFromClipboardFormat(format, data, palette);
  LoadBitmapHandle(bitmap.Handle(), false, 0);
}
