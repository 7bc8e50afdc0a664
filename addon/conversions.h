// Conversions between script values and native values, and the fetch of a
// callback's receiver and arguments. Each yields its value or a NativeError;
// failure messages are built only on failure.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "addon/napi_table.h"
#include "addon/result.h"

namespace tevra_node::addon {

template <std::size_t N>
struct CallInfo {
  napi_value self = nullptr;
  std::array<napi_value, N> args{};
};

// `this` and N argument slots; arguments left out arrive as undefined and
// arguments beyond N are ignored.
template <std::size_t N>
Result<CallInfo<N>> fetch_call_info(napi_env env, napi_callback_info info) {
  CallInfo<N> call;
  std::size_t argc = N;
  napi_status status = api.napi_get_cb_info(env, info, &argc, N == 0 ? nullptr : call.args.data(),
                                            &call.self, nullptr);
  if (status != napi_ok) return NativeError(status, "Failed to initialize napi function call.");
  return call;
}

// A borrowed view of a Buffer's (or any typed array's) memory, holding a
// strong reference to it until released. Callbacks copy what they keep and
// release the view before they return.
class BufferView {
 public:
  BufferView(const std::uint8_t* data, std::size_t length, napi_ref ref)
      : data_(data), length_(length), ref_(ref) {}
  std::span<const std::uint8_t> bytes() const { return {data_, length_}; }
  operator std::span<const std::uint8_t>() const { return bytes(); }
  // Drops the reference: unref, then delete, the delete attempted even when
  // the unref failed. The first failure is returned.
  Status release(napi_env env);

 private:
  const std::uint8_t* data_;
  std::size_t length_;
  napi_ref ref_;
};

Result<std::uint8_t> arg_to_u8(napi_env env, napi_value value);
Result<std::int8_t> arg_to_i8(napi_env env, napi_value value);
Result<std::int32_t> arg_to_i32(napi_env env, napi_value value);
Result<double> arg_to_f64(napi_env env, napi_value value);
Result<bool> arg_to_bool(napi_env env, napi_value value);
Result<std::string> arg_to_string(napi_env env, napi_value value);
Result<BufferView> arg_to_buffer(napi_env env, napi_value value);

Result<napi_value> u8_to_script(napi_env env, std::uint8_t value);
Result<napi_value> i8_to_script(napi_env env, std::int8_t value);
Result<napi_value> i32_to_script(napi_env env, std::int32_t value);
Result<napi_value> f32_to_script(napi_env env, float value);
Result<napi_value> bool_to_script(napi_env env, bool value);
Result<napi_value> string_to_script(napi_env env, std::string_view text);
// A new Buffer with a fresh copy of `bytes`, handed to the host without a
// second copy (an external buffer), or copied when the host refuses those.
Result<napi_value> bytes_to_buffer(napi_env env, std::span<const std::uint8_t> bytes);
Result<napi_value> undefined_to_script(napi_env env);
Result<napi_value> null_to_script(napi_env env);

// "Undefined", "Number", ...: the name of a value type in failure messages.
std::string_view value_type_name(napi_valuetype type);

}  // namespace tevra_node::addon
