// Conversions between script values and native values, and the fetch of a
// callback's receiver and arguments. Each yields its value or a NativeError;
// failure messages are built only on failure.
#pragma once

#include <node_api.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "addon/error_reporting.h"
#include "addon/napi_table.h"
#include "addon/references.h"
#include "addon/result.h"

namespace tevra_node::addon {

template <std::size_t N>
struct CallInfo {
  napi_value self = nullptr;
  std::array<napi_value, N> args{};
};

// The success paths below are inlined into every callback; the failure
// records are made out of line, in conversions.cc, and only on failure.
#define TEVRA_HOT [[gnu::always_inline]] inline

[[gnu::cold]] NativeError call_info_failure(napi_status status);
[[gnu::cold]] NativeError read_failure(napi_env env, napi_value value, napi_status status,
                                       const char* target);
[[gnu::cold]] NativeError plain_failure(napi_status status, const char* message);
[[gnu::cold]] NativeError plain_failure(ErrorStatus status, const char* message);
[[gnu::cold]] NativeError result_failure(napi_status status, const char* source);
[[gnu::cold]] NativeError release_failure(napi_status unref, napi_status remove);
[[gnu::cold]] NativeError buffer_failure(napi_env env, napi_ref ref, napi_status status);

// `this` and N argument slots; arguments left out arrive as undefined and
// arguments beyond N are ignored. fetch_call_info_into gives the status of
// napi_get_cb_info instead of a Result, for the callback skeletons, which
// throw its failure with throw_call_info_failure.
template <std::size_t N>
TEVRA_HOT napi_status fetch_call_info_into(napi_env env, napi_callback_info info,
                                           CallInfo<N>& call) {
  std::size_t argc = N;
  return api.napi_get_cb_info(env, info, &argc, N == 0 ? nullptr : call.args.data(), &call.self,
                              nullptr);
}
[[gnu::cold]] napi_value throw_call_info_failure(napi_env env, napi_status status);

template <std::size_t N>
TEVRA_HOT Result<CallInfo<N>> fetch_call_info(napi_env env, napi_callback_info info) {
  CallInfo<N> call;
  napi_status status = fetch_call_info_into(env, info, call);
  if (status != napi_ok) [[unlikely]]
    return call_info_failure(status);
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
  // Drops the reference (release_reference); the first failure is returned.
  [[gnu::always_inline]] MaybeError release(napi_env env) {
    ReferenceRelease released = release_reference(env, std::exchange(ref_, nullptr));
    if (!released.ok()) [[unlikely]]
      return release_failure(released.unref, released.remove);
    return std::nullopt;
  }

 private:
  const std::uint8_t* data_;
  std::size_t length_;
  napi_ref ref_;
};

TEVRA_HOT Result<std::uint8_t> arg_to_u8(napi_env env, napi_value value) {
  std::uint32_t number = 0;
  napi_status status = api.napi_get_value_uint32(env, value, &number);
  if (status != napi_ok) [[unlikely]]
    return read_failure(env, value, status, "unsigned 8-bit integer");
  if (number > 0xFF) [[unlikely]]
    return plain_failure(ErrorStatus::GenericFailure, "Failed to convert u32 to u8");
  return static_cast<std::uint8_t>(number);
}

TEVRA_HOT Result<std::int8_t> arg_to_i8(napi_env env, napi_value value) {
  std::int32_t number = 0;
  napi_status status = api.napi_get_value_int32(env, value, &number);
  if (status != napi_ok) [[unlikely]]
    return read_failure(env, value, status, "signed 8-bit integer");
  if (number < -128 || number > 127) [[unlikely]] {
    return plain_failure(ErrorStatus::GenericFailure, "Failed to convert i32 to i8");
  }
  return static_cast<std::int8_t>(number);
}

[[gnu::cold]] NativeError i32_read_failure(napi_env env, napi_value value, napi_status status);

TEVRA_HOT Result<std::int32_t> arg_to_i32(napi_env env, napi_value value) {
  std::int32_t number = 0;
  napi_status status = api.napi_get_value_int32(env, value, &number);
  if (status != napi_ok) [[unlikely]]
    return i32_read_failure(env, value, status);
  return number;
}

TEVRA_HOT Result<double> arg_to_f64(napi_env env, napi_value value) {
  double number = 0;
  napi_status status = api.napi_get_value_double(env, value, &number);
  if (status != napi_ok) [[unlikely]]
    return read_failure(env, value, status, "64-bit float");
  return number;
}

TEVRA_HOT Result<bool> arg_to_bool(napi_env env, napi_value value) {
  napi_value coerced = nullptr;
  napi_status status = api.napi_coerce_to_bool(env, value, &coerced);
  if (status != napi_ok) [[unlikely]]
    return plain_failure(status, "");
  bool flag = false;
  status = api.napi_get_value_bool(env, coerced, &flag);
  if (status != napi_ok) [[unlikely]]
    return read_failure(env, coerced, status, "boolean");
  return flag;
}

// A script string's UTF-8 text, for the span of one callback: a text of up
// to kInPlace bytes is held in place, a longer one on the heap.
class ScriptText {
 public:
  static constexpr std::size_t kInPlace = 127;

