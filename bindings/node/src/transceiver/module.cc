// require('tevra/transceiver')'s native module: every export, in one list.
// The script layer reads them by name; their order on the exports object is
// this list's.
#include <chrono>
#include <cstdint>
#include <span>

#include "addon/export_table.h"
#include "addon/napi_table.h"
#include "bindings/node/src/transceiver/module_functions.h"
#include "bindings/node/src/transceiver/script_values.h"
#include "bindings/node/src/transceiver/shared_tables.h"

namespace tevra_node::addon::transceiver_binding {
namespace {

// The clock of every time the module hands out (packets, violations), in
// nanoseconds: the script layer relates it to process.hrtime.bigint().
Result<napi_value> clock_now(napi_env env, const CallInfo<0>& /*call*/) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  napi_value made = nullptr;
  napi_status status = api.napi_create_bigint_uint64(env, static_cast<std::uint64_t>(ns), &made);
  if (status != napi_ok) return NativeError(status, "Failed to make the clock's time");
  return made;
}

std::span<const ListedExport> init() {
  static constexpr ListedExport kExports[] = {
      {"createAir", callback<1, &create_air>},
      {"airTransmit", callback<9, &air_transmit>},
      {"airSubscribe", callback<2, &air_subscribe>},
      {"airUnsubscribe", callback<1, &air_unsubscribe>},
      {"airSetActive", callback<2, &air_set_active>},
      {"airViolations", callback<1, &air_violations>},
      {"openSimulated", callback<5, &open_simulated>},
      {"openDevice", callback<8, &open_device>},
      {"submit", callback<5, &submit>},
      {"consumed", callback<2, &consumed>},
      {"setActive", callback<2, &set_active>},
      {"close", callback<1, &close>},
      {"shutDown", callback<1, &shut_down>},
      {"liveTransceivers", callback<0, &live_transceivers>},
      {"clock", callback<0, &clock_now>},
      {"jobKinds", nullptr, &create_job_kinds},
      {"settingsLayout", nullptr, &create_settings_layout},
      {"partKinds", nullptr, &create_part_kinds},
      {"failureKinds", nullptr, &create_failure_kinds},
      {"registerNames", nullptr, &create_register_names},
  };
  return kExports;
}

const ModuleInitRegistration kInit{&init};

}  // namespace
}  // namespace tevra_node::addon::transceiver_binding
