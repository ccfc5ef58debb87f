// The in-process clipboard: holds one bitmap and its palette, handed over by graphics and bitmaps.
#pragma once

#include <mutex>

#include "platform/Gdi.h"
#include "platform/Graphics.h"

class TBitmap;

// Shared by every thread, like the system's clipboard: each operation runs alone. A graphic or
// bitmap produces its data before the clipboard is taken, and reads it while the clipboard is held.
class TClipboard : public TPersistent {
 public:
  TClipboard() = default;
  ~TClipboard() override { Clear(); }
  TClipboard(const TClipboard&) = delete;
  TClipboard& operator=(const TClipboard&) = delete;

  const char* ClassName() const override { return "TClipboard"; }

  // Replaces the content by what the graphic or bitmap writes; the clipboard owns those handles.
  void Assign(TGraphic& graphic);
  void Assign(const TBitmap& bitmap);
  // A graphic or bitmap target reads the content; the handles stay the clipboard's.
  // An empty clipboard raises EInvalidGraphic.
  void AssignInto(TPersistent& target) const override;

  bool HasFormat(UINT format) const;
  // Frees the held handles.
  void Clear();

 private:
  void Hold(UINT format, HGDIOBJ data, HPALETTE palette);
  void FreeHeld();

  // Recursive: a target reading the data may itself ask the clipboard.
  mutable std::recursive_mutex mutex_;

  UINT format_ = 0;
  HGDIOBJ data_ = nullptr;
  HPALETTE palette_ = nullptr;
};

// The process's clipboard.
TClipboard& Clipboard();
