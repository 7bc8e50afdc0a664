// The order of the exports of require('tevra'): first the module exports by
// their order key, then the classes by their class key.
#pragma once

#include "addon/class_key.h"
#include "addon/export_table.h"

namespace tevra_node::addon::export_order {

enum : ExportOrder { kBleConfig, kPaLevel, kDataRate, kCrcLength, kFifoState };

enum : ClassKey { kBlePayload, kBatteryService, kRadioConfig, kUrlService, kTemperatureService };

}  // namespace tevra_node::addon::export_order
