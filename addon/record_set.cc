#include "addon/record_set.h"

#include <cstdlib>

#include "addon/error_reporting.h"

namespace tevra_node::addon {

bool RecordSet::erase(const void* record) {
  auto key = reinterpret_cast<std::uintptr_t>(record);
  std::size_t hole = home(key);
  while (slots_[hole] != key) {
    if (slots_[hole] == 0) return false;
    hole = (hole + 1) & mask_;
  }
  // Each later entry of the run moves into the hole when the hole lies on its
  // probe path, from its home slot to where it sits.
  for (std::size_t i = (hole + 1) & mask_; slots_[i] != 0; i = (i + 1) & mask_) {
    std::size_t from_home = (i - home(slots_[i])) & mask_;
    if (from_home >= ((i - hole) & mask_)) {
      slots_[hole] = slots_[i];
      hole = i;
    }
  }
  slots_[hole] = 0;
  --size_;
  // An empty set gives its table back, so that a thread that ends holds none;
  // a set far below its size shrinks by half.
  if (size_ == 0) {
    resize(0);
  } else if (capacity_ > kMinCapacity && size_ * 8 < capacity_) {
    resize(capacity_ / 2);
  }
  return true;
}

void RecordSet::resize(std::size_t capacity) {
  std::uintptr_t* old_slots = slots_;
  std::size_t old_capacity = capacity_;
  if (capacity == 0) {
    slots_ = detail::no_slots;
    mask_ = 0;
  } else {
    slots_ = static_cast<std::uintptr_t*>(std::calloc(capacity, sizeof(std::uintptr_t)));
    if (slots_ == nullptr) fatal("out of memory");
    mask_ = capacity - 1;
  }
  capacity_ = capacity;
  for (std::size_t i = 0; i < old_capacity; ++i) {
    if (old_slots[i] != 0) place(old_slots[i]);
  }
  if (old_capacity != 0) std::free(old_slots);
}

}  // namespace tevra_node::addon
