// The functions of the transceiver module, which module.cc's init() lists:
// each takes the arguments the script layer checked already and yields its
// script value or a NativeError.
#pragma once

#include <node_api.h>

#include "addon/callbacks.h"
#include "addon/result.h"

namespace tevra_node::addon::transceiver_binding {

// The simulated air (simulated_air.cc).
Result<napi_value> create_air(napi_env env, const CallInfo<1>& call);
Result<napi_value> air_transmit(napi_env env, const CallInfo<9>& call);
Result<napi_value> air_subscribe(napi_env env, const CallInfo<2>& call);
Result<napi_value> air_unsubscribe(napi_env env, const CallInfo<1>& call);
Result<napi_value> air_set_active(napi_env env, const CallInfo<2>& call);
Result<napi_value> air_violations(napi_env env, const CallInfo<1>& call);

// The transceivers (transceiver_handle.cc).
Result<napi_value> open_simulated(napi_env env, const CallInfo<5>& call);
Result<napi_value> open_device(napi_env env, const CallInfo<8>& call);
Result<napi_value> submit(napi_env env, const CallInfo<5>& call);
Result<napi_value> consumed(napi_env env, const CallInfo<2>& call);
Result<napi_value> set_active(napi_env env, const CallInfo<2>& call);
Result<napi_value> close(napi_env env, const CallInfo<1>& call);
Result<napi_value> shut_down(napi_env env, const CallInfo<1>& call);
Result<napi_value> live_transceivers(napi_env env, const CallInfo<0>& call);

}  // namespace tevra_node::addon::transceiver_binding
