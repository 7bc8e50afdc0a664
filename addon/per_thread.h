// State kept once per script thread: each Node.js environment (the main one,
// each worker) registers and runs on its own thread.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "addon/class_key.h"
#include "addon/record_pool.h"
#include "addon/record_set.h"
#include "addon/tls_model.h"

namespace tevra_node::addon {

// Set only while instance_to_script runs napi_new_instance: the class
// constructors then return at once and make no record of their own.
TEVRA_OWN_TLS extern constinit thread_local bool constructing_from_native;

// Class key -> strong reference to the class constructor, as one
// registration defined them. A class whose definition failed has no entry.
using ConstructorTable = std::array<napi_ref, kConstructorSlots>;

// Replaces this thread's constructor table. The references held by the old
// table are not deleted: objects of the earlier classes keep working.
void install_constructor_table(const ConstructorTable& table);

TEVRA_OWN_TLS extern constinit thread_local ConstructorTable constructors;

// This thread's constructor of the class with `key`, or null: one indexed
// read, exact for every key.
inline napi_ref find_constructor(ClassKey key) {
  return key < kConstructorSlots ? constructors[key] : nullptr;
}

// The wrapped-record registry: the address of every record block of this
// thread, the records attached to script objects and the blocks of
// finalised ones that the pool keeps (record_pool.h). unwrap_this reads a
// header only after finding its address here.
TEVRA_OWN_TLS extern constinit thread_local RecordSet wrapped_records;
inline std::size_t live_wrapped_records() { return wrapped_records.size() - pooled_blocks(); }

}  // namespace tevra_node::addon
