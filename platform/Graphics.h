// Graphics framework base: the graphic class with its virtual slots and the picture-format registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Gdi.h"

class TStream;
class TCanvas;

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;

  // Right - Left and Bottom - Top in 32-bit arithmetic that wraps, as the platform's does, so
  // that extreme rectangles give a defined (if useless) size.
  int Width() const { return WrappedDifference(Right, Left); }
  int Height() const { return WrappedDifference(Bottom, Top); }

 private:
  static int WrappedDifference(int a, int b) {
    return static_cast<int>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
  }
};

// A platform colour: red in bits 0-7, green 8-15, blue 16-23; a set top bit names a system colour.
using TColor = std::int32_t;

class TPersistent {
 public:
  virtual ~TPersistent() = default;
  // The class name that assignment errors print, e.g. "TPNGObject".
  virtual const char* ClassName() const { return "TPersistent"; }
  // Gives this object's content to target. Nothing can be given by default: the conversion error.
  virtual void AssignInto(TPersistent& target) const;
  // Takes source's content. By default source is asked to give itself here.
  virtual void AssignFrom(const TPersistent& source);
};

DECLARE_EXCEPTION_CLASS(EInvalidGraphic);
inline constexpr const char* kSUnknownClipboardFormat = "Unsupported clipboard format";

// Clipboard formats.
inline constexpr UINT CF_BITMAP = 2;

// Base of every picture format. The virtual operations keep the framework's slot order.
class TGraphic : public TPersistent {
 public:
  TGraphic() = default;
  ~TGraphic() override = default;
  TGraphic(const TGraphic&) = delete;
  TGraphic& operator=(const TGraphic&) = delete;

  const char* ClassName() const override { return "TGraphic"; }

  // 0 is AssignInto, inherited.
  virtual void DefineStreamedProperties() {}                 // 1
  // 2 is AssignFrom, inherited.
  virtual void* QueryInterface(const char*) { return nullptr; }  // 3
  virtual void Changed() { modified_ = true; }               // 4
  virtual void DrawOnCanvas(TCanvas& canvas, const TRect& rect) = 0;  // 5
  virtual bool Equals(TGraphic& other);                      // 6
  virtual bool IsEmpty() const = 0;                          // 7
  virtual int Height() const = 0;                            // 8
  virtual HPALETTE CurrentPalette() { return nullptr; }      // 9
  virtual bool IsTransparent() { return transparent_; }      // 10
  virtual int Width() const = 0;                             // 11
  virtual void ReadStreamedData(TStream& stream);            // 12
  virtual void ChangeHeight(int value) = 0;                  // 13
  virtual void AdoptPalette(HPALETTE) {}                     // 14
  virtual void SetTransparent(bool value);                   // 15
  virtual void ChangeWidth(int value) = 0;                   // 16
  virtual void WriteStreamedData(TStream& stream);           // 17
  // 18 is the constructor.
  // Opens the file for reading (others may read it meanwhile) and calls slot 21.
  virtual void LoadFile(const std::string& path);            // 19
  // Encodes through slot 22 into memory, then hands the bytes to ReplaceFile (FileReplace.h):
  // a temporary file beside the target, renamed over it once complete and flushed, with the old
  // file's owner, mode and extended attributes; on failure the target stays as it was and no file
  // is left. A symbolic link stays and the file it names is replaced; a file with other hard links
  // is replaced by rename too (its other names keep the old bytes); a device or a pipe is written
  // as a stream.
  virtual void SaveFile(const std::string& path);            // 20
  virtual void LoadFromStream(TStream& stream) = 0;          // 21
  virtual void SaveToStream(TStream& stream) = 0;            // 22
  // Clipboard data: a format number, a data handle and a palette (for CF_BITMAP, a bitmap and
  // its palette). Reading leaves the handles to the caller; writing hands new ones to the caller.
  // A format the graphic does not know raises EInvalidGraphic.
  virtual void ReadClipboardFormat(UINT format, HGDIOBJ data, HPALETTE palette);  // 23
  virtual void WriteClipboardFormat(UINT& format, HGDIOBJ& data, HPALETTE& palette);  // 24

  bool Modified() const { return modified_; }

 private:
  bool modified_ = false;
  bool transparent_ = false;
};

using TGraphicFactory = std::unique_ptr<TGraphic> (*)();

// Registers a picture format by file extension; a later registration of the same extension wins.
void RegisterPictureFormat(const std::string& extension, const std::string& description, TGraphicFactory factory);
void UnregisterPictureFormat(const std::string& extension);
// Null when no format is registered for the extension (compared without regard to case).
TGraphicFactory FindPictureFormat(const std::string& extension);
std::string PictureFormatDescription(const std::string& extension);
