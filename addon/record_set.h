// A set of record addresses: the wrapped-record registry of one thread, which
// tells the records that this module attached apart from whatever another
// add-on left in an object's wrap slot, without reading the memory behind an
// address that is not in the set.
//
// Open addressing with linear probing over a power-of-two table whose used
// slots (entries and the tombstones of erased ones) stay at most half of it.
// A lookup is a multiply, a shift, a load and a compare, and one more load
// and compare for each slot probed past; an erase leaves a tombstone, and the
// next resize drops them all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tevra_node::addon {

namespace detail {
// The one slot of every set without a table: 0, never written.
inline constinit std::uintptr_t no_slots[1] = {0};
}  // namespace detail

// Meant to be a thread's own (thread_local): a set that has a table frees it
// when the thread that made the table ends.
class RecordSet {
 public:
  constexpr RecordSet() = default;

  // Whether `record` (not null) is in the set.
  [[gnu::always_inline]] bool contains(const void* record) const {
    auto key = reinterpret_cast<std::uintptr_t>(record);
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      std::uintptr_t slot = slots_[i];
      if (slot == key) return true;
      if (slot == kEmpty) return false;
    }
  }

  // Adds `record` (not null, not in the set).
  [[gnu::always_inline]] void insert(const void* record) {
    if ((used_ + 1) * 2 > capacity_) [[unlikely]]
      make_room();
    auto key = reinterpret_cast<std::uintptr_t>(record);
    std::size_t i = home(key);
    while (slots_[i] > kTombstone) i = (i + 1) & mask_;
    used_ += slots_[i] == kEmpty;
    slots_[i] = key;
    ++size_;
  }

  // Removes `record`; false when it was not in the set.
  [[gnu::always_inline]] bool erase(const void* record) {
    auto key = reinterpret_cast<std::uintptr_t>(record);
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      std::uintptr_t slot = slots_[i];
      if (slot == kEmpty) return false;
      if (slot == key) {
        slots_[i] = kTombstone;
        --size_;
        if (size_ * 16 < capacity_ && capacity_ > kShrinkAbove) [[unlikely]]
          resize(capacity_ / 4);
        return true;
      }
    }
  }

  // Frees the table; the set is empty afterwards.
  void release();

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  static constexpr std::uintptr_t kEmpty = 0;
  static constexpr std::uintptr_t kTombstone = 1;  // no record lies at address 1
  static constexpr std::size_t kMinCapacity = 64;
  // A table keeps at least this many slots once it has them, so that a
  // thread whose objects come and go in batches does not grow it again for
  // each batch; a larger one shrinks when it is at most 1/16 full.
  static constexpr std::size_t kShrinkAbove = 1024;

  // Fibonacci hashing: the middle bits of the product depend on every bit of
  // the address, the low zero bits of its alignment included.
  [[gnu::always_inline]] std::size_t home(std::uintptr_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 32) & mask_;
  }
  // Before an insert that would fill more than half of the slots: a table
  // twice the size, or one of the same size without the tombstones.
  [[gnu::cold]] void make_room();
  // Moves every entry into a new table of `capacity` slots.
  [[gnu::cold]] void resize(std::size_t capacity);

  std::uintptr_t* slots_ = detail::no_slots;
  std::size_t mask_ = 0;
  std::size_t capacity_ = 0;  // 0 while slots_ is no_slots
  std::size_t used_ = 0;      // entries and tombstones
  std::size_t size_ = 0;
};

}  // namespace tevra_node::addon
