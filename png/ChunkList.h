// Pointer lists: the image's chunk list and the list of registered chunk classes.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class TPNGObject;
class TChunk;

// Slots of pointers. The list owns its slot storage, never the items.
class TPNGPointerList {
 public:
  explicit TPNGPointerList(TPNGObject* owner) : owner_(owner) {}
  virtual ~TPNGPointerList() = default;
  TPNGPointerList(const TPNGPointerList&) = delete;
  TPNGPointerList& operator=(const TPNGPointerList&) = delete;

  TPNGObject* Owner() const { return owner_; }
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  // 0 frees the storage; otherwise keeps the first min(old, n) slots, new slots hold null.
  void SetCount(std::int32_t n);
  // Gives back slot storage beyond Count.
  void Trim() { items_.shrink_to_fit(); }
  void Append(void* item);
  // Null outside 0..Count-1.
  void* ItemAt(std::int32_t index) const;
  // Ignored outside 0..Count-1.
  void PutItem(std::int32_t index, void* item);
  // Removes the last slot holding the item and returns it (not freed); null when absent.
  virtual void* DetachItem(void* item);
  // The item goes into slot index (0..Count), the later ones move up by one.
  void InsertItem(std::int32_t index, void* item);

 private:
  TPNGObject* owner_;
  std::vector<void*> items_;
};

// The chunks of one image, in datastream order.
class TPNGList : public TPNGPointerList {
 public:
  using TPNGPointerList::TPNGPointerList;

  TChunk* ItemAt(std::int32_t index) const { return static_cast<TChunk*>(TPNGPointerList::ItemAt(index)); }

  // The first slot holding the chunk; -1 when absent.
  std::int32_t IndexOf(const TChunk* chunk) const;
  // The first chunk of the type, such as "PLTE"; null when there is none.
  TChunk* FirstOfType(std::string_view type) const;
  // The chunk, already in the list, moves to just after anchor.
  void MoveAfter(TChunk* chunk, const TChunk* anchor);
  // Every chunk of the type leaves the list, handed to the caller, which frees them by dropping the result.
  std::vector<std::unique_ptr<TChunk>> DetachAllOfType(std::string_view type);

  // The first chunk of the class or of a class derived from it; null when there is none.
  template <class ChunkClass>
  ChunkClass* FirstOfClass() const {
    for (std::int32_t i = 0; i < Count(); ++i) {
      if (auto* chunk = dynamic_cast<ChunkClass*>(ItemAt(i))) return chunk;
    }
    return nullptr;
  }
};
