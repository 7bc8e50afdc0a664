// The tables that the script layer and this module share, written once in
// C++ and exported frozen (shared_tables.cc):
//
//   jobKinds       { CONFIGURE: 0, SEND: 1, ..., SCAN: 13 }: the job numbers
//                  of submit(handle, id, job, ...), as JobKind numbers them
//   settingsLayout { offsets: { CHANNEL: 0, ..., SIZE: 30 },
//                    flags: { LNA: 1, ..., TX_DF: 64 } }: the settings record
//                  (settings.h)
//   partKinds      { later: 0, older: 1, deadLow: 2, deadHigh: 3 }: the
//                  simulated parts of openSimulated(air, partKind, ...)
//   failureKinds   { system: 'system', ..., part: 'part' }: the `kind` of a
//                  failure handed to onEvents, one per Failure::Kind
//   registerNames  ['config', 'auto-ack', ...]: what each register address
//                  holds, by address (reg::kNames of transceiver/registers.h)
//
// The first four are each made from the one list of its C++ enumeration,
// as (enumerator, script name): TEVRA_JOB_KINDS (transceiver/worker.h),
// TEVRA_SETTINGS_* (settings.h), TEVRA_PART_KINDS
// (transceiver/simulator/simulated_air.h) and TEVRA_FAILURE_KINDS
// (transceiver/driver.h).
#pragma once

#include <node_api.h>

#include "addon/result.h"
#include "transceiver/driver.h"

namespace tevra_node::addon::transceiver_binding {

// The script layer's name of a failure's kind.
const char* failure_kind_name(transceiver::Failure::Kind kind);

// The creation steps of the five exports.
Result<napi_value> create_job_kinds(napi_env env);
Result<napi_value> create_settings_layout(napi_env env);
Result<napi_value> create_part_kinds(napi_env env);
Result<napi_value> create_failure_kinds(napi_env env);
Result<napi_value> create_register_names(napi_env env);

}  // namespace tevra_node::addon::transceiver_binding
