// The script class RadioConfig over the radio configuration record.
#pragma once

#include "addon/wrapped_record.h"
#include "radio/config.h"

namespace tevra_node::addon {

template <>
struct ScriptClass<radio::config::RadioConfig> {
  static constexpr const char* script_name = "RadioConfig";
  static constexpr const char* qualified_name = "tevra_node::radio::config::RadioConfig";
  // Class keys order the classes on the exports object: BlePayload 0,
  // BatteryService 1, RadioConfig 2, UrlService 3, TemperatureService 4.
  static constexpr ClassKey key = 2;
};

}  // namespace tevra_node::addon
