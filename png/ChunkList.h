// Pointer lists: the image's chunk list and the list of registered chunk classes.
#pragma once

#include <cstdint>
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

 private:
  TPNGObject* owner_;
  std::vector<void*> items_;
};

// The chunks of one image, in datastream order.
class TPNGList : public TPNGPointerList {
 public:
  using TPNGPointerList::TPNGPointerList;

  TChunk* ItemAt(std::int32_t index) const { return static_cast<TChunk*>(TPNGPointerList::ItemAt(index)); }

  // The first chunk of the class or of a class derived from it; null when there is none.
  template <class ChunkClass>
  ChunkClass* FirstOfClass() const {
    for (std::int32_t i = 0; i < Count(); ++i) {
      if (auto* chunk = dynamic_cast<ChunkClass*>(ItemAt(i))) return chunk;
    }
    return nullptr;
  }
};
