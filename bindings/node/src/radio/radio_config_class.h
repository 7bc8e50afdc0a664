// The script class RadioConfig over the radio configuration record.
#pragma once

#include "addon/wrapped_record.h"
#include "bindings/node/src/export_order.h"
#include "radio/config.h"

namespace tevra_node::addon {

template <>
struct ScriptClass<radio::config::RadioConfig> {
  static constexpr const char* script_name = "RadioConfig";
  static constexpr const char* qualified_name = "tevra_node::radio::config::RadioConfig";
  static constexpr ClassKey key = export_order::kRadioConfig;
};

}  // namespace tevra_node::addon
