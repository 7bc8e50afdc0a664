// The native side of a Transceiver: openSimulated(air, partKind, withIrq,
// onEvents) and openDevice(spi, speedHz, ceChip, ceLine, irqChip, irqLine,
// onEvents) start its worker thread and return its handle at once; the
// open itself runs on that thread. submit(handle, id, job, ...) queues a
// job, consumed(handle, count) returns receive credits, setActive(handle,
// active) says whether the handle keeps the event loop alive, close(handle)
// asks the thread to end, shutDown(handle) ends it before it returns (CE
// low, the part powered down, the descriptors closed: for a process that a
// signal is about to end). liveTransceivers() counts the handles whose
// thread has not been joined, for the suites.
//
// Everything the thread hands back arrives in onEvents(outcomes, packets,
// counts, advertised) on the JavaScript thread (advertised: the count of
// advertising events sent, when the advertising asked for it), through one threadsafe function per
// transceiver. The outcome of id -1 says the thread has ended: the handle
// then joins it and releases the threadsafe function. An environment that
// goes with transceivers open (process exit, a terminated worker) joins
// their threads in its cleanup hook, after CE went low, the part was
// powered down and the descriptors were closed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "addon/functions.h"
#include "addon/napi_table.h"
#include "bindings/node/src/transceiver/air_handle.h"
#include "bindings/node/src/transceiver/export_order.h"
#include "bindings/node/src/transceiver/script_values.h"
#include "bindings/node/src/transceiver/settings.h"
#include "transceiver/linux/gpio_line.h"
#include "transceiver/linux/spidev_bus.h"
#include "transceiver/simulator/simulated_bus.h"
#include "transceiver/worker.h"

namespace tevra_node::addon::transceiver_binding {
namespace {

namespace tx = transceiver;
using tx::Failure;
using tx::Worker;

std::atomic<int> live_handles{0};

// The workers of every environment, for the process's exit: Node.js runs
// no environment cleanup hook on process.exit(), so an exit handler shuts
// each part down (CE low, powered down, descriptors closed) before the
// process goes.
// The list is made once and never destroyed: it is read at exit, and no
// exit-time destructor is registered for it.
std::mutex live_workers_mutex;
std::vector<Worker*>& live_workers() {
  static auto* const workers = new std::vector<Worker*>();
  return *workers;
}

void shut_down_at_exit() {
  std::lock_guard lock(live_workers_mutex);
  for (Worker* worker : live_workers()) {
    worker->close();
    worker->join();
  }
}

void add_live_worker(Worker* worker) {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(shut_down_at_exit); });
  std::lock_guard lock(live_workers_mutex);
  live_workers().push_back(worker);
}

void remove_live_worker(Worker* worker) {
  std::lock_guard lock(live_workers_mutex);
  std::erase(live_workers(), worker);
}

struct Handle {
  napi_env env = nullptr;
  napi_threadsafe_function tsfn = nullptr;
  std::unique_ptr<Worker> worker;
  std::shared_ptr<AirHandle> air;  // a simulated part's air, kept alive
  std::string path;
  bool hooked = false;
  bool tsfn_gone = false;  // both on the JavaScript thread
  bool external_gone = false;
};

void cleanup_hook(void* data);

void release_handle(Handle* handle) {
  if (handle->tsfn_gone && handle->external_gone) delete handle;
}

// The thread has ended (or is made to end now): join it, drop the
// threadsafe function and the cleanup hook.
void end_handle(Handle* handle, bool from_hook) {
  if (!handle->worker) return;
  remove_live_worker(handle->worker.get());
  handle->worker->close();
  handle->worker->join();
  handle->worker.reset();
  live_handles.fetch_sub(1);
  if (handle->hooked && !from_hook) {
    api.napi_remove_env_cleanup_hook(handle->env, cleanup_hook, handle);
  }
  handle->hooked = false;
  api.napi_release_threadsafe_function(handle->tsfn, napi_tsfn_release);
}

