// Small steps shared by the transceiver module's functions: reading the
// arguments the script layer checked already, and making the plain objects
// it reads back. Each yields its value or a NativeError.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "addon/conversions.h"
#include "addon/result.h"

namespace tevra_node::addon::transceiver_binding {

// A callback's `this` and arguments, then the operation on them.
template <std::size_t N, Result<napi_value> (*Op)(napi_env, const CallInfo<N>&)>
napi_value callback(napi_env env, napi_callback_info info) {
  auto call = fetch_call_info<N>(env, info);
  if (!call) return finish(env, std::move(call.error()));
  return finish(env, Op(env, *call));
}

NativeError failed(napi_status status, const char* what);

// The bytes of a Buffer, for the length of the call.
Result<std::span<const std::uint8_t>> arg_to_bytes(napi_env env, napi_value value);
Result<std::string> arg_to_text(napi_env env, napi_value value);
Result<std::int64_t> arg_to_integer(napi_env env, napi_value value);
// A native object for script to hold: a plain object with `data` wrapped in
// it, finalized as objects are (also when the environment goes, which
// Node.js does not do for an external). `finalize` runs with `data`.
Result<napi_value> wrap_native(napi_env env, void* data, napi_finalize finalize);
// The pointer wrap_native put in a script value.
Result<void*> arg_to_native(napi_env env, napi_value value);

// A plain object being filled in.
class ObjectBuilder {
 public:
  explicit ObjectBuilder(napi_env env);
  ObjectBuilder& set(const char* name, napi_value value);
  ObjectBuilder& number(const char* name, double value);
  ObjectBuilder& flag(const char* name, bool value);
  ObjectBuilder& text(const char* name, std::string_view value);
  ObjectBuilder& bytes(const char* name, std::span<const std::uint8_t> value);
  ObjectBuilder& big(const char* name, std::uint64_t value);
  // The object, or the first failure.
  Result<napi_value> done();

 private:
  void keep(napi_status status, const char* what);

  napi_env env_;
  napi_value object_ = nullptr;
  napi_status status_ = napi_ok;
  const char* what_ = "";
};

napi_value buffer_or_null(napi_env env, std::span<const std::uint8_t> bytes);

}  // namespace tevra_node::addon::transceiver_binding
