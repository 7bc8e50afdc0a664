// The tables that the script layer and this module share, written once
// here and exported as frozen objects (shared_tables.cc):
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
//
// Each list below is (C++ enumerator, script name). A switch made from it
// names every enumerator, so an enumerator missing from its list stops the
// build (-Wswitch), and each entry is checked to stand at its own number.
#pragma once

#include <node_api.h>

#include <cstddef>

#include "addon/result.h"
#include "transceiver/driver.h"
#include "transceiver/simulator/simulated_air.h"
#include "transceiver/worker.h"

#define TEVRA_JOB_KINDS(X)                \
  X(Configure, "CONFIGURE")               \
  X(Send, "SEND")                         \
  X(Receive, "RECEIVE")                   \
  X(StopReceive, "STOP_RECEIVE")          \
  X(WriteAckPayload, "WRITE_ACK_PAYLOAD") \
  X(Fifo, "FIFO")                         \
  X(ReceivedPower, "RECEIVED_POWER")      \
  X(Standby, "STANDBY")                   \
  X(PowerDown, "POWER_DOWN")              \
  X(ReadRegisters, "READ_REGISTERS")      \
  X(CheckIrq, "CHECK_IRQ")                \
  X(Advertise, "ADVERTISE")               \
  X(StopAdvertise, "STOP_ADVERTISE")      \
  X(Scan, "SCAN")

#define TEVRA_PART_KINDS(X) \
  X(Later, "later")         \
  X(Older, "older")         \
  X(DeadLow, "deadLow")     \
  X(DeadHigh, "deadHigh")

#define TEVRA_FAILURE_KINDS(X)      \
  X(System, "system")               \
  X(NoTransceiver, "noTransceiver") \
  X(NoAck, "noAck")                 \
  X(Aborted, "aborted")             \
  X(State, "state")                 \
  X(Part, "part")

namespace tevra_node::addon::transceiver_binding {

#define TEVRA_COUNT_ONE(enumerator, script_name) +1
inline constexpr std::size_t kJobKindCount = 0 TEVRA_JOB_KINDS(TEVRA_COUNT_ONE);
inline constexpr std::size_t kPartKindCount = 0 TEVRA_PART_KINDS(TEVRA_COUNT_ONE);
#undef TEVRA_COUNT_ONE

// The script layer's name of a failure's kind.
const char* failure_kind_name(transceiver::Failure::Kind kind);

// The creation steps of the four exports.
Result<napi_value> create_job_kinds(napi_env env);
Result<napi_value> create_settings_layout(napi_env env);
Result<napi_value> create_part_kinds(napi_env env);
Result<napi_value> create_failure_kinds(napi_env env);

}  // namespace tevra_node::addon::transceiver_binding
