// A set of record addresses: the wrapped-record registry of one thread, which
// tells the records that this module attached apart from whatever another
// add-on left in an object's wrap slot, without reading the memory behind an
// address that is not in the set.
//
// Records are heap blocks, 16-byte aligned and packed densely by the
// allocator, so the set is kept per 64 KiB page of the address space: a
// small open-addressing table of the pages that hold records, each with a
// bitmap of its 16-byte granules. A lookup is an alignment test, a multiply,
// a shift and a compare to find the page, and a load and a bit test; the
// page table grows a thousand times less often than a table of addresses
// would, and costs about half a byte per densely packed record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tevra_node::addon {

namespace detail {

struct RecordPage {
  std::uintptr_t key = 0;         // address >> 16; 0: empty slot
  std::uint64_t* bits = nullptr;  // one bit per 16-byte granule of the page
  std::size_t count = 0;          // bits set
};

// The one slot of every set without a table: empty, never written.
inline constinit RecordPage no_pages[1] = {};

}  // namespace detail

// Meant to be a thread's own (thread_local): a set that has a table frees it
// when the thread that made the table ends.
class RecordSet {
 public:
  constexpr RecordSet() = default;

  // Whether `record` is in the set.
  [[gnu::always_inline]] bool contains(const void* record) const {
    auto address = reinterpret_cast<std::uintptr_t>(record);
    if ((address & (kGrain - 1)) != 0) return false;
    const detail::RecordPage* page = find(address >> kPageBits);
    if (page == nullptr) return false;
    std::size_t granule = (address & (kPageBytes - 1)) / kGrain;
    return (page->bits[granule / 64] >> (granule % 64)) & 1u;
  }

  // Adds `record` (16-byte aligned, above the lowest 64 KiB, not in the set).
  [[gnu::always_inline]] void insert(const void* record) {
    auto address = reinterpret_cast<std::uintptr_t>(record);
    std::uintptr_t key = address >> kPageBits;
    auto* page = const_cast<detail::RecordPage*>(find(key));
    if (page == nullptr) [[unlikely]]
      page = &add_page(key);
    std::size_t granule = (address & (kPageBytes - 1)) / kGrain;
    page->bits[granule / 64] |= std::uint64_t{1} << (granule % 64);
    ++page->count;
    ++size_;
  }

  // Removes `record`, which is in the set.
  [[gnu::always_inline]] void erase(const void* record) {
    auto address = reinterpret_cast<std::uintptr_t>(record);
    auto* page = const_cast<detail::RecordPage*>(find(address >> kPageBits));
    std::size_t granule = (address & (kPageBytes - 1)) / kGrain;
    page->bits[granule / 64] &= ~(std::uint64_t{1} << (granule % 64));
    --size_;
    if (--page->count == 0) [[unlikely]]
      drop_page(*page);
  }
  // Frees every table; the set is empty afterwards.
  void release();

  std::size_t size() const { return size_; }
  // Slots of the page table.
  std::size_t capacity() const { return capacity_; }

 private:
  static constexpr unsigned kPageBits = 16;
  static constexpr std::uintptr_t kPageBytes = std::uintptr_t{1} << kPageBits;
  static constexpr std::uintptr_t kGrain = 16;
  static constexpr std::size_t kBitmapWords = kPageBytes / kGrain / 64;
  // No page lies at the top of the address space; marks an erased slot.
  static constexpr std::uintptr_t kTombstone = ~std::uintptr_t{0};
  static constexpr std::size_t kMinCapacity = 16;

  [[gnu::always_inline]] std::size_t home(std::uintptr_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 32) & mask_;
  }
  [[gnu::always_inline]] const detail::RecordPage* find(std::uintptr_t key) const {
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      const detail::RecordPage& slot = pages_[i];
      if (slot.key == key) return key != 0 ? &slot : nullptr;
      if (slot.key == 0) return nullptr;
    }
  }
  [[gnu::cold]] detail::RecordPage& add_page(std::uintptr_t key);
  [[gnu::cold]] void drop_page(detail::RecordPage& page);
  // Moves every page into a new table of `capacity` slots.
  void resize(std::size_t capacity);

  detail::RecordPage* pages_ = detail::no_pages;
  std::size_t mask_ = 0;
  std::size_t capacity_ = 0;  // 0 while pages_ is no_pages
  std::size_t used_ = 0;      // pages and tombstones
  std::size_t page_count_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tevra_node::addon
