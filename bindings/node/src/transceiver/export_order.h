// The order of the exports of the transceiver module.
#pragma once

#include "addon/export_table.h"

namespace tevra_node::addon::transceiver_export_order {

enum : ExportOrder {
  kCreateAir,
  kAirTransmit,
  kAirSubscribe,
  kAirUnsubscribe,
  kAirSetActive,
  kAirViolations,
  kOpenSimulated,
  kOpenDevice,
  kSubmit,
  kConsumed,
  kSetActive,
  kClose,
  kShutDown,
  kLiveTransceivers,
  kClock,
};

}  // namespace tevra_node::addon::transceiver_export_order
