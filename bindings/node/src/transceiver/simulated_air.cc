// createAir(noisePerSecond), airTransmit(air, channel, dataRate, address,
// payload, enhanced, pid, noAck, crcLength), airSubscribe(air, onPackets),
// airUnsubscribe(subscription), airSetActive(subscription, active) and
// airViolations(air): the simulated air of SimulatedAir. A subscription
// hands the packets that went on the air to onPackets(packets) on the
// JavaScript thread, in batches, through a threadsafe function that keeps
// the event loop alive only while it is active.
#include <mutex>
#include <utility>
#include <vector>

#include "addon/napi_table.h"
#include "bindings/node/src/transceiver/air_handle.h"
#include "bindings/node/src/transceiver/module_functions.h"
#include "bindings/node/src/transceiver/script_values.h"

namespace tevra_node::addon::transceiver_binding {
namespace {

using transceiver::simulator::AirPacket;
using transceiver::simulator::SimulatedAir;

// What the external of an air holds, and what the cleanup hook stops.
struct AirSlot {
  std::shared_ptr<AirHandle> handle;
  napi_env env = nullptr;
  bool hooked = false;
};

void stop_air(void* data) {
  auto* slot = static_cast<AirSlot*>(data);
  slot->hooked = false;
  // The timing thread stops here; parts still open keep working without it.
  slot->handle->air.reset();
}

void finalize_air(napi_env env, void* data, void* /*hint*/) {
  auto* slot = static_cast<AirSlot*>(data);
  if (slot->hooked) api.napi_remove_env_cleanup_hook(env, stop_air, slot);
  delete slot;
}

}  // namespace

Result<napi_value> create_air(napi_env env, const CallInfo<1>& call) {
  double noise = 0;
  napi_status status = api.napi_get_value_double(env, call.args[0], &noise);
  if (status != napi_ok) return failed(status, "read the noise rate");
  SimulatedAir::Options options;
  options.noise_per_second = noise;
  auto* slot = new AirSlot{std::make_shared<AirHandle>(), env, false};
  slot->handle->air = std::make_unique<SimulatedAir>(options);
  Result<napi_value> external = wrap_native(env, slot, finalize_air);
  if (!external) {
    delete slot;
    return std::move(external.error());
  }
  slot->hooked = api.napi_add_env_cleanup_hook(env, stop_air, slot) == napi_ok;
  return external;
}

namespace {

Result<SimulatedAir*> live_air(napi_env env, napi_value value) {
  Result<std::shared_ptr<AirHandle>> handle = arg_to_air(env, value);
  if (!handle) return std::move(handle.error());
  if (!(*handle)->air) return NativeError(ErrorStatus::InvalidArg, "The air has stopped");
  return (*handle)->air.get();
}

}  // namespace

Result<napi_value> air_transmit(napi_env env, const CallInfo<9>& call) {
  Result<SimulatedAir*> air = live_air(env, call.args[0]);
  if (!air) return std::move(air.error());
  AirPacket packet;
  Result<std::int64_t> channel = arg_to_integer(env, call.args[1]);
  Result<std::int64_t> rate = arg_to_integer(env, call.args[2]);
  Result<std::span<const std::uint8_t>> address = arg_to_bytes(env, call.args[3]);
  Result<std::span<const std::uint8_t>> payload = arg_to_bytes(env, call.args[4]);
  Result<bool> enhanced = arg_to_bool(env, call.args[5]);
  Result<std::int64_t> pid = arg_to_integer(env, call.args[6]);
  Result<bool> no_ack = arg_to_bool(env, call.args[7]);
  Result<std::int64_t> crc = arg_to_integer(env, call.args[8]);
  if (!channel || !rate || !address || !payload || !enhanced || !pid || !no_ack || !crc) {
    return NativeError(ErrorStatus::InvalidArg, "airTransmit takes checked arguments");
  }
  packet.channel = static_cast<std::uint8_t>(*channel);
  packet.data_rate = static_cast<std::uint8_t>(*rate);
  packet.address.assign(address->begin(), address->end());
  packet.payload.assign(payload->begin(), payload->end());
  packet.enhanced = *enhanced;
  packet.pid = static_cast<std::uint8_t>(*pid);
  packet.no_ack = *no_ack;
  packet.crc_length = static_cast<std::uint8_t>(*crc);
  (*air)->transmit(std::move(packet));
  return undefined_to_script(env);
}

namespace {

// One subscription: the air calls the sink (on its thread or the caller's),
// which queues the packet and asks for one call on the JavaScript thread.
struct Subscription {
  std::shared_ptr<AirHandle> air;
  std::uint64_t id = 0;
  napi_threadsafe_function tsfn = nullptr;
  std::mutex mutex;
  bool closed = false;
  bool called = false;
  std::vector<AirPacket> queue;
  bool tsfn_gone = false;  // both on the JavaScript thread
  bool external_gone = false;
};

void release_subscription(Subscription* subscription) {
  if (subscription->tsfn_gone && subscription->external_gone) delete subscription;
}

void close_subscription(Subscription* subscription) {
  {
    std::lock_guard lock(subscription->mutex);
    if (subscription->closed) return;
    subscription->closed = true;
  }
  if (subscription->air->air) subscription->air->air->unsubscribe(subscription->id);
  api.napi_release_threadsafe_function(subscription->tsfn, napi_tsfn_release);
}

Result<napi_value> packet_to_script(napi_env env, const AirPacket& packet) {
  return ObjectBuilder(env)
      .number("channel", packet.channel)
      .number("dataRate", packet.data_rate)
      .bytes("address", packet.address)
      .bytes("payload", packet.payload)
      .flag("enhanced", packet.enhanced)
      .number("pid", packet.pid)
      .flag("noAck", packet.no_ack)
      .number("crcLength", packet.crc_length)
      .flag("isAck", packet.is_ack)
      .big("time", packet.time_ns)
      .done();
}

void deliver_packets(napi_env env, napi_value js_callback, void* context, void* /*data*/) {
  auto* subscription = static_cast<Subscription*>(context);
  std::vector<AirPacket> packets;
  {
    std::lock_guard lock(subscription->mutex);
    packets.swap(subscription->queue);
    subscription->called = false;
  }
  if (env == nullptr || packets.empty()) return;
  napi_value array = nullptr;
  if (api.napi_create_array_with_length(env, packets.size(), &array) != napi_ok) return;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    Result<napi_value> packet = packet_to_script(env, packets[i]);
    if (!packet) return;
    api.napi_set_element(env, array, static_cast<std::uint32_t>(i), *packet);
  }
  napi_value undefined = nullptr;
  napi_value ignored = nullptr;
  api.napi_get_undefined(env, &undefined);
  api.napi_call_function(env, undefined, js_callback, 1, &array, &ignored);
}

// Also when the environment goes: the sink then stops calling.
void finalize_tsfn(napi_env /*env*/, void* data, void* /*hint*/) {
  auto* subscription = static_cast<Subscription*>(data);
  {
    std::lock_guard lock(subscription->mutex);
    subscription->closed = true;
  }
  if (subscription->air->air) subscription->air->air->unsubscribe(subscription->id);
  subscription->tsfn_gone = true;
  release_subscription(subscription);
}

void finalize_subscription(napi_env /*env*/, void* data, void* /*hint*/) {
  auto* subscription = static_cast<Subscription*>(data);
  close_subscription(subscription);
  subscription->external_gone = true;
  release_subscription(subscription);
}

}  // namespace