void cleanup_hook(void* data) { end_handle(static_cast<Handle*>(data), true); }

const char* kind_name(Failure::Kind kind) {
  switch (kind) {
    case Failure::Kind::System:
      return "system";
    case Failure::Kind::NoTransceiver:
      return "noTransceiver";
    case Failure::Kind::NoAck:
      return "noAck";
    case Failure::Kind::Aborted:
      return "aborted";
    case Failure::Kind::State:
      return "state";
    case Failure::Kind::Part:
      return "part";
  }
  return "part";
}

// The C library's text for the error number, and the detail when there is one.
std::string system_message(const tx::IoError& error) {
  std::string message = std::strerror(error.error_number);
  if (!error.detail.empty()) message += ": " + error.detail;
  return message;
}

Result<napi_value> failure_to_script(napi_env env, const Handle& handle, const Failure& failure) {
  const bool system = failure.kind == Failure::Kind::System;
  std::string device = failure.device;
  if (device.empty()) device = failure.io.path == handle.path ? "spi" : "gpio";
  return ObjectBuilder(env)
      .text("kind", kind_name(failure.kind))
      .text("message", system ? system_message(failure.io) : failure.message)
      .number("errno", failure.io.error_number)
      .text("syscall", failure.io.syscall)
      .text("path", system ? failure.io.path : handle.path)
      .text("device", device)
      .number("retries", failure.retries)
      .done();
}

napi_value registers_to_script(napi_env env, const std::vector<tx::RegisterValue>& values) {
  napi_value array = nullptr;
  api.napi_create_array_with_length(env, values.size(), &array);
  for (std::size_t i = 0; i < values.size(); ++i) {
    Result<napi_value> item = ObjectBuilder(env)
                                  .number("address", values[i].address)
                                  .bytes("bytes", values[i].bytes)
                                  .done();
    if (item) api.napi_set_element(env, array, static_cast<std::uint32_t>(i), *item);
  }
  return array;
}

// The value of a job's result as the script layer reads it.
Result<napi_value> value_to_script(napi_env env, const Handle& handle, const tx::JobValue& value) {
  if (const auto* info = std::get_if<tx::PartInfo>(&value)) {
    return ObjectBuilder(env).flag("laterPart", info->later_part).text("path", handle.path).done();
  }
  if (const auto* sent = std::get_if<tx::SendResult>(&value)) {
    napi_value ack = nullptr;
    if (sent->ack_payload) {
      ack = buffer_or_null(env, *sent->ack_payload);
    } else {
      api.napi_get_null(env, &ack);
    }
    return ObjectBuilder(env).number("retries", sent->retries).set("ackPayload", ack).done();
  }
  if (const auto* fifo = std::get_if<tx::FifoStatus>(&value)) {
    return ObjectBuilder(env)
        .number("tx", static_cast<double>(fifo->tx))
        .number("rx", static_cast<double>(fifo->rx))
        .done();
  }
  if (const auto* flag = std::get_if<bool>(&value)) return bool_to_script(env, *flag);
  if (const auto* registers = std::get_if<std::vector<tx::RegisterValue>>(&value)) {
    return registers_to_script(env, *registers);
  }
  if (const auto* counts = std::get_if<tx::ReceiveCounts>(&value)) {
    return ObjectBuilder(env)
        .number("noise", static_cast<double>(counts->noise))
        .number("crcFailures", static_cast<double>(counts->crc_failures))
        .number("dropped", static_cast<double>(counts->dropped))
        .done();
  }
  return undefined_to_script(env);
}

Result<napi_value> result_to_script(napi_env env, const Handle& handle, const tx::JobResult& job) {
  ObjectBuilder object(env);
  object.number("id", static_cast<double>(job.id));
  if (job.failure) {
    Result<napi_value> failure = failure_to_script(env, handle, *job.failure);
    if (!failure) return std::move(failure.error());
    object.set("failure", *failure);
  } else {
    Result<napi_value> value = value_to_script(env, handle, job.value);
    if (!value) return std::move(value.error());
    object.set("value", *value);
  }
  return object.done();
}

