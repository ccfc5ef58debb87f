// Slot storage of the pointer lists.
#include "png/ChunkList.h"

void TPNGPointerList::SetCount(std::int32_t n) {
  if (n <= 0) {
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
