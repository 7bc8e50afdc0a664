#include "bindings/node/src/transceiver/job_decoding.h"

#include <optional>
#include <span>
#include <utility>

#include "bindings/node/src/transceiver/script_values.h"
#include "bindings/node/src/transceiver/settings.h"

namespace tevra_node::addon::transceiver_binding {
namespace {

namespace tx = transceiver;

bool read_settings_arg(napi_env env, napi_value value, tx::Job& job) {
  Result<std::span<const std::uint8_t>> record = arg_to_bytes(env, value);
  std::optional<tx::Settings> settings = record ? read_settings(*record) : std::nullopt;
  if (settings) job.settings = *settings;
  return settings.has_value();
}

// The settings record and the packed plan of Advertise and Scan.
bool read_plan(napi_env env, const CallInfo<5>& call, tx::Job& job) {
  Result<std::span<const std::uint8_t>> packed = arg_to_bytes(env, call.args[4]);
  if (!packed || !read_settings_arg(env, call.args[3], job)) return false;
  if (job.kind == tx::JobKind::Scan) {
    std::optional<tx::ScanPlan> plan = tx::read_scan_plan(*packed);
    if (plan) job.scan = std::move(*plan);
    return plan.has_value();
  }
  std::optional<tx::AdvertisingPlan> plan = tx::read_advertising_plan(*packed);
  if (plan) job.advertising = std::move(*plan);
  return plan.has_value();
}

bool read_send(napi_env env, const CallInfo<5>& call, tx::Job& job) {
  Result<std::span<const std::uint8_t>> payload = arg_to_bytes(env, call.args[3]);
  Result<bool> ack = arg_to_bool(env, call.args[4]);
  if (!payload || !ack) return false;
  job.payload.assign(payload->begin(), payload->end());
  job.ack = *ack;
  return true;
}

bool read_ack_payload(napi_env env, const CallInfo<5>& call, tx::Job& job) {
  Result<std::int64_t> pipe = arg_to_integer(env, call.args[3]);
  Result<std::span<const std::uint8_t>> payload = arg_to_bytes(env, call.args[4]);
  if (!pipe || !payload) return false;
  job.pipe = static_cast<int>(*pipe);
  job.payload.assign(payload->begin(), payload->end());
  return true;
}

// The arguments after (handle, id, job) that the job's kind takes.
bool read_arguments(napi_env env, const CallInfo<5>& call, tx::Job& job) {
  switch (job.kind) {
    case tx::JobKind::Configure:
      return read_settings_arg(env, call.args[3], job);
    case tx::JobKind::Send:
      return read_send(env, call, job);
    case tx::JobKind::Receive: {
      Result<std::int64_t> channel = arg_to_integer(env, call.args[3]);
      if (channel) job.ble_channel = static_cast<std::uint8_t>(*channel);
      return channel.ok();
    }
    case tx::JobKind::WriteAckPayload:
      return read_ack_payload(env, call, job);
    case tx::JobKind::Advertise:
    case tx::JobKind::Scan:
      return read_plan(env, call, job);
    default:
      return true;
  }
}

}  // namespace

Result<tx::Job> read_job(napi_env env, const CallInfo<5>& call) {
  Result<std::int64_t> id = arg_to_integer(env, call.args[1]);
  Result<std::int64_t> kind = arg_to_integer(env, call.args[2]);
  if (!id || !kind || *kind < 0 || *kind >= static_cast<std::int64_t>(tx::kJobKindCount)) {
    return NativeError(ErrorStatus::InvalidArg, "submit takes checked arguments");
  }
  tx::Job job;
  job.id = *id;
  job.kind = static_cast<tx::JobKind>(*kind);
  if (!read_arguments(env, call, job)) {
    return NativeError(ErrorStatus::InvalidArg, "submit takes checked arguments");
  }
  return job;
}

}  // namespace tevra_node::addon::transceiver_binding