napi_value packets_to_script(napi_env env, const std::vector<tx::Packet>& packets) {
  napi_value array = nullptr;
  api.napi_create_array_with_length(env, packets.size(), &array);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    Result<napi_value> item = ObjectBuilder(env)
                                  .number("pipe", packets[i].pipe)
                                  .bytes("payload", packets[i].payload())
                                  .big("time", packets[i].time_ns)
                                  .number("channel", packets[i].ble_channel)
                                  .done();
    if (item) api.napi_set_element(env, array, static_cast<std::uint32_t>(i), *item);
  }
  return array;
}

// Runs on the JavaScript thread for each call the worker asked for.
void deliver(napi_env env, napi_value js_callback, void* context, void* /*data*/) {
  auto* handle = static_cast<Handle*>(context);
  if (env == nullptr || !handle->worker) return;
  Worker::Events events = handle->worker->take();
  bool closed = false;
  napi_value outcomes = nullptr;
  api.napi_create_array_with_length(env, events.results.size(), &outcomes);
  for (std::size_t i = 0; i < events.results.size(); ++i) {
    closed = closed || events.results[i].id == tx::kClosedJob;
    Result<napi_value> item = result_to_script(env, *handle, events.results[i]);
    if (item) api.napi_set_element(env, outcomes, static_cast<std::uint32_t>(i), *item);
  }
  if (closed) end_handle(handle, false);  // the thread has ended: joined at once
  if (events.results.empty() && events.packets.empty() && !events.advertised) return;
  napi_value args[4] = {outcomes, packets_to_script(env, events.packets), nullptr, nullptr};
  if (events.counts) {
    Result<napi_value> counts = value_to_script(
        env, *handle, tx::JobValue(std::in_place_type<tx::ReceiveCounts>, *events.counts));
    if (counts) args[2] = *counts;
  }
  if (args[2] == nullptr) api.napi_get_undefined(env, &args[2]);
  if (events.advertised) {
    api.napi_create_double(env, static_cast<double>(*events.advertised), &args[3]);
  } else {
    api.napi_get_undefined(env, &args[3]);
  }
  napi_value undefined = nullptr;
  napi_value ignored = nullptr;
  api.napi_get_undefined(env, &undefined);
  api.napi_call_function(env, undefined, js_callback, 4, args, &ignored);
}

void finalize_tsfn(napi_env /*env*/, void* data, void* /*hint*/) {
  auto* handle = static_cast<Handle*>(data);
  handle->tsfn_gone = true;
  release_handle(handle);
}

// A handle dropped without close: its thread is made to end here.
void finalize_handle(napi_env /*env*/, void* data, void* /*hint*/) {
  auto* handle = static_cast<Handle*>(data);
  if (handle->worker) {
    if (handle->hooked) api.napi_remove_env_cleanup_hook(handle->env, cleanup_hook, handle);
    handle->hooked = false;
    end_handle(handle, true);
  }
  handle->external_gone = true;
  release_handle(handle);
}

// A new handle whose thread runs `open`.
Result<napi_value> start(napi_env env, napi_value on_events, Worker::Opener open,
                         std::shared_ptr<AirHandle> air, std::string path) {
  auto* handle = new Handle;
  handle->env = env;
  handle->air = std::move(air);
  handle->path = std::move(path);
  napi_value name = nullptr;
  api.napi_create_string_utf8(env, "tevra transceiver", NAPI_AUTO_LENGTH, &name);
  napi_status status = api.napi_create_threadsafe_function(
      env, on_events, nullptr, name, 0, 1, handle, finalize_tsfn, handle, deliver, &handle->tsfn);
  if (status != napi_ok) {
    delete handle;
    return failed(status, "create a threadsafe function");
  }
  Result<napi_value> external = wrap_native(env, handle, finalize_handle);
  if (!external) {
    api.napi_release_threadsafe_function(handle->tsfn, napi_tsfn_release);
    handle->external_gone = true;
    return std::move(external.error());
  }
  handle->hooked = api.napi_add_env_cleanup_hook(env, cleanup_hook, handle) == napi_ok;
  napi_threadsafe_function tsfn = handle->tsfn;
  handle->worker = std::make_unique<Worker>(std::move(open), [tsfn] {
    api.napi_call_threadsafe_function(tsfn, nullptr, napi_tsfn_nonblocking);
  });
  add_live_worker(handle->worker.get());
  live_handles.fetch_add(1);
  return external;
}

