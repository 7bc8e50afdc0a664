// A set of record addresses: the wrapped-record registry of one thread, which
// tells the records that this module attached apart from whatever another
// add-on left in an object's wrap slot, without reading the memory behind an
// address that is not in the set.
//
// Open addressing with linear probing over a power-of-two table kept at most
// half full; deletion shifts the entries after the hole back, so there are no
// tombstones. A lookup is a multiply, a shift, a load and a compare, and one
// more load and compare for each collision.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tevra_node::addon {

namespace detail {
// The one slot of every empty set: 0, never written.
inline constinit std::uintptr_t no_slots[1] = {0};
}  // namespace detail

class RecordSet {
 public:
  constexpr RecordSet() = default;

  // Whether `record` (not null) is in the set.
  [[gnu::always_inline]] bool contains(const void* record) const {
    auto key = reinterpret_cast<std::uintptr_t>(record);
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      std::uintptr_t slot = slots_[i];
      if (slot == key) return true;
      if (slot == 0) return false;
    }
  }

  // Adds `record` (not null, not in the set).
  [[gnu::always_inline]] void insert(const void* record) {
    if ((size_ + 1) * 2 > capacity_) [[unlikely]]
      resize(capacity_ == 0 ? kMinCapacity : capacity_ * 2);
    place(reinterpret_cast<std::uintptr_t>(record));
    ++size_;
  }

  // Removes `record`; false when it was not in the set.
  bool erase(const void* record);

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  static constexpr std::size_t kMinCapacity = 16;

  // Fibonacci hashing: the middle bits of the product depend on every bit of
  // the address, the low zero bits of its alignment included.
  [[gnu::always_inline]] std::size_t home(std::uintptr_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 32) & mask_;
  }
  [[gnu::always_inline]] void place(std::uintptr_t key) {
    std::size_t i = home(key);
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = key;
  }
  // Moves every entry into a table of `capacity` slots (0: no table).
  [[gnu::cold]] void resize(std::size_t capacity);

  std::uintptr_t* slots_ = detail::no_slots;
  std::size_t mask_ = 0;
  std::size_t capacity_ = 0;  // 0 while slots_ is no_slots
  std::size_t size_ = 0;
};

}  // namespace tevra_node::addon
