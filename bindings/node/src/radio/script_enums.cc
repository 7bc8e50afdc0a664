#include "bindings/node/src/radio/script_enums.h"

#include <string>

#include "addon/export_table.h"
#include "bindings/node/src/export_order.h"

namespace tevra_node::addon {
namespace {

using radio::config::CrcLength;
using radio::config::DataRate;
using radio::config::FifoState;
using radio::config::PaLevel;

// An ordinary object with one number property per member, in declaration
// order.
template <typename E>
Result<napi_value> create_enum(napi_env env) {
  napi_value object = nullptr;
  napi_status status = api.napi_create_object(env, &object);
  if (status != napi_ok) return NativeError(status, "Failed to create napi object");
  std::int32_t value = 0;
  for (const char* member : ScriptEnum<E>::members) {
    Result<napi_value> number = i32_to_script(env, value++);
    if (!number) return std::move(number.error());
    status = api.napi_set_named_property(env, object, member, *number);
    if (status != napi_ok) {
      return NativeError(status,
                         std::string("Failed to defined enum `") + ScriptEnum<E>::name + "`");
    }
  }
  return object;
}

const ModuleExportRegistration kPaLevel{export_order::kPaLevel, "PaLevel", create_enum<PaLevel>};
const ModuleExportRegistration kDataRate{export_order::kDataRate, "DataRate",
                                         create_enum<DataRate>};
const ModuleExportRegistration kCrcLength{export_order::kCrcLength, "CrcLength",
                                          create_enum<CrcLength>};
const ModuleExportRegistration kFifoState{export_order::kFifoState, "FifoState",
                                          create_enum<FifoState>};

}  // namespace

NativeError enum_read_failure(const char* enum_name, NativeError read_error) {
  ErrorStatus status = read_error.status();
  return NativeError(status, std::string("Failed to convert napi value into enum `") + enum_name +
                                 "`. " + native_error_text(read_error));
}

NativeError enum_range_failure(const char* enum_name, std::int32_t value) {
  return NativeError(ErrorStatus::InvalidArg, "value `" + std::to_string(value) +
                                                  "` does not match any variant of enum `" +
                                                  enum_name + "`");
}

}  // namespace tevra_node::addon
