// The callback skeletons shared by every class: a member fetches `this` and
// its arguments, unwraps its record, converts the arguments in order, runs
// one record operation, converts the result, and throws any failure once at
// the end.
//
//   getter<Record, &Record::channel, u8_to_script>
//   setter<Record, &Record::set_channel, arg_to_u8>
//   method<Record, &Record::rx_address, bytes_to_buffer, arg_to_u8>
#pragma once

#include <node_api.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "addon/conversions.h"
#include "addon/error_reporting.h"
#include "addon/per_thread.h"
#include "addon/wrapped_record.h"

namespace tevra_node::addon {

// Ends every callback: the value, or no value after throwing the error.
[[gnu::always_inline]] inline napi_value finish(napi_env env, Result<napi_value> result) {
  if (result) [[likely]] {
    return *result;
  }
  throw_native_error(env, std::move(result.error()));
  return nullptr;
}

namespace detail {

// A member takes at most one Buffer, as its last argument.
template <typename... Args>
struct BufferArgument {
  static constexpr bool kIsBuffer[] = {std::is_same_v<Args, BufferView>..., false};
  static constexpr std::size_t kCount = sizeof...(Args);
  static constexpr bool kLast = kCount > 0 && kIsBuffer[kCount - 1];
  static constexpr bool kValid = std::count(kIsBuffer, kIsBuffer + kCount, true) == (kLast ? 1 : 0);
};

// The borrowed Buffer is released once the operation has copied what it
// keeps; a failure to release it is the callback's error.
template <typename... Args>
[[gnu::always_inline]] inline MaybeError release_buffer(napi_env env, Args&... args) {
  static_assert(BufferArgument<Args...>::kValid,
                "a member takes at most one Buffer, as its last argument");
  if constexpr (BufferArgument<Args...>::kLast) {
    return std::get<sizeof...(Args) - 1>(std::tie(args...)).release(env);
  } else {
    return std::nullopt;
  }
}

// Runs the operation on the converted arguments, then converts its result.
template <auto Op, auto ToScript, typename R, typename... Args>
[[gnu::always_inline]] inline Result<napi_value> run(napi_env env, R& record, Args&... args) {
  using Value = decltype(std::invoke(Op, record, args...));
  if constexpr (std::is_void_v<Value>) {
    std::invoke(Op, record, args...);
    if (MaybeError released = release_buffer(env, args...)) return std::move(*released);
    return ToScript(env);
  } else {
    static_assert((!std::is_same_v<Args, BufferView> && ...),
                  "members with results take no Buffer");
    return ToScript(env, std::invoke(Op, record, args...));
  }
}

// Converts the arguments in order, each with its conversion; the first that
// fails ends the call before the record is touched.
template <auto Op, auto ToScript, typename R, typename... Converted>
[[gnu::always_inline]] inline Result<napi_value> convert_and_run(napi_env env, R& record,
                                                                 const napi_value* /*args*/,
                                                                 Converted&... converted) {
  return run<Op, ToScript>(env, record, converted...);
}

template <auto Op, auto ToScript, auto Convert, auto... Rest, typename R, typename... Converted>
[[gnu::always_inline]] inline Result<napi_value> convert_and_run(napi_env env, R& record,
                                                                 const napi_value* args,
                                                                 Converted&... converted) {
  auto value = Convert(env, args[0]);
  if (!value) return std::move(value.error());
  return convert_and_run<Op, ToScript, Rest...>(env, record, args + 1, converted..., *value);
}

template <typename R, auto Op, auto ToScript, auto... FromScript>
[[gnu::always_inline]] inline Result<napi_value> member(napi_env env, napi_callback_info info) {
  auto call = fetch_call_info<sizeof...(FromScript)>(env, info);
  if (!call) return std::move(call.error());
  Result<R*> record = unwrap_this<R>(env, call->self);
  if (!record) return std::move(record.error());
  return convert_and_run<Op, ToScript, FromScript...>(env, **record, call->args.data());
}

}  // namespace detail

template <typename R, auto Op, auto ToScript>
napi_value getter(napi_env env, napi_callback_info info) {
  return finish(env, detail::member<R, Op, ToScript>(env, info));
}

template <typename R, auto Op, auto FromScript>
napi_value setter(napi_env env, napi_callback_info info) {
  return finish(env, detail::member<R, Op, undefined_to_script, FromScript>(env, info));
}

template <typename R, auto Op, auto ToScript, auto... FromScript>
napi_value method(napi_env env, napi_callback_info info) {
  return finish(env, detail::member<R, Op, ToScript, FromScript...>(env, info));
}

// The constructor of a class with a constructor entry: a new record with the
// class's defaults attached to `this`.
template <typename R>
napi_value construct(napi_env env, napi_callback_info info) {
  if (constructing_from_native) return nullptr;
  auto call = fetch_call_info<0>(env, info);
  if (!call) return finish(env, std::move(call.error()));
  napi_status status = wrap_record(env, call->self, new_wrapped(R{}));
  if (status != napi_ok) {
    return finish(env, NativeError(status, "Failed to initialize class `constructor`"));
  }
  return call->self;
}

}  // namespace tevra_node::addon
