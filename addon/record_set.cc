#include "addon/record_set.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cstdlib>
#include <mutex>

#include "addon/error_reporting.h"

namespace tevra_node::addon {
namespace {

// Tables of 1 KiB or more are mapped from the system directly: the mapping
// comes zeroed, and a request of that size from the allocator (a large-bin
// request) would make it first consolidate every small block freed so far,
// records included.
constexpr std::size_t kMappedBytes = 1024;

std::uintptr_t* allocate_slots(std::size_t capacity) {
  std::size_t bytes = capacity * sizeof(std::uintptr_t);
  void* block = nullptr;
  if (bytes >= kMappedBytes) {
    block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) block = nullptr;
  } else {
    block = std::calloc(capacity, sizeof(std::uintptr_t));
  }
  if (block == nullptr) fatal("out of memory");
  return static_cast<std::uintptr_t*>(block);
}

void free_slots(std::uintptr_t* slots, std::size_t capacity) {
  std::size_t bytes = capacity * sizeof(std::uintptr_t);
  if (bytes >= kMappedBytes) {
    munmap(slots, bytes);
  } else {
    std::free(slots);
  }
}

// A set that has a table frees it when its thread ends.
pthread_key_t release_at_exit;
std::once_flag release_key_made;

void release_set(void* set) { static_cast<RecordSet*>(set)->release(); }

void release_when_thread_ends(RecordSet* set) {
  std::call_once(release_key_made, [] {
    if (pthread_key_create(&release_at_exit, release_set) != 0) fatal("pthread_key_create failed");
  });
  pthread_setspecific(release_at_exit, set);
}

}  // namespace

void RecordSet::make_room() {
  if (capacity_ == 0) {
    release_when_thread_ends(this);
    resize(kMinCapacity);
  } else {
    resize((size_ + 1) * 4 > capacity_ ? capacity_ * 2 : capacity_);
  }
}

void RecordSet::resize(std::size_t capacity) {
  std::uintptr_t* old_slots = slots_;
  std::size_t old_capacity = capacity_;
  slots_ = allocate_slots(capacity);
  mask_ = capacity - 1;
  capacity_ = capacity;
  used_ = size_;
  for (std::size_t i = 0; i < old_capacity; ++i) {
    std::uintptr_t key = old_slots[i];
    if (key <= kTombstone) continue;
    std::size_t slot = home(key);
    while (slots_[slot] != kEmpty) slot = (slot + 1) & mask_;
    slots_[slot] = key;
  }
  if (old_capacity != 0) free_slots(old_slots, old_capacity);
}

void RecordSet::release() {
  if (capacity_ != 0) free_slots(slots_, capacity_);
  slots_ = detail::no_slots;
  mask_ = capacity_ = used_ = size_ = 0;
}

}  // namespace tevra_node::addon
