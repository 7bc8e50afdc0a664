// bleConfig(): a new RadioConfig holding the BLE preset.
#include <string_view>

#include "addon/callbacks.h"
#include "addon/instance.h"
#include "bindings/node/src/export_order.h"
#include "bindings/node/src/radio/radio_config_class.h"

namespace tevra_node::addon {
namespace {

using radio::config::RadioConfig;

// Points at a string literal, so `data()` is null-terminated. The registration below relies on
// that, as it passes the pointer without a length.
constexpr std::string_view kName = "bleConfig";

// Each call wraps a newly made preset, so a script can change the returned configuration without
// affecting later calls.
napi_value ble_config(napi_env env, napi_callback_info /*info*/) {
  return finish(env, instance_to_script(env, RadioConfig::ble_preset()));
}

// Creates the script function itself; the preset is not built until a script calls it.
Result<napi_value> create_ble_config(napi_env env) {
  napi_value function = nullptr;
  napi_status status =
      api.napi_create_function(env, kName.data(), kName.size(), ble_config, nullptr, &function);
  if (status != napi_ok) return NativeError(status, "Failed to register function `ble_config`");
  return function;
}

const ModuleExportRegistration kBleConfig{export_order::kBleConfig, kName.data(),
                                          create_ble_config};

}  // namespace
}  // namespace tevra_node::addon
