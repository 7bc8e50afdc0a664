// The skeleton of a module function (a plain function on the exports object,
// with no record behind `this`): fetch N arguments, convert them in order,
// run one operation on the converted values, release the borrowed Buffers,
// and throw any failure once at the end.
//
//   function<&crc, arg_to_buffer>
//
// The operation takes the env and the converted arguments and makes the
// script result itself: Result<napi_value> op(napi_env, const Args&...).
#pragma once

#include <node_api.h>

#include <optional>
#include <string>
#include <utility>

#include "addon/callbacks.h"
#include "addon/conversions.h"

namespace tevra_node::addon {

namespace detail {

template <typename R>
struct ResultValue;
template <typename T>
struct ResultValue<Result<T>> {
  using type = T;
};
// The native value type that the conversion Convert yields.
template <auto Convert>
using converted_t = typename ResultValue<decltype(Convert(nullptr, nullptr))>::type;

inline MaybeError release_one(napi_env env, BufferView& view) { return view.release(env); }
inline MaybeError release_one(napi_env env, std::optional<BufferView>& view) {
  return view ? view->release(env) : std::nullopt;
}
template <typename T>
MaybeError release_one(napi_env /*env*/, T& /*value*/) {
  return std::nullopt;
}

// Releases every converted argument, also after one failed; the first
// failure is returned.
template <typename... Converted>
MaybeError release_all([[maybe_unused]] napi_env env, Converted&... converted) {
  MaybeError first;
  [[maybe_unused]] const auto keep_first = [&first](MaybeError released) {
    if (!first) first = std::move(released);
  };
  (keep_first(release_one(env, converted)), ...);
  return first;
}

template <auto Op, typename... Converted>
Result<napi_value> call_function(napi_env env, const napi_value* /*args*/,
                                 Converted&... converted) {
  Result<napi_value> result = Op(env, converted...);
  MaybeError released = release_all(env, converted...);
  if (result && released) return std::move(*released);
  return result;
}

// A conversion that fails releases the Buffers converted before it.
template <auto Op, auto Convert, auto... Rest, typename... Converted>
Result<napi_value> call_function(napi_env env, const napi_value* args, Converted&... converted) {
  auto value = Convert(env, args[0]);
  if (!value) {
    (void)release_all(env, converted...);
    return std::move(value.error());
  }
  return call_function<Op, Rest...>(env, args + 1, converted..., *value);
}

}  // namespace detail

template <auto Op, auto... FromScript>
napi_value function(napi_env env, napi_callback_info info) {
  auto call = fetch_call_info<sizeof...(FromScript)>(env, info);
  if (!call) return finish(env, std::move(call.error()));
  return finish(env, detail::call_function<Op, FromScript...>(env, call->args.data()));
}

// The creation step of a module function export named `Name`.
template <const char* Name, napi_callback Callback>
Result<napi_value> create_function(napi_env env) {
  napi_value value = nullptr;
  napi_status status =
      api.napi_create_function(env, Name, NAPI_AUTO_LENGTH, Callback, nullptr, &value);
  if (status != napi_ok) {
    return NativeError(status, std::string("Failed to register function `") + Name + "`");
  }
  return value;
}

// null as nothing, any other value through Convert.
template <auto Convert>
Result<std::optional<detail::converted_t<Convert>>> arg_or_null(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_status status = api.napi_typeof(env, value, &type);
  if (status != napi_ok) return plain_failure(status, "");
  if (type == napi_null) return std::optional<detail::converted_t<Convert>>();
  auto converted = Convert(env, value);
  if (!converted) return std::move(converted.error());
  return std::optional(std::move(*converted));
}

}  // namespace tevra_node::addon
