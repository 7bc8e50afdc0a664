// The order of the module exports of require('tevra'), which come before its
// classes on the exports object.
#pragma once

#include "addon/export_table.h"

namespace tevra_node::addon::export_order {

enum : ExportOrder { kBleConfig, kPaLevel, kDataRate, kCrcLength, kFifoState };

}  // namespace tevra_node::addon::export_order
