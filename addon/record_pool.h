// Blocks of finalised records, kept on their thread for the next record of
// the same size: a construction then takes a block without calling the
// allocator, and a finalisation gives it back without freeing it. A kept
// block stays in the thread's wrapped-record registry, as the memory stays
// the module's, with a header whose class mark is null, so that no member
// accepts it as a record; only a block that is freed leaves the registry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "addon/tls_model.h"

namespace tevra_node::addon {

// The block sizes kept: the allocator's 32, 48 and 64-byte chunks.
inline constexpr std::size_t kPoolBlockSizes[] = {24, 40, 56};
inline constexpr std::size_t kPoolClasses = 3;
// Blocks kept per size and thread; finalisations beyond that free theirs.
inline constexpr std::size_t kPoolLimit = 16384;

// The pool class of a block of `bytes`, or -1 for blocks the pool does not keep.
constexpr int pool_class(std::size_t bytes) {
  for (std::size_t i = 0; i < kPoolClasses; ++i) {
    if (bytes <= kPoolBlockSizes[i]) return static_cast<int>(i);
  }
  return -1;
}

struct RecordPool {
  void* heads[kPoolClasses] = {};  // each block links to the next at kLinkOffset
  std::size_t counts[kPoolClasses] = {};
};

// Where a kept block holds the address of the next one: after the header (a
// class mark and a wrapper reference), inside the smallest block kept.
inline constexpr std::size_t kLinkOffset = 2 * sizeof(void*);
static_assert(kPoolBlockSizes[0] >= kLinkOffset + sizeof(void*));

TEVRA_OWN_TLS extern constinit thread_local RecordPool record_pool;

// Blocks kept by this thread.
std::size_t pooled_blocks();

// Makes the thread free its kept blocks when it ends.
[[gnu::cold]] void drain_pool_when_thread_ends();

}  // namespace tevra_node::addon
