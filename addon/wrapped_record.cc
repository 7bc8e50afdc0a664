/*
 * Builds the errors for a failed constructor wrap or a failed unwrap; the throwing functions
 * return null, so a callback can return their call directly, while `unwrap_failure` hands the
 * error back as a value for `unwrap_this`.
 */
#include "addon/wrapped_record.h"

#include "addon/per_thread.h"

namespace tevra_node::addon {

napi_value throw_construct_failure(napi_env env, napi_status status) {
  throw_native_error(env, NativeError(status, "Failed to initialize class `constructor`"));
  return nullptr;
}

napi_value throw_unwrap_failure(napi_env env, napi_status status, const char* script_name) {
  throw_native_error(env, unwrap_failure(status, script_name));
  return nullptr;
}

NativeError unwrap_failure(napi_status status, const char* script_name) {
  return NativeError(status, unwrap_error_message(script_name));
}

std::string unwrap_error_message(const char* script_name) {
  return std::string("Failed to unwrap exclusive reference of `") + script_name +
         "` type from napi value";
}

}  // namespace tevra_node::addon
