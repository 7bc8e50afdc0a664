#include "addon/record_pool.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "addon/error_reporting.h"

namespace tevra_node::addon {
namespace {

pthread_key_t drain_at_exit;
std::once_flag drain_key_made;

// Frees every kept block; the registry goes with the thread too, so the
// blocks are not taken out of it.
void drain(void* pool_address) {
  auto* pool = static_cast<RecordPool*>(pool_address);
  for (std::size_t k = 0; k < kPoolClasses; ++k) {
    void* block = pool->heads[k];
    while (block != nullptr) {
      void* next = nullptr;
      std::memcpy(&next, static_cast<char*>(block) + kLinkOffset, sizeof next);
      std::free(block);
      block = next;
    }
    pool->heads[k] = nullptr;
    pool->counts[k] = 0;
  }
}

}  // namespace

TEVRA_OWN_TLS constinit thread_local RecordPool record_pool;

std::size_t pooled_blocks() {
  std::size_t total = 0;
  for (std::size_t count : record_pool.counts) total += count;
  return total;
}

void drain_pool_when_thread_ends() {
  std::call_once(drain_key_made, [] {
    if (pthread_key_create(&drain_at_exit, drain) != 0) fatal("pthread_key_create failed");
  });
  if (pthread_getspecific(drain_at_exit) == nullptr)
    pthread_setspecific(drain_at_exit, &record_pool);
}

}  // namespace tevra_node::addon
