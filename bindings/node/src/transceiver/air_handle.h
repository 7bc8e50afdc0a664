// The native side of a SimulatedAir: the air itself, shared by the script
// object's external and by every transceiver opened on it, so that the air
// outlives the parts that use it; and the environment cleanup that stops
// its timing thread when the environment goes.
#pragma once

#include <node_api.h>

#include <memory>

#include "addon/result.h"
#include "transceiver/simulator/simulated_air.h"

namespace tevra_node::addon::transceiver_binding {

struct AirHandle {
  std::unique_ptr<transceiver::simulator::SimulatedAir> air;
};

// The air behind a script value made by createAir.
Result<std::shared_ptr<AirHandle>> arg_to_air(napi_env env, napi_value value);

}  // namespace tevra_node::addon::transceiver_binding
