// The order of the exports of the advertising module: buildPdu, crc,
// toRadioPayload, fromRadioPayload, parsePdu.
#pragma once

#include "addon/export_table.h"

namespace tevra_node::addon::advertising_export_order {

enum : ExportOrder { kBuildPdu, kCrc, kToRadioPayload, kFromRadioPayload, kParsePdu };

}  // namespace tevra_node::addon::advertising_export_order
