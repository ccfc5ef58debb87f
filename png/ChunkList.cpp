// Slot storage of the pointer lists, and finding and moving chunks in the image's list.
#include "png/ChunkList.h"

#include <cassert>

#include "png/Chunk.h"

// Keeps bare pointers in a vector: removing a slot never frees what it pointed to, so an item that
// leaves the list needs another owner. The chunk searches and moves build on these slot
// operations, and a search by type compares the chunk's type bytes, not its class.
void TPNGPointerList::SetCount(std::int32_t n) {
  if (n <= 0) {
    // Resizing to 0 would keep the capacity; swapping with an empty vector gives it back.
    std::vector<void*>().swap(items_);
    return;
  }
  items_.resize(static_cast<std::size_t>(n), nullptr);
}

void TPNGPointerList::Append(void* item) { items_.push_back(item); }

void* TPNGPointerList::ItemAt(std::int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<std::size_t>(index)];
}

void TPNGPointerList::PutItem(std::int32_t index, void* item) {
  if (index < 0 || index >= Count()) return;
  items_[static_cast<std::size_t>(index)] = item;
}

void* TPNGPointerList::DetachItem(void* item) {
  for (std::size_t i = items_.size(); i-- > 0;) {
    if (items_[i] == item) {
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      return item;
    }
  }
  return nullptr;
}

void TPNGPointerList::InsertItem(std::int32_t index, void* item) {
  assert(index >= 0 && index <= Count());
  items_.insert(items_.begin() + index, item);
}

std::int32_t TPNGList::IndexOf(const TChunk* chunk) const {
  for (std::int32_t i = 0; i < Count(); ++i) {
    if (ItemAt(i) == chunk) return i;
  }
  return -1;
}

TChunk* TPNGList::FirstOfType(std::string_view type) const {
  for (std::int32_t i = 0; i < Count(); ++i) {
    TChunk* chunk = ItemAt(i);
    // The slot is dereferenced unchecked, so null slots added by SetCount must be filled before a
    // search by type.
    if (ChunkTypeText(chunk->TypeCode()) == type) return chunk;
  }
  return nullptr;
}

void TPNGList::MoveAfter(TChunk* chunk, const TChunk* anchor) {
  [[maybe_unused]] const void* detached = DetachItem(chunk);
  assert(detached != nullptr && "the chunk is in the list");
  // The anchor is looked up after the removal, which may have shifted it: moving A after C in A B
  // C leaves B C, finds C at 1 and inserts at 2. An absent anchor puts the chunk first.
  InsertItem(IndexOf(anchor) + 1, chunk);
}

std::vector<std::unique_ptr<TChunk>> TPNGList::DetachAllOfType(std::string_view type) {
  std::vector<std::unique_ptr<TChunk>> detached;
  while (TChunk* chunk = FirstOfType(type)) {
    static_cast<void>(DetachItem(chunk));  // found just now, so it is there
    detached.emplace_back(chunk);
  }
  return detached;
}