Failure device_failure(tx::IoError error, const char* device) {
  Failure failure = tx::system_failure(std::move(error));
  failure.device = device;
  return failure;
}

Result<napi_value> open_simulated(napi_env env, const CallInfo<4>& call) {
  Result<std::shared_ptr<AirHandle>> air = arg_to_air(env, call.args[0]);
  if (!air) return std::move(air.error());
  if (!(*air)->air) return NativeError(ErrorStatus::InvalidArg, "The air has stopped");
  Result<std::int64_t> kind = arg_to_integer(env, call.args[1]);
  Result<bool> with_irq = arg_to_bool(env, call.args[2]);
  if (!kind || !with_irq || *kind < 0 || *kind > 3) {
    return NativeError(ErrorStatus::InvalidArg, "openSimulated takes checked arguments");
  }
  auto part = (*air)->air->add_part(static_cast<tx::simulator::PartKind>(*kind));
  std::string path = "simulated:" + std::to_string(part->index());
  const bool irq = *with_irq;
  auto open = [part, irq, path]() -> tx::Outcome<tx::Devices> {
    tx::Devices devices;
    devices.bus = std::make_unique<tx::simulator::SimulatedSpiBus>(part, 8'000'000, path);
    devices.ce = std::make_unique<tx::simulator::SimulatedCeLine>(part);
    if (irq) {
      auto line = tx::simulator::SimulatedIrqLine::open(part);
      if (auto* error = std::get_if<tx::IoError>(&line)) return device_failure(*error, "irq");
      devices.irq = std::move(std::get<0>(line));
    }
    return devices;
  };
  return start(env, call.args[3], std::move(open), *air, path);
}

Result<napi_value> open_device(napi_env env, const CallInfo<7>& call) {
  Result<std::string> spi = arg_to_text(env, call.args[0]);
  Result<std::int64_t> speed = arg_to_integer(env, call.args[1]);
  Result<std::string> ce_chip = arg_to_text(env, call.args[2]);
  Result<std::int64_t> ce_line = arg_to_integer(env, call.args[3]);
  Result<std::string> irq_chip = arg_to_text(env, call.args[4]);
  Result<std::int64_t> irq_line = arg_to_integer(env, call.args[5]);
  if (!spi || !speed || !ce_chip || !ce_line || !irq_chip || !irq_line) {
    return NativeError(ErrorStatus::InvalidArg, "openDevice takes checked arguments");
  }
  auto open = [spi = *spi, speed = static_cast<std::uint32_t>(*speed), ce_chip = *ce_chip,
               ce_line = static_cast<std::uint32_t>(*ce_line), irq_chip = *irq_chip,
               irq_line = *irq_line]() -> tx::Outcome<tx::Devices> {
    namespace io = tx::linux_io;
    tx::Devices devices;
    auto bus = io::open_spi(spi, speed);
    if (auto* error = std::get_if<tx::IoError>(&bus)) return device_failure(*error, "spi");
    devices.bus = std::move(std::get<0>(bus));
    auto ce = io::open_output_line(ce_chip, ce_line, "tevra CE");
    if (auto* error = std::get_if<tx::IoError>(&ce)) return device_failure(*error, "ce");
    devices.ce = std::move(std::get<0>(ce));
    if (irq_line >= 0) {
      auto irq = io::open_edge_line(irq_chip, static_cast<std::uint32_t>(irq_line), "tevra IRQ");
      if (auto* error = std::get_if<tx::IoError>(&irq)) return device_failure(*error, "irq");
      devices.irq = std::move(std::get<0>(irq));
    }
    return devices;
  };
  return start(env, call.args[6], std::move(open), nullptr, *spi);
}

