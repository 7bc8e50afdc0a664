#include "addon/record_set.h"

#include <pthread.h>

#include <cstdlib>
#include <mutex>

#include "addon/error_reporting.h"

namespace tevra_node::addon {
namespace {

template <typename T>
T* zeroed(std::size_t count) {
  void* block = std::calloc(count, sizeof(T));
  if (block == nullptr) fatal("out of memory");
  return static_cast<T*>(block);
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

void RecordSet::drop_page(detail::RecordPage& page) {
  std::free(page.bits);
  page = {kTombstone, nullptr, 0};
  --page_count_;
}

detail::RecordPage& RecordSet::add_page(std::uintptr_t key) {
  if ((used_ + 1) * 2 > capacity_) {
    if (capacity_ == 0) release_when_thread_ends(this);
    // Twice the size, or the same size without the tombstones.
    std::size_t wanted = (page_count_ + 1) * 4 > capacity_ ? capacity_ * 2 : capacity_;
    resize(wanted < kMinCapacity ? kMinCapacity : wanted);
  }
  std::size_t i = home(key);
  while (pages_[i].key != 0 && pages_[i].key != kTombstone) i = (i + 1) & mask_;
  used_ += pages_[i].key == 0;
  pages_[i] = {key, zeroed<std::uint64_t>(kBitmapWords), 0};
  ++page_count_;
  return pages_[i];
}

void RecordSet::resize(std::size_t capacity) {
  detail::RecordPage* old_pages = pages_;
  std::size_t old_capacity = capacity_;
  pages_ = zeroed<detail::RecordPage>(capacity);
  mask_ = capacity - 1;
  capacity_ = capacity;
  used_ = page_count_;
  for (std::size_t i = 0; i < old_capacity; ++i) {
    const detail::RecordPage& page = old_pages[i];
    if (page.key == 0 || page.key == kTombstone) continue;
    std::size_t slot = home(page.key);
    while (pages_[slot].key != 0) slot = (slot + 1) & mask_;
    pages_[slot] = page;
  }
  if (old_capacity != 0) std::free(old_pages);
}

void RecordSet::release() {
  for (std::size_t i = 0; i < capacity_; ++i) {
    if (pages_[i].key != 0 && pages_[i].key != kTombstone) std::free(pages_[i].bits);
  }
  if (capacity_ != 0) std::free(pages_);
  pages_ = detail::no_pages;
  mask_ = capacity_ = used_ = page_count_ = size_ = 0;
}

}  // namespace tevra_node::addon
