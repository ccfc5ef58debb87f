// The in-process clipboard: taking data from graphics and bitmaps and giving it back to them.
#include "platform/Clipboard.h"

#include "platform/Bitmap.h"

void TClipboard::Hold(UINT format, HGDIOBJ data, HPALETTE palette) {
  const std::lock_guard lock(mutex_);
  FreeHeld();
  format_ = format;
  data_ = data;
  palette_ = palette;
}

void TClipboard::Assign(TGraphic& graphic) {
  UINT format = 0;
  HGDIOBJ data = nullptr;
  HPALETTE palette = nullptr;
  graphic.WriteClipboardFormat(format, data, palette);
  Hold(format, data, palette);
}

void TClipboard::Assign(const TBitmap& bitmap) {
  UINT format = 0;
  HGDIOBJ data = nullptr;
  HPALETTE palette = nullptr;
  bitmap.SaveToClipboardFormat(format, data, palette);
  Hold(format, data, palette);
}

void TClipboard::AssignInto(TPersistent& target) const {
  // Held while the target copies the data, so that no other thread frees it meanwhile.
  const std::lock_guard lock(mutex_);
  if (auto* graphic = dynamic_cast<TGraphic*>(&target)) {
    graphic->ReadClipboardFormat(format_, data_, palette_);
  } else if (auto* bitmap = dynamic_cast<TBitmap*>(&target)) {
    bitmap->LoadFromClipboardFormat(format_, data_, palette_);
  } else {
    TPersistent::AssignInto(target);
  }
}

bool TClipboard::HasFormat(UINT format) const {
  const std::lock_guard lock(mutex_);
  return data_ != nullptr && format == format_;
}

void TClipboard::Clear() {
  const std::lock_guard lock(mutex_);
  FreeHeld();
}

void TClipboard::FreeHeld() {
  if (data_ != nullptr) static_cast<void>(DeleteObject(data_));  // ours; a failure leaves nothing to undo
  if (palette_ != nullptr) static_cast<void>(DeleteObject(palette_));
  format_ = 0;
  data_ = nullptr;
  palette_ = nullptr;
}

TClipboard& Clipboard() {
  // The handle table is made first so that it outlives the clipboard, which frees handles at exit.
  static const int liveAtStart = GdiLiveObjectCount();
  static_cast<void>(liveAtStart);
  static TClipboard clipboard;
  return clipboard;
}
