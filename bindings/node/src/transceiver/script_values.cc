/*
 * Moves values between script and native code for the transceiver binding. The `arg_to_` functions
 * return a value or an error built by `failed`, and `wrap_native` and `arg_to_native` are the two
 * halves of passing a native pointer through script. `ObjectBuilder` assembles result objects by
 * chained calls: it remembers the first failure, skips later property writes, and reports the
 * outcome only in `done`, so callers must end with that call.
 */
#include "bindings/node/src/transceiver/script_values.h"

#include <string>

#include "addon/napi_table.h"

namespace tevra_node::addon::transceiver_binding {

// `what` completes the sentence "Failed to ...", so it starts with a verb.
NativeError failed(napi_status status, const char* what) {
  return NativeError(status, std::string("Failed to ") + what);
}

// The span borrows the Buffer's memory and copies nothing; it must not be used after that memory
// is released.
Result<std::span<const std::uint8_t>> arg_to_bytes(napi_env env, napi_value value) {
  void* data = nullptr;
  std::size_t length = 0;
  napi_status status = read_buffer_info(env, value, &data, &length);
  if (status != napi_ok) return failed(status, "get Buffer pointer and length");
  // An empty Buffer may report a null address; it becomes an empty span, not an error.
  if (data == nullptr) return std::span<const std::uint8_t>();
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), length);
}

Result<std::string> arg_to_text(napi_env env, napi_value value) {
  std::size_t length = 0;
  // With no destination buffer, Node-API only reports the length in UTF-8 bytes, without the
  // terminator.
  napi_status status = api.napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (status != napi_ok) return failed(status, "read a string");
  std::string text(length, '\0');
  // The size passed must include the terminator, or the last byte would be cut off. For "abc" the
  // length is 3 and the size 4; the null lands on the string's own terminator.
  status = api.napi_get_value_string_utf8(env, value, text.data(), length + 1, &length);
  if (status != napi_ok) return failed(status, "read a string");
  return text;
}

Result<std::int64_t> arg_to_integer(napi_env env, napi_value value) {
  double number = 0;
  napi_status status = api.napi_get_value_double(env, value, &number);
  if (status != napi_ok) return failed(status, "read a number");
  // The cast drops the fraction toward zero: 3.9 becomes 3 and -3.9 becomes -3.
  return static_cast<std::int64_t>(number);
}

Result<napi_value> wrap_native(napi_env env, void* data, napi_finalize finalize) {
  napi_value object = nullptr;
  napi_status status = api.napi_create_object(env, &object);
  // Once wrapped, `data` is released through `finalize` when the object is collected. If this
  // function fails, no finalizer is attached and `data` still belongs to the caller.
  if (status == napi_ok) status = api.napi_wrap(env, object, data, finalize, nullptr, nullptr);
  if (status != napi_ok) return failed(status, "wrap a native object");
  return object;
}

Result<void*> arg_to_native(napi_env env, napi_value value) {
  void* data = nullptr;
  napi_status status = api.napi_unwrap(env, value, &data);
  if (status != napi_ok || data == nullptr) return failed(status, "read a handle");
  return data;
}

ObjectBuilder::ObjectBuilder(napi_env env) : env_(env) {
  keep(api.napi_create_object(env, &object_), "create an object");
}

void ObjectBuilder::keep(napi_status status, const char* what) {
  // Only the first failure is stored, so the error names the step that went wrong and not one that
  // failed as a consequence.
  if (status_ == napi_ok && status != napi_ok) {
    status_ = status;
    what_ = what;
  }
}

ObjectBuilder& ObjectBuilder::set(const char* name, napi_value value) {
  // After a failure `object_` or `value` may be null, so neither is handed to Node-API.
  if (status_ == napi_ok) keep(api.napi_set_named_property(env_, object_, name, value), name);
  return *this;
}

ObjectBuilder& ObjectBuilder::number(const char* name, double value) {
  napi_value made = nullptr;
  // If this fails, `made` stays null, but `keep` has recorded the failure and `set` skips the
  // write. The other typed setters rely on the same order.
  keep(api.napi_create_double(env_, value, &made), name);
  return set(name, made);
}

ObjectBuilder& ObjectBuilder::flag(const char* name, bool value) {
  napi_value made = nullptr;
  keep(api.napi_get_boolean(env_, value, &made), name);
  return set(name, made);
}

ObjectBuilder& ObjectBuilder::text(const char* name, std::string_view value) {
  napi_value made = nullptr;
  keep(api.napi_create_string_utf8(env_, value.data(), value.size(), &made), name);
  return set(name, made);
}

ObjectBuilder& ObjectBuilder::bytes(const char* name, std::span<const std::uint8_t> value) {
  // A Buffer that cannot be created becomes a null property and does not fail the whole object,
  // unlike the other setters.
  return set(name, buffer_or_null(env_, value));
}

// A BigInt carries all 64 bits; a script number is exact only up to 2^53, so large values would be
// rounded by `number`.
ObjectBuilder& ObjectBuilder::big(const char* name, std::uint64_t value) {
  napi_value made = nullptr;
  keep(api.napi_create_bigint_uint64(env_, value, &made), name);
  return set(name, made);
}

Result<napi_value> ObjectBuilder::done() {
  if (status_ != napi_ok) return NativeError(status_, std::string("Failed to set ") + what_);
  return object_;
}

napi_value buffer_or_null(napi_env env, std::span<const std::uint8_t> bytes) {
  napi_value buffer = nullptr;
  void* data = nullptr;
  // The bytes are copied, so the Buffer stays valid after the native memory changes or goes away.
  if (api.napi_create_buffer_copy(env, bytes.size(), bytes.data(), &data, &buffer) != napi_ok) {
    api.napi_get_null(env, &buffer);
  }
  return buffer;
}

}  // namespace tevra_node::addon::transceiver_binding
