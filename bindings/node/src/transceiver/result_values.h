// What the worker hands back, as the plain objects the script layer reads:
// a job's outcome ({ id, value } or { id, failure }), the received packets
// and the scan's counts. `path` is the transceiver's own (its SPI device,
// or simulated:N).
#pragma once

#include <node_api.h>

#include <string>
#include <vector>

#include "addon/result.h"
#include "transceiver/worker.h"

namespace tevra_node::addon::transceiver_binding {

Result<napi_value> result_to_script(napi_env env, const std::string& path,
                                    const transceiver::JobResult& job);
napi_value packets_to_script(napi_env env, const std::vector<transceiver::Packet>& packets);
Result<napi_value> counts_to_script(napi_env env, const transceiver::ReceiveCounts& counts);

}  // namespace tevra_node::addon::transceiver_binding
