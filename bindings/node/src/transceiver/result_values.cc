#include "bindings/node/src/transceiver/result_values.h"

#include <cstring>
#include <string>
#include <utility>

#include "addon/napi_table.h"
#include "bindings/node/src/transceiver/script_values.h"
#include "bindings/node/src/transceiver/shared_tables.h"

namespace tevra_node::addon::transceiver_binding {
namespace {

namespace tx = transceiver;
using tx::Failure;

// The C library's text for the error number, and the detail when there is one.
std::string system_message(const tx::IoError& error) {
  std::string message = std::strerror(error.error_number);
  if (!error.detail.empty()) message += ": " + error.detail;
  return message;
}

Result<napi_value> failure_to_script(napi_env env, const std::string& path,
                                     const Failure& failure) {
  const bool system = failure.kind == Failure::Kind::System;
  std::string device = failure.device;
  if (device.empty()) device = failure.io.path == path ? "spi" : "gpio";
  return ObjectBuilder(env)
      .text("kind", failure_kind_name(failure.kind))
      .text("message", system ? system_message(failure.io) : failure.message)
      .number("errno", failure.io.error_number)
      .text("syscall", failure.io.syscall)
      .text("path", system ? failure.io.path : path)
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
Result<napi_value> value_to_script(napi_env env, const std::string& path,
                                   const tx::JobValue& value) {
  if (const auto* info = std::get_if<tx::PartInfo>(&value)) {
    return ObjectBuilder(env).flag("laterPart", info->later_part).text("path", path).done();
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
    return counts_to_script(env, *counts);
  }
  return undefined_to_script(env);
}

}  // namespace

Result<napi_value> counts_to_script(napi_env env, const tx::ReceiveCounts& counts) {
  return ObjectBuilder(env)
      .number("noise", static_cast<double>(counts.noise))
      .number("crcFailures", static_cast<double>(counts.crc_failures))
      .number("dropped", static_cast<double>(counts.dropped))
      .done();
}

Result<napi_value> result_to_script(napi_env env, const std::string& path,
                                    const tx::JobResult& job) {
  ObjectBuilder object(env);
  object.number("id", static_cast<double>(job.id));
  if (const Failure* failed = error_of(job.status)) {
    Result<napi_value> failure = failure_to_script(env, path, *failed);
    if (!failure) return std::move(failure.error());
    object.set("failure", *failure);
  } else {
    Result<napi_value> value = value_to_script(env, path, job.value);
    if (!value) return std::move(value.error());
    object.set("value", *value);
  }
  return object.done();
}

napi_value packets_to_script(napi_env env, const std::vector<tx::Packet>& packets) {
  napi_value array = nullptr;
  api.napi_create_array_with_length(env, packets.size(), &array);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    napi_value ack = nullptr;
    if (packets[i].ack_length != 0) {
      ack = buffer_or_null(env, packets[i].ack_payload());
    } else {
      api.napi_get_null(env, &ack);
    }
    Result<napi_value> item = ObjectBuilder(env)
                                  .number("pipe", packets[i].pipe)
                                  .bytes("payload", packets[i].payload())
                                  .big("time", packets[i].time_ns)
                                  .number("channel", packets[i].ble_channel)
                                  .set("ackPayload", ack)
                                  .done();
    if (item) api.napi_set_element(env, array, static_cast<std::uint32_t>(i), *item);
  }
  return array;
}

}  // namespace tevra_node::addon::transceiver_binding
