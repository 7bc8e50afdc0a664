// Native records attached to script objects.
//
// Every record is allocated as a Wrapped<R>: a RecordHeader followed by the
// record. The header names the record's class and keeps the reference that
// napi_wrap returned for the object carrying it, so it is also the
// wrapped-record registry's entry for that record.
#pragma once

#include <node_api.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "addon/class_key.h"
#include "addon/error_reporting.h"
#include "addon/napi_table.h"
#include "addon/per_thread.h"
#include "addon/record_pool.h"
#include "addon/result.h"

namespace tevra_node::addon {

// What the boundary knows of a class: its names. Records are ended by
// release_record<R>, which knows the registry and the pool.
struct ClassInfo {
  const char* script_name;     // "RadioConfig"
  const char* qualified_name;  // "tevra_node::radio::config::RadioConfig"
  ClassKey key;
};

struct RecordHeader {
  const ClassInfo* class_info;
  napi_ref wrapper = nullptr;
};

// Specialised by each script-facing class for its native record type R:
//   static constexpr const char* script_name, qualified_name;
//   static constexpr ClassKey key;
template <typename R>
struct ScriptClass;

template <typename R>
struct Wrapped : RecordHeader {
  R record;
};

// One ClassInfo per record type; its address is the class mark in headers.
template <typename R>
inline constexpr ClassInfo class_info_of = {ScriptClass<R>::script_name,
                                            ScriptClass<R>::qualified_name, ScriptClass<R>::key};

// The pool class of R's blocks, or -1 when they are too large to be kept.
template <typename R>
inline constexpr int kPoolClassOf = pool_class(sizeof(Wrapped<R>));

// A block for a record of class R: a kept one, or a new one from the
// allocator (called directly, not through operator new), entered in the
// registry at once when its class is pooled.
template <typename R>
[[gnu::always_inline]] inline void* take_block() {
  constexpr int k = kPoolClassOf<R>;
  if constexpr (k >= 0) {
    RecordPool& pool = record_pool;
    if (void* block = pool.heads[k]) [[likely]] {
      std::memcpy(&pool.heads[k], static_cast<char*>(block) + kLinkOffset, sizeof(void*));
      --pool.counts[k];
      return block;
    }
  }
  void* block = std::malloc(k >= 0 ? kPoolBlockSizes[k] : sizeof(Wrapped<R>));
  if (block == nullptr) [[unlikely]]
    fatal("out of memory");
  if constexpr (k >= 0) wrapped_records.insert(block);
  return block;
}

// Ends a record of class R. A pooled block is kept, its header left with no
// class mark, while the pool has room; any other block leaves the registry
// (when `registered`) and is freed.
template <typename R>
[[gnu::always_inline]] inline void release_record(Wrapped<R>* wrapped, bool registered) {
  constexpr int k = kPoolClassOf<R>;
  wrapped->~Wrapped<R>();
  void* block = wrapped;
  if constexpr (k >= 0) {
    RecordPool& pool = record_pool;
    if (pool.counts[k] < kPoolLimit) [[likely]] {
      if (pool.counts[k] == 0) [[unlikely]]
        drain_pool_when_thread_ends();
      new (block) RecordHeader{nullptr, nullptr};
      std::memcpy(static_cast<char*>(block) + kLinkOffset, &pool.heads[k], sizeof(void*));
      pool.heads[k] = block;
      ++pool.counts[k];
      return;
    }
    registered = true;
  }
  if (registered) wrapped_records.erase(block);
  std::free(block);
}

// A new record of class R, made in place from `args` (R's defaults when
// there are none).
template <typename R, typename... Args>
Wrapped<R>* new_wrapped(Args&&... args) {
  static_assert(sizeof(RecordHeader) == kLinkOffset, "the pool's link lies after the header");
  return new (take_block<R>()) Wrapped<R>{{&class_info_of<R>}, R(std::forward<Args>(args)...)};
}

// The class finaliser: the finalize callback of every napi_wrap of a record
// of class R. It deletes the record's wrapper reference and ends the record.
template <typename R>
void class_finalize(napi_env env, void* data, void* /*hint*/) {
  auto* wrapped = static_cast<Wrapped<R>*>(data);
  if (napi_ref wrapper = wrapped->wrapper) api.napi_delete_reference(env, wrapper);
  release_record<R>(wrapped, true);
}

// Attaches `wrapped`, a new record, to `object` with the class finaliser and
// its wrapper reference; a record of a class that the pool does not keep is
// entered in the registry now. On failure the record is ended and the
// status returned.
template <typename R>
[[gnu::always_inline]] inline napi_status wrap_record(napi_env env, napi_value object,
                                                      Wrapped<R>* wrapped) {
  napi_status status =
      api.napi_wrap(env, object, wrapped, class_finalize<R>, nullptr, &wrapped->wrapper);
  if (status != napi_ok) [[unlikely]] {
    release_record<R>(wrapped, false);
    return status;
  }
  if constexpr (kPoolClassOf<R> < 0) wrapped_records.insert(wrapped);
  return napi_ok;
}

// Throws the error of a constructor whose napi_wrap failed; returns no value.
[[gnu::cold]] napi_value throw_construct_failure(napi_env env, napi_status status);

std::string unwrap_error_message(const char* script_name);
[[gnu::cold]] NativeError unwrap_failure(napi_status status, const char* script_name);

// The record of class R behind `self`, or null with the failure's status in
// `status`: the status of napi_unwrap, or InvalidArg for a `this` that
// carries no record of class R.
template <typename R>
[[gnu::always_inline]] inline R* find_record(napi_env env, napi_value self, napi_status& status) {
  void* data = nullptr;
  status = api.napi_unwrap(env, self, &data);
  if (status != napi_ok) [[unlikely]]
    return nullptr;
  // The wrap slot is shared by every add-on in the process: what napi_unwrap
  // hands back may be another add-on's pointer, or no address at all, so
  // nothing behind it is read until this thread's registry knows it as one
  // of our records. A record of another of our classes has another size and
  // layout and must never be read as an R, so its class mark comes next.
  auto* header = static_cast<RecordHeader*>(data);
  if (header == nullptr || !wrapped_records.contains(header) ||
      header->class_info != &class_info_of<R>) [[unlikely]] {
    status = napi_invalid_arg;
    return nullptr;
  }
  return &static_cast<Wrapped<R>*>(header)->record;
}

// Throws the unwrap error of the class named `script_name` with `status`;
// returns no value.
[[gnu::cold]] napi_value throw_unwrap_failure(napi_env env, napi_status status,
                                              const char* script_name);

// The record of class R behind `self`.
template <typename R>
[[gnu::always_inline]] inline Result<R*> unwrap_this(napi_env env, napi_value self) {
  napi_status status = napi_ok;
  R* record = find_record<R>(env, self, status);
  if (record == nullptr) [[unlikely]]
    return unwrap_failure(status, ScriptClass<R>::script_name);
  return record;
}

}  // namespace tevra_node::addon
