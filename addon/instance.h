// Script instances for records made in native code.
#pragma once

#include <node_api.h>

#include <string>
#include <utility>

#include "addon/per_thread.h"
#include "addon/wrapped_record.h"

namespace tevra_node::addon {

// A new instance of R's class, made through this thread's constructor
// reference while constructing_from_native keeps the constructor from making
// a record of its own, with `record` attached to it.
template <typename R>
Result<napi_value> instance_to_script(napi_env env, R record) {
  static_assert(ScriptClass<R>::key < kConstructorSlots, "the constructor table has no slot");
  const ClassInfo& info = class_info_of<R>;
  napi_ref constructor_ref = find_constructor(info.key);
  if (constructor_ref == nullptr) {
    return NativeError(ErrorStatus::InvalidArg,
                       std::string("Constructor of class `") + info.script_name +
                           "` was not found while converting a native value into a napi value");
  }
  napi_value constructor = nullptr;
  napi_status status = api.napi_get_reference_value(env, constructor_ref, &constructor);
  if (status != napi_ok || constructor == nullptr) {
    return NativeError(
        status == napi_ok ? napi_generic_failure : status,
        std::string("Failed to get constructor reference of class `") + info.qualified_name + "`");
  }
  napi_value instance = nullptr;
  constructing_from_native = true;
  status = api.napi_new_instance(env, constructor, 0, nullptr, &instance);
  constructing_from_native = false;
  if (status != napi_ok) {
    return NativeError(status,
                       std::string("Failed to construct class `") + info.qualified_name + "`");
  }
  status = wrap_record(env, instance, new_wrapped<R>(std::move(record)));
  if (status != napi_ok) {
    return NativeError(
        status, std::string("Failed to wrap native object of class `") + info.qualified_name + "`");
  }
  return instance;
}

}  // namespace tevra_node::addon
