// Releasing a strong reference that the module holds alone (created with
// count 1 and handed to no one): a borrowed Buffer, a caught exception.
#pragma once

#include <node_api.h>

#include <cstdint>

#include "addon/napi_table.h"

namespace tevra_node::addon {

// The statuses of the two calls that release a reference.
struct ReferenceRelease {
  napi_status unref;
  napi_status remove;
  bool ok() const { return unref == napi_ok && remove == napi_ok; }
};

// Unref, then delete. The delete runs even when the unref failed: nothing
// else will ever release the reference, so skipping it would only leak it.
// What a failure means is the caller's to decide.
[[gnu::always_inline]] inline ReferenceRelease release_reference(napi_env env, napi_ref ref) {
  std::uint32_t count = 0;
  napi_status unref = api.napi_reference_unref(env, ref, &count);
  return {unref, api.napi_delete_reference(env, ref)};
}

}  // namespace tevra_node::addon
