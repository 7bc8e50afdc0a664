// The jobs of submit(handle, id, job, ...) read into the worker's Job: the
// job number and the arguments that kind of job takes (the settings record,
// a payload, a packed advertising or scan plan). The script layer has
// checked them; what does not read is refused as a whole.
#pragma once

#include <node_api.h>

#include "addon/callbacks.h"
#include "addon/result.h"
#include "transceiver/worker.h"

namespace tevra_node::addon::transceiver_binding {

// The job of the arguments after the handle: (id, job, ...).
Result<transceiver::Job> read_job(napi_env env, const CallInfo<5>& call);

}  // namespace tevra_node::addon::transceiver_binding