Result<Handle*> arg_to_handle(napi_env env, napi_value value) {
  Result<void*> data = arg_to_native(env, value);
  if (!data) return std::move(data.error());
  return static_cast<Handle*>(*data);
}

// The settings record and the packed plan of Advertise and Scan.
bool read_plan(napi_env env, const CallInfo<5>& call, tx::Job& job) {
  Result<std::span<const std::uint8_t>> record = arg_to_bytes(env, call.args[3]);
  Result<std::span<const std::uint8_t>> packed = arg_to_bytes(env, call.args[4]);
  if (!record || !packed) return false;
  std::optional<tx::Settings> settings = read_settings(*record);
  if (!settings) return false;
  job.settings = *settings;
  if (job.kind == tx::JobKind::Scan) {
    std::optional<tx::ScanPlan> plan = tx::read_scan_plan(*packed);
    if (plan) job.scan = std::move(*plan);
    return plan.has_value();
  }
  std::optional<tx::AdvertisingPlan> plan = tx::read_advertising_plan(*packed);
  if (plan) job.advertising = std::move(*plan);
  return plan.has_value();
}

// The job's own arguments, after (handle, id, job).
Result<tx::Job> read_job(napi_env env, const CallInfo<5>& call) {
  Result<std::int64_t> id = arg_to_integer(env, call.args[1]);
  Result<std::int64_t> kind = arg_to_integer(env, call.args[2]);
  if (!id || !kind || *kind < 0 || *kind > static_cast<int>(tx::JobKind::Scan)) {
    return NativeError(ErrorStatus::InvalidArg, "submit takes checked arguments");
  }
  tx::Job job;
  job.id = *id;
  job.kind = static_cast<tx::JobKind>(*kind);
  const bool ok = [&] {
    switch (job.kind) {
      case tx::JobKind::Configure: {
        Result<std::span<const std::uint8_t>> record = arg_to_bytes(env, call.args[3]);
        std::optional<tx::Settings> settings = record ? read_settings(*record) : std::nullopt;
        if (settings) job.settings = *settings;
        return settings.has_value();
      }
      case tx::JobKind::Send: {
        Result<std::span<const std::uint8_t>> payload = arg_to_bytes(env, call.args[3]);
        Result<bool> ack = arg_to_bool(env, call.args[4]);
        if (!payload || !ack) return false;
        job.payload.assign(payload->begin(), payload->end());
        job.ack = *ack;
        return true;
      }
      case tx::JobKind::Receive: {
        Result<std::int64_t> channel = arg_to_integer(env, call.args[3]);
        if (channel) job.ble_channel = static_cast<std::uint8_t>(*channel);
        return channel.ok();
      }
      case tx::JobKind::WriteAckPayload: {
        Result<std::int64_t> pipe = arg_to_integer(env, call.args[3]);
        Result<std::span<const std::uint8_t>> payload = arg_to_bytes(env, call.args[4]);
        if (!pipe || !payload) return false;
        job.pipe = static_cast<int>(*pipe);
        job.payload.assign(payload->begin(), payload->end());
        return true;
      }
      case tx::JobKind::Advertise:
      case tx::JobKind::Scan:
        return read_plan(env, call, job);
      default:
        return true;
    }
  }();
  if (!ok) return NativeError(ErrorStatus::InvalidArg, "submit takes checked arguments");
  return job;
}

Result<napi_value> submit(napi_env env, const CallInfo<5>& call) {
  Result<Handle*> handle = arg_to_handle(env, call.args[0]);
  if (!handle) return std::move(handle.error());
  Result<tx::Job> job = read_job(env, call);
  if (!job) return std::move(job.error());
  if ((*handle)->worker) (*handle)->worker->submit(std::move(*job));
  return undefined_to_script(env);
}