Result<napi_value> air_subscribe(napi_env env, const CallInfo<2>& call) {
  Result<std::shared_ptr<AirHandle>> handle = arg_to_air(env, call.args[0]);
  if (!handle) return std::move(handle.error());
  if (!(*handle)->air) return NativeError(ErrorStatus::InvalidArg, "The air has stopped");
  auto* subscription = new Subscription;
  subscription->air = *handle;
  napi_value name = nullptr;
  api.napi_create_string_utf8(env, "tevra air packets", NAPI_AUTO_LENGTH, &name);
  napi_status status = api.napi_create_threadsafe_function(
      env, call.args[1], nullptr, name, 0, 1, subscription, finalize_tsfn, subscription,
      deliver_packets, &subscription->tsfn);
  if (status != napi_ok) {
    delete subscription;
    return failed(status, "create a threadsafe function");
  }
  api.napi_unref_threadsafe_function(env, subscription->tsfn);
  Result<napi_value> external = wrap_native(env, subscription, finalize_subscription);
  if (!external) {
    close_subscription(subscription);
    subscription->external_gone = true;
    return std::move(external.error());
  }
  subscription->id = (*handle)->air->subscribe([subscription](const AirPacket& packet) {
    std::lock_guard lock(subscription->mutex);
    if (subscription->closed) return;
    subscription->queue.push_back(packet);
    if (!std::exchange(subscription->called, true)) {
      api.napi_call_threadsafe_function(subscription->tsfn, nullptr, napi_tsfn_nonblocking);
    }
  });
  return external;
}

Result<napi_value> air_unsubscribe(napi_env env, const CallInfo<1>& call) {
  Result<void*> subscription = arg_to_native(env, call.args[0]);
  if (!subscription) return std::move(subscription.error());
  close_subscription(static_cast<Subscription*>(*subscription));
  return undefined_to_script(env);
}

// A subscription with a next() waiting keeps the process alive, as a
// receive loop does; an idle one does not.
Result<napi_value> air_set_active(napi_env env, const CallInfo<2>& call) {
  Result<void*> slot = arg_to_native(env, call.args[0]);
  if (!slot) return std::move(slot.error());
  Result<bool> active = arg_to_bool(env, call.args[1]);
  if (!active) return std::move(active.error());
  auto* subscription = static_cast<Subscription*>(*slot);
  {
    std::lock_guard lock(subscription->mutex);
    if (subscription->closed) return undefined_to_script(env);
  }
  napi_status status = *active ? api.napi_ref_threadsafe_function(env, subscription->tsfn)
                               : api.napi_unref_threadsafe_function(env, subscription->tsfn);
  if (status != napi_ok) return failed(status, "change the threadsafe function's reference");
  return undefined_to_script(env);
}

Result<napi_value> air_violations(napi_env env, const CallInfo<1>& call) {
  Result<SimulatedAir*> air = live_air(env, call.args[0]);
  if (!air) return std::move(air.error());
  const auto violations = (*air)->violations();
  napi_value array = nullptr;
  napi_status status = api.napi_create_array_with_length(env, violations.size(), &array);
  if (status != napi_ok) return failed(status, "create an array");
  for (std::size_t i = 0; i < violations.size(); ++i) {
    Result<napi_value> item = ObjectBuilder(env)
                                  .big("time", violations[i].time_ns)
                                  .number("part", violations[i].part)
                                  .text("what", violations[i].what)
                                  .done();
    if (!item) return std::move(item.error());
    api.napi_set_element(env, array, static_cast<std::uint32_t>(i), *item);
  }
  return array;
}

Result<std::shared_ptr<AirHandle>> arg_to_air(napi_env env, napi_value value) {
  Result<void*> slot = arg_to_native(env, value);
  if (!slot) return std::move(slot.error());
  return static_cast<AirSlot*>(*slot)->handle;
}

}  // namespace tevra_node::addon::transceiver_binding
