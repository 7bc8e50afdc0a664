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
#include <optional>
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

// The value of a step's result, or nothing after throwing its error (the
// callback then returns no value at once). The result is consumed here, so
// that no Result outlives its test: the success path then carries only the
// plain value across the Node-API calls that follow, not a NativeError slot
// that the compiler must look at again after each call.
template <typename T>
[[gnu::always_inline]] inline std::optional<T> value_or_throw(napi_env env, Result<T>&& result) {
  if (!result) [[unlikely]] {
    throw_native_error(env, std::move(result.error()));
    return std::nullopt;
  }
  return std::move(*result);
}

// The record operation Op: a member function or field of R, or a function
// taking an R&. Called by name rather than through std::invoke, whose function
// parameter the compiler resolves too late to inline the operation.
template <auto Op, typename R, typename... Args>
[[gnu::always_inline]] inline decltype(auto) apply(R& record, Args&... args) {
  if constexpr (std::is_member_function_pointer_v<decltype(Op)>) {
    return (record.*Op)(args...);
  } else if constexpr (std::is_member_object_pointer_v<decltype(Op)>) {
    return (record.*Op);
  } else {
    return Op(record, args...);
  }
}

// Runs the operation on the converted arguments, then converts its result.
template <auto Op, auto ToScript, typename R, typename... Args>
[[gnu::always_inline]] inline napi_value run(napi_env env, R& record, Args&... args) {
  using Value = decltype(apply<Op>(record, args...));
  if constexpr (std::is_void_v<Value>) {
    apply<Op>(record, args...);
    if (MaybeError released = release_buffer(env, args...)) [[unlikely]] {
      throw_native_error(env, std::move(*released));
      return nullptr;
    }
    return finish(env, ToScript(env));
  } else {
    static_assert((!std::is_same_v<Args, BufferView> && ...),
                  "members with results take no Buffer");
    return finish(env, ToScript(env, apply<Op>(record, args...)));
  }
}

// Converts the arguments in order, each with its conversion; the first that
// fails ends the call before the record is touched. A Buffer is converted
// last, so a failing conversion never leaves one borrowed.
template <auto Op, auto ToScript, typename R, typename... Converted>
[[gnu::always_inline]] inline napi_value convert_and_run(napi_env env, R& record,
                                                         const napi_value* /*args*/,
                                                         Converted&... converted) {
  return run<Op, ToScript>(env, record, converted...);
}

template <auto Op, auto ToScript, auto Convert, auto... Rest, typename R, typename... Converted>
[[gnu::always_inline]] inline napi_value convert_and_run(napi_env env, R& record,
                                                         const napi_value* args,
                                                         Converted&... converted) {
  auto result = Convert(env, args[0]);
  using Value = std::remove_reference_t<decltype(*result)>;
  if constexpr (std::is_trivially_copyable_v<Value>) {
    auto value = value_or_throw(env, std::move(result));
    if (!value) return nullptr;
    return convert_and_run<Op, ToScript, Rest...>(env, record, args + 1, converted..., *value);
  } else {
    // A value that owns memory (a text) is used where the conversion left
    // it rather than moved out once more.
    if (!result) [[unlikely]] {
      throw_native_error(env, std::move(result.error()));
      return nullptr;
    }
    return convert_and_run<Op, ToScript, Rest...>(env, record, args + 1, converted..., *result);
  }
}

template <typename R, auto Op, auto ToScript, auto... FromScript>
[[gnu::always_inline]] inline napi_value member(napi_env env, napi_callback_info info) {
  CallInfo<sizeof...(FromScript)> call;
  napi_status status = fetch_call_info_into(env, info, call);
  if (status != napi_ok) [[unlikely]]
    return throw_call_info_failure(env, status);
  R* record = find_record<R>(env, call.self, status);
  if (record == nullptr) [[unlikely]]
    return throw_unwrap_failure(env, status, ScriptClass<R>::script_name);
  return convert_and_run<Op, ToScript, FromScript...>(env, *record, call.args.data());
}

}  // namespace detail

template <typename R, auto Op, auto ToScript>
napi_value getter(napi_env env, napi_callback_info info) {
  return detail::member<R, Op, ToScript>(env, info);
}

template <typename R, auto Op, auto FromScript>
napi_value setter(napi_env env, napi_callback_info info) {
  return detail::member<R, Op, undefined_to_script, FromScript>(env, info);
}

template <typename R, auto Op, auto ToScript, auto... FromScript>
napi_value method(napi_env env, napi_callback_info info) {
  return detail::member<R, Op, ToScript, FromScript...>(env, info);
}

// The constructor of a class with a constructor entry: a new record with the
// class's defaults attached to `this`. Called without `new` (a plain call,
// `call`, `Reflect.apply`) it refuses, as a script class does, and touches
// nothing: `this` is then whatever the caller chose, the global object say.
template <typename R>
napi_value construct(napi_env env, napi_callback_info info) {
  if (constructing_from_native) return nullptr;
  napi_value new_target = nullptr;
  napi_status target_status = api.napi_get_new_target(env, info, &new_target);
  if (target_status != napi_ok || new_target == nullptr) [[unlikely]] {
    return refuse_call_without_new(env, target_status, ScriptClass<R>::script_name);
  }
  CallInfo<0> call;
  napi_status status = fetch_call_info_into(env, info, call);
  if (status != napi_ok) [[unlikely]]
    return throw_call_info_failure(env, status);
  status = wrap_record(env, call.self, new_wrapped<R>());
  if (status != napi_ok) [[unlikely]]
    return throw_construct_failure(env, status);
  return call.self;
}

}  // namespace tevra_node::addon