Result<napi_value> consumed(napi_env env, const CallInfo<2>& call) {
  Result<Handle*> handle = arg_to_handle(env, call.args[0]);
  if (!handle) return std::move(handle.error());
  Result<std::int64_t> count = arg_to_integer(env, call.args[1]);
  if (!count) return std::move(count.error());
  if ((*handle)->worker) (*handle)->worker->consumed(static_cast<int>(*count));
  return undefined_to_script(env);
}

Result<napi_value> set_active(napi_env env, const CallInfo<2>& call) {
  Result<Handle*> handle = arg_to_handle(env, call.args[0]);
  if (!handle) return std::move(handle.error());
  Result<bool> active = arg_to_bool(env, call.args[1]);
  if (!active) return std::move(active.error());
  if ((*handle)->worker) {
    napi_status status = *active ? api.napi_ref_threadsafe_function(env, (*handle)->tsfn)
                                 : api.napi_unref_threadsafe_function(env, (*handle)->tsfn);
    if (status != napi_ok) return failed(status, "change the threadsafe function's reference");
  }
  return undefined_to_script(env);
}

Result<napi_value> close(napi_env env, const CallInfo<1>& call) {
  Result<Handle*> handle = arg_to_handle(env, call.args[0]);
  if (!handle) return std::move(handle.error());
  if ((*handle)->worker) (*handle)->worker->close();
  return undefined_to_script(env);
}

// The thread is ended and joined here; nothing it still had to hand back
// arrives, and later calls on the handle do nothing.
Result<napi_value> shut_down(napi_env env, const CallInfo<1>& call) {
  Result<Handle*> handle = arg_to_handle(env, call.args[0]);
  if (!handle) return std::move(handle.error());
  end_handle(*handle, false);
  return undefined_to_script(env);
}

Result<napi_value> live_transceivers(napi_env env, const CallInfo<0>& /*call*/) {
  return i32_to_script(env, live_handles.load());
}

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

namespace order = transceiver_export_order;
constexpr char kOpenSimulated[] = "openSimulated";
constexpr char kOpenDevice[] = "openDevice";
constexpr char kSubmit[] = "submit";
constexpr char kConsumed[] = "consumed";
constexpr char kSetActive[] = "setActive";
constexpr char kClose[] = "close";
constexpr char kShutDown[] = "shutDown";
constexpr char kLiveTransceivers[] = "liveTransceivers";
constexpr char kClock[] = "clock";

const ModuleExportRegistration kOpenSimulatedExport{
    order::kOpenSimulated, kOpenSimulated,
    create_function<kOpenSimulated, callback<4, &open_simulated>>};
const ModuleExportRegistration kOpenDeviceExport{
    order::kOpenDevice, kOpenDevice, create_function<kOpenDevice, callback<7, &open_device>>};
const ModuleExportRegistration kSubmitExport{order::kSubmit, kSubmit,
                                             create_function<kSubmit, callback<5, &submit>>};
const ModuleExportRegistration kConsumedExport{order::kConsumed, kConsumed,
                                               create_function<kConsumed, callback<2, &consumed>>};
const ModuleExportRegistration kSetActiveExport{
    order::kSetActive, kSetActive, create_function<kSetActive, callback<2, &set_active>>};
const ModuleExportRegistration kCloseExport{order::kClose, kClose,
                                            create_function<kClose, callback<1, &close>>};
const ModuleExportRegistration kShutDownExport{order::kShutDown, kShutDown,
                                               create_function<kShutDown, callback<1, &shut_down>>};
const ModuleExportRegistration kLiveTransceiversExport{
    order::kLiveTransceivers, kLiveTransceivers,
    create_function<kLiveTransceivers, callback<0, &live_transceivers>>};
const ModuleExportRegistration kClockExport{order::kClock, kClock,
                                            create_function<kClock, callback<0, &clock_now>>};

}  // namespace
}  // namespace tevra_node::addon::transceiver_binding
