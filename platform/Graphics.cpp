// The graphic base class: default slot behaviour, file loading and saving, the picture-format registry.
#include "platform/Graphics.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <typeinfo>

#include "platform/Exceptions.h"
#include "platform/FileReplace.h"
#include "platform/Streams.h"

namespace {

[[noreturn]] void RaiseAssignError(const char* sourceClass, const char* targetClass) {
  throw EConvertError(FormatMessage(kSAssignError, sourceClass, targetClass));
}

struct PictureFormat {
  std::string description;
  TGraphicFactory factory = nullptr;
};

// Folds each character to lower case before comparing, so extensions that differ only in case are
// one key: once "PNG" is registered, "png" finds the same entry.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      // tolower is undefined for most negative values, and a plain char above 127 can be negative,
      // hence the casts.
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  }
};

using PictureFormatTable = std::map<std::string, PictureFormat, CaseInsensitiveLess>;

// Program-wide: any thread may look a format up while another registers one.
struct PictureFormatRegistry {
  std::shared_mutex mutex;
  PictureFormatTable formats;
};

// Built on first use, so libraries may register formats while they are being initialised.
PictureFormatRegistry& PictureFormats() {
  static PictureFormatRegistry registry;
  return registry;
}

}  // namespace

void TPersistent::AssignInto(TPersistent& target) const { RaiseAssignError(ClassName(), target.ClassName()); }

// Double dispatch: source picks the conversion through its own AssignInto. If source's class does
// not override that, the call ends in the base AssignInto and raises EConvertError, so a supported
// pair needs an override on one side.
void TPersistent::AssignFrom(const TPersistent& source) { source.AssignInto(*this); }

void TGraphic::ReadClipboardFormat(UINT, HGDIOBJ, HPALETTE) { throw EInvalidGraphic(kSUnknownClipboardFormat); }

void TGraphic::WriteClipboardFormat(UINT&, HGDIOBJ&, HPALETTE&) { throw EInvalidGraphic(kSUnknownClipboardFormat); }

// Compares encoded bytes rather than pictures, so both sides are written to memory in full. Two
// empty graphics are equal whatever their classes, and an empty one never equals a non-empty one;
// settling that first means an empty graphic is not asked to encode itself here.
bool TGraphic::Equals(TGraphic& other) {
  if (IsEmpty() || other.IsEmpty()) return IsEmpty() && other.IsEmpty();
  if (&other == this) return true;
  // Exact dynamic types must match, so a non-empty graphic does not equal one of a derived class
  // even when their bytes agree.
  if (typeid(*this) != typeid(other)) return false;
  TMemoryStream mine;
  TMemoryStream theirs;
  WriteStreamedData(mine);
  other.WriteStreamedData(theirs);
  return mine.Bytes() == theirs.Bytes();
}

void TGraphic::ReadStreamedData(TStream& stream) { LoadFromStream(stream); }

void TGraphic::WriteStreamedData(TStream& stream) { SaveToStream(stream); }

void TGraphic::SetTransparent(bool value) {
  // Without this, setting the value already held would call Changed and mark the graphic as
  // modified.
  if (value == transparent_) return;
  transparent_ = value;
  Changed();
}

void TGraphic::LoadFile(const std::string& path) {
  TFileStream stream(path, TFileMode::fmOpenRead);
  LoadFromStream(stream);
}

void TGraphic::SaveFile(const std::string& path) {
  // Whole in memory first: an encoding error leaves the disk as it was.
  TMemoryStream stream;
  SaveToStream(stream);
  ReplaceFile(path, stream.Bytes());
}

void RegisterPictureFormat(const std::string& extension, const std::string& description, TGraphicFactory factory) {
  PictureFormatRegistry& registry = PictureFormats();
  const std::lock_guard lock(registry.mutex);
  registry.formats.insert_or_assign(extension, PictureFormat{description, factory});
}

void UnregisterPictureFormat(const std::string& extension) {
  PictureFormatRegistry& registry = PictureFormats();
  const std::lock_guard lock(registry.mutex);
  registry.formats.erase(extension);
}

TGraphicFactory FindPictureFormat(const std::string& extension) {
  PictureFormatRegistry& registry = PictureFormats();
  const std::shared_lock lock(registry.mutex);
  const auto found = registry.formats.find(extension);
  // The function pointer is copied out, so the caller runs the factory without the lock;
  // unregistering the format does not recall a pointer already returned.
  return found == registry.formats.end() ? nullptr : found->second.factory;
}

std::string PictureFormatDescription(const std::string& extension) {
  PictureFormatRegistry& registry = PictureFormats();
  const std::shared_lock lock(registry.mutex);
  const auto found = registry.formats.find(extension);
  return found == registry.formats.end() ? std::string() : found->second.description;
}