  ScriptText() = default;
  ScriptText(ScriptText&& other) noexcept : heap_(std::move(other.heap_)), length_(other.length_) {
    if (!heap_) std::copy_n(other.local_.data(), length_, local_.data());
  }
  ScriptText& operator=(ScriptText&&) = delete;

  // Room for `length` bytes and a NUL; the text is then `length` bytes long.
  char* reserve(std::size_t length) {
    length_ = length;
    if (length <= kInPlace) [[likely]]
      return local_.data();
    heap_ = std::make_unique_for_overwrite<char[]>(length + 1);
    return heap_.get();
  }
  // Cuts the text to its first `length` bytes, if it is longer.
  void shorten(std::size_t length) { length_ = std::min(length_, length); }

  std::string_view view() const { return {heap_ ? heap_.get() : local_.data(), length_}; }
  operator std::string_view() const { return view(); }

 private:
  std::array<char, kInPlace + 1> local_;
  std::unique_ptr<char[]> heap_;
  std::size_t length_ = 0;
};

// Reads the script string `string` as UTF-8 in two calls: the first measures
// it, the second copies it into room of that length (and its NUL). The text
// is what the second call wrote, never more than the first measured. When a
// call fails, the result is failed(status, measured), `measured` telling
// whether the measuring call had succeeded: what a failure means is the
// caller's to decide.
template <typename Failed>
TEVRA_HOT Result<ScriptText> read_utf8_text(napi_env env, napi_value string, Failed failed) {
  std::size_t length = 0;
  napi_status status = api.napi_get_value_string_utf8(env, string, nullptr, 0, &length);
  if (status != napi_ok) [[unlikely]]
    return failed(status, false);
  ScriptText text;
  std::size_t written = 0;
  status = api.napi_get_value_string_utf8(env, string, text.reserve(length), length + 1, &written);
  if (status != napi_ok) [[unlikely]]
    return failed(status, true);
  text.shorten(written);
  return text;
}

// The same text as a std::string, for the failure paths that keep it.
template <typename Failed>
Result<std::string> read_utf8(napi_env env, napi_value string, Failed failed) {
  Result<ScriptText> text = read_utf8_text(env, string, failed);
  if (!text) return std::move(text.error());
  return std::string(text->view());
}

// The failure of arg_to_string; `measured` as read_utf8_text gives it.
[[gnu::cold]] NativeError text_failure(napi_env env, napi_value value, napi_status status,
                                       bool measured);

TEVRA_HOT Result<ScriptText> arg_to_string(napi_env env, napi_value value) {
  return read_utf8_text(env, value, [env, value](napi_status status, bool measured) {
    return text_failure(env, value, status, measured);
  });
}

// The address and length of a DataView's bytes, for a host whose
// napi_is_buffer or napi_get_buffer_info refuses one; `refused`, the status
// of that refusal, for any other value.
[[gnu::cold]] napi_status read_dataview_info(napi_env env, napi_value value, void** data,
                                             std::size_t* length, napi_status refused);

// The address and length of a typed array's or DataView's bytes. Some
// Node.js releases abort inside napi_get_buffer_info for a value that is not
// a typed array, so such a value is refused first (napi_invalid_arg), as
// later releases refuse it.
TEVRA_HOT napi_status read_buffer_info(napi_env env, napi_value value, void** data,
                                       std::size_t* length) {
  bool is_buffer = false;
  napi_status status = api.napi_is_buffer(env, value, &is_buffer);
  if (status != napi_ok) [[unlikely]]
    return status;
  if (!is_buffer) [[unlikely]]
    return read_dataview_info(env, value, data, length, napi_invalid_arg);
  status = api.napi_get_buffer_info(env, value, data, length);
  if (status != napi_ok) [[unlikely]]
    return read_dataview_info(env, value, data, length, status);
  return status;
}

TEVRA_HOT Result<BufferView> arg_to_buffer(napi_env env, napi_value value) {
  napi_ref ref = nullptr;
  napi_status status = api.napi_create_reference(env, value, 1, &ref);
  if (status != napi_ok) [[unlikely]] {
    return plain_failure(status, "Failed to create reference from Buffer");
  }
  void* data = nullptr;
  std::size_t length = 0;
  status = read_buffer_info(env, value, &data, &length);
  if (status != napi_ok) [[unlikely]]
    return buffer_failure(env, ref, status);
  return BufferView(static_cast<const std::uint8_t*>(data), data == nullptr ? 0 : length, ref);
}

// A created script value, or the result failure naming the native `source`.
TEVRA_HOT Result<napi_value> created(napi_status status, napi_value result, const char* source) {
  if (status != napi_ok) [[unlikely]]
    return result_failure(status, source);
  return result;
}

TEVRA_HOT Result<napi_value> u8_to_script(napi_env env, std::uint8_t value) {
  napi_value result = nullptr;
  napi_status status = api.napi_create_uint32(env, value, &result);
  return created(status, result, "unsigned 8-bit integer");
}

TEVRA_HOT Result<napi_value> i8_to_script(napi_env env, std::int8_t value) {
  napi_value result = nullptr;
  napi_status status = api.napi_create_int32(env, value, &result);
  return created(status, result, "signed 8-bit integer");
}

TEVRA_HOT Result<napi_value> i32_to_script(napi_env env, std::int32_t value) {
  napi_value result = nullptr;
  napi_status status = api.napi_create_int32(env, value, &result);
  return created(status, result, "signed 32-bit integer");
}

TEVRA_HOT Result<napi_value> f32_to_script(napi_env env, float value) {
  napi_value result = nullptr;
  napi_status status = api.napi_create_double(env, static_cast<double>(value), &result);
  return created(status, result, "single-precision float");
}

TEVRA_HOT Result<napi_value> bool_to_script(napi_env env, bool value) {
  napi_value result = nullptr;
  napi_status status = api.napi_get_boolean(env, value, &result);
  return created(status, result, "boolean");
}

TEVRA_HOT Result<napi_value> string_to_script(napi_env env, std::string_view text) {
  napi_value result = nullptr;
  napi_status status = api.napi_create_string_utf8(env, text.data(), text.size(), &result);
  return created(status, result, "text");
}

// The out-of-line parts of bytes_to_buffer: the finaliser of the bytes, the
// empty Buffer, and the copy (or the error) when the host refused the
// external buffer over `copy`, which it has not taken.
void free_buffer_bytes(napi_env env, void* data, void* hint);
[[gnu::cold]] Result<napi_value> empty_buffer(napi_env env);
[[gnu::cold]] Result<napi_value> external_buffer_refused(napi_env env, napi_status status,
                                                         void* copy, std::size_t size);

// Copies n bytes, n from 1 to 32, with two fixed-size copies that may
// overlap, which compile to a few moves; longer copies go to memcpy.
TEVRA_HOT void copy_short(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n >= 16 && n <= 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
}

// A new Buffer with a fresh copy of `bytes`, handed to the host without a
// second copy (an external buffer), or copied when the host refuses those.
TEVRA_HOT Result<napi_value> bytes_to_buffer(napi_env env, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) [[unlikely]]
    return empty_buffer(env);
  auto* copy = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
  if (copy == nullptr) [[unlikely]]
    fatal("out of memory");
  copy_short(copy, bytes.data(), bytes.size());
  napi_value result = nullptr;
  napi_status status =
      api.napi_create_external_buffer(env, bytes.size(), copy, free_buffer_bytes, nullptr, &result);
  if (status != napi_ok) [[unlikely]]
    return external_buffer_refused(env, status, copy, bytes.size());
  return result;
}

TEVRA_HOT Result<napi_value> undefined_to_script(napi_env env) {
  napi_value result = nullptr;
  napi_status status = api.napi_get_undefined(env, &result);
  if (status != napi_ok) [[unlikely]]
    return plain_failure(status, "Failed to create napi undefined value");
  return result;
}
Result<napi_value> null_to_script(napi_env env);

// "Undefined", "Number", ...: the name of a value type in failure messages.
std::string_view value_type_name(napi_valuetype type);

}  // namespace tevra_node::addon
