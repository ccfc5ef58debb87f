// The in-process clipboard: holds one bitmap and its palette, handed over by graphics and bitmaps.
#pragma once

#include "platform/Gdi.h"
#include "platform/Graphics.h"

class TBitmap;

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

  bool HasFormat(UINT format) const { return data_ != nullptr && format == format_; }
  // Frees the held handles.
  void Clear();

 private:
  void Hold(UINT format, HGDIOBJ data, HPALETTE palette);

  UINT format_ = 0;
  HGDIOBJ data_ = nullptr;
  HPALETTE palette_ = nullptr;
};

// The process's clipboard.
TClipboard& Clipboard();
