// The native side of a Transceiver: openSimulated(air, partKind, withIrq,
// reset, onEvents) and openDevice(spi, speedHz, ceChip, ceLine, irqChip,
// irqLine, reset, onEvents) start its worker thread and return its handle at once; the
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
// advertising events sent, when the advertising asked for it), through one
// threadsafe function per transceiver. The outcome of id -1 says the thread has ended: the handle
// then joins it and releases the threadsafe function. An environment that
// goes with transceivers open (process exit, a terminated worker) joins
// their threads in its cleanup hook, after CE went low, the part was
// powered down and the descriptors were closed.
//
// This file holds the handle's lifetime (its thread, the finalizers, the
// cleanup hook, the exit list); job_decoding.cc reads the jobs and
// result_values.cc makes the script values of what comes back.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "addon/napi_table.h"
#include "bindings/node/src/transceiver/air_handle.h"
#include "bindings/node/src/transceiver/job_decoding.h"
#include "bindings/node/src/transceiver/module_functions.h"
#include "bindings/node/src/transceiver/result_values.h"
#include "bindings/node/src/transceiver/script_values.h"
#include "bindings/node/src/transceiver/shared_tables.h"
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
    Result<napi_value> item = result_to_script(env, handle->path, events.results[i]);
    if (item) api.napi_set_element(env, outcomes, static_cast<std::uint32_t>(i), *item);
  }
  if (closed) end_handle(handle, false);  // the thread has ended: joined at once
  if (events.results.empty() && events.packets.empty() && !events.advertised) return;
  napi_value args[4] = {outcomes, packets_to_script(env, events.packets), nullptr, nullptr};
  if (events.counts) {
    Result<napi_value> counts = counts_to_script(env, *events.counts);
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
                         std::shared_ptr<AirHandle> air, std::string path, bool reset) {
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
  handle->worker = std::make_unique<Worker>(
      std::move(open),
      [tsfn] { api.napi_call_threadsafe_function(tsfn, nullptr, napi_tsfn_nonblocking); }, reset);
  add_live_worker(handle->worker.get());
  live_handles.fetch_add(1);
  return external;
}

Failure device_failure(tx::IoError error, const char* device) {
  Failure failure = tx::system_failure(std::move(error));
  failure.device = device;
  return failure;
}

Result<Handle*> arg_to_handle(napi_env env, napi_value value) {
  Result<void*> data = arg_to_native(env, value);
  if (!data) return std::move(data.error());
  return static_cast<Handle*>(*data);
}

}  // namespace

Result<napi_value> open_simulated(napi_env env, const CallInfo<5>& call) {
  Result<std::shared_ptr<AirHandle>> air = arg_to_air(env, call.args[0]);
  if (!air) return std::move(air.error());
  if (!(*air)->air) return NativeError(ErrorStatus::InvalidArg, "The air has stopped");
  Result<std::int64_t> kind = arg_to_integer(env, call.args[1]);
  Result<bool> with_irq = arg_to_bool(env, call.args[2]);
  Result<bool> reset = arg_to_bool(env, call.args[3]);
  if (!kind || !with_irq || !reset || *kind < 0 ||
      *kind >= static_cast<std::int64_t>(tx::simulator::kPartKindCount)) {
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
      if (const tx::IoError* error = error_of(line)) return device_failure(*error, "irq");
      devices.irq = std::move(*line);
    }
    return devices;
  };
  return start(env, call.args[4], std::move(open), *air, path, *reset);
}

Result<napi_value> open_device(napi_env env, const CallInfo<8>& call) {
  Result<std::string> spi = arg_to_text(env, call.args[0]);
  Result<std::int64_t> speed = arg_to_integer(env, call.args[1]);
  Result<std::string> ce_chip = arg_to_text(env, call.args[2]);
  Result<std::int64_t> ce_line = arg_to_integer(env, call.args[3]);
  Result<std::string> irq_chip = arg_to_text(env, call.args[4]);
  Result<std::int64_t> irq_line = arg_to_integer(env, call.args[5]);
  Result<bool> reset = arg_to_bool(env, call.args[6]);
  if (!spi || !speed || !ce_chip || !ce_line || !irq_chip || !irq_line || !reset) {
    return NativeError(ErrorStatus::InvalidArg, "openDevice takes checked arguments");
  }
  auto open = [spi = *spi, speed = static_cast<std::uint32_t>(*speed), ce_chip = *ce_chip,
               ce_line = static_cast<std::uint32_t>(*ce_line), irq_chip = *irq_chip,
               irq_line = *irq_line]() -> tx::Outcome<tx::Devices> {
    namespace io = tx::linux_io;
    tx::Devices devices;
    auto bus = io::open_spi(spi, speed);
    if (const tx::IoError* error = error_of(bus)) return device_failure(*error, "spi");
    devices.bus = std::move(*bus);
    auto ce = io::open_output_line(ce_chip, ce_line, "tevra CE");
    if (const tx::IoError* error = error_of(ce)) return device_failure(*error, "ce");
    devices.ce = std::move(*ce);
    if (irq_line >= 0) {
      auto irq = io::open_edge_line(irq_chip, static_cast<std::uint32_t>(irq_line), "tevra IRQ");
      if (const tx::IoError* error = error_of(irq)) return device_failure(*error, "irq");
      devices.irq = std::move(*irq);
    }
    return devices;
  };
  return start(env, call.args[7], std::move(open), nullptr, *spi, *reset);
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

}  // namespace tevra_node::addon::transceiver_binding
