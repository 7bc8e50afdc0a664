// The test build's testing object, reached from script as
// exports[Symbol.for('tevra.testing')]:
//   liveRecords()          wrapped records alive on this thread
//   makeBlePayload(fields) a BlePayload made from plain fields:
//     { macAddress: Buffer, shortName?: string, txPower?: number,
//       batteryCharge?: BatteryService, temperature?: TemperatureService,
//       url?: UrlService }   (absent, null or undefined: the field is absent)
//
// The seams call Node-API directly, not through the module's table, so that
// failures injected into the table never hit them.
#include "test/seams/test_seams.h"

#include <string>

#include "addon/callbacks.h"
#include "addon/instance.h"
#include "bindings/node/src/fake_ble/services.h"

namespace tevra_node::test_seams {
namespace {

using addon::NativeError;
using addon::Result;
using fake_ble::services::BlePayload;

napi_value live_records(napi_env env, napi_callback_info /*info*/) {
  napi_value result = nullptr;
  napi_create_double(env, static_cast<double>(addon::live_wrapped_records()), &result);
  return result;
}

// The named property of `fields`, or null when it is undefined or null.
napi_value field(napi_env env, napi_value fields, const char* name) {
  napi_value value = nullptr;
  napi_valuetype type = napi_undefined;
  if (napi_get_named_property(env, fields, name, &value) != napi_ok ||
      napi_typeof(env, value, &type) != napi_ok || type == napi_undefined || type == napi_null) {
    return nullptr;
  }
  return value;
}

template <typename Service>
bool copy_service(napi_env env, napi_value fields, const char* name,
                  std::optional<Service>& target) {
  napi_value value = field(env, fields, name);
  if (value == nullptr) return true;
  Result<Service*> record = addon::unwrap_this<Service>(env, value);
  if (!record) return false;
  target = **record;
  return true;
}

bool read_payload(napi_env env, napi_value fields, BlePayload& payload) {
  if (napi_value mac = field(env, fields, "macAddress")) {
    void* data = nullptr;
    std::size_t length = 0;
    if (napi_get_buffer_info(env, mac, &data, &length) != napi_ok) return false;
    auto* bytes = static_cast<const std::uint8_t*>(data);
    payload.mac_address.assign(bytes, bytes + length);
  }
  if (napi_value name = field(env, fields, "shortName")) {
    Result<std::string> text = addon::arg_to_string(env, name);
    if (!text) return false;
    payload.short_name = *text;
  }
  if (napi_value power = field(env, fields, "txPower")) {
    Result<std::int8_t> dbm = addon::arg_to_i8(env, power);
    if (!dbm) return false;
    payload.tx_power = *dbm;
  }
  return copy_service(env, fields, "batteryCharge", payload.battery_charge) &&
         copy_service(env, fields, "temperature", payload.temperature) &&
         copy_service(env, fields, "url", payload.url);
}

napi_value make_ble_payload(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value fields = nullptr;
  napi_get_cb_info(env, info, &argc, &fields, nullptr, nullptr);
  BlePayload payload;
  if (argc < 1 || !read_payload(env, fields, payload)) {
    napi_throw_error(env, nullptr, "makeBlePayload: bad fields");
    return nullptr;
  }
  return addon::finish(env, addon::instance_to_script(env, std::move(payload)));
}

void set_function(napi_env env, napi_value object, const char* name, napi_callback body) {
  napi_value function = nullptr;
  napi_create_function(env, name, NAPI_AUTO_LENGTH, body, nullptr, &function);
  napi_set_named_property(env, object, name, function);
}

napi_value testing_key(napi_env env) {
  napi_value global = nullptr, symbol = nullptr, symbol_for = nullptr, name = nullptr;
  napi_value key = nullptr;
  napi_get_global(env, &global);
  napi_get_named_property(env, global, "Symbol", &symbol);
  napi_get_named_property(env, symbol, "for", &symbol_for);
  napi_create_string_utf8(env, "tevra.testing", NAPI_AUTO_LENGTH, &name);
  napi_call_function(env, symbol, symbol_for, 1, &name, &key);
  return key;
}

}  // namespace

void attach(napi_env env, napi_value exports) {
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (pending) return;  // registration failed; leave its exception alone
  napi_value testing = nullptr;
  napi_create_object(env, &testing);
  set_function(env, testing, "liveRecords", live_records);
  set_function(env, testing, "makeBlePayload", make_ble_payload);
  napi_set_property(env, exports, testing_key(env), testing);
}

}  // namespace tevra_node::test_seams
