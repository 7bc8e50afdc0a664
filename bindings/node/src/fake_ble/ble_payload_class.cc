// BlePayload: the decoded contents of a received advertisement, read-only.
// Every read hands out a fresh copy; the service fields come back as new
// BatteryService, TemperatureService and UrlService instances.
#include <optional>

#include "addon/callbacks.h"
#include "addon/class_registration.h"
#include "addon/instance.h"
#include "bindings/node/src/fake_ble/services.h"

namespace tevra_node::addon {
namespace {

using fake_ble::services::BatteryService;
using fake_ble::services::TemperatureService;
using fake_ble::services::UrlService;
using Record = fake_ble::services::BlePayload;

// null for an absent field; presence is tested before anything else.
template <typename T, auto Convert>
Result<napi_value> optional_to_script(napi_env env, const std::optional<T>& field) {
  if (!field) return null_to_script(env);
  return Convert(env, *field);
}

// No constructor entry: the class gets the default constructor, which
// scripts cannot use.
const ScriptClassRegistration<Record> kClass{{
    read_only_entry("batteryCharge",
                    getter<Record, &Record::battery_charge,
                           optional_to_script<BatteryService, instance_to_script<BatteryService>>>),
    read_only_entry("macAddress", getter<Record, &Record::mac_address, bytes_to_buffer>),
    read_only_entry(
        "shortName",
        getter<Record, &Record::short_name, optional_to_script<std::string, string_to_script>>),
    read_only_entry(
        "temperature",
        getter<Record, &Record::temperature,
               optional_to_script<TemperatureService, instance_to_script<TemperatureService>>>),
    read_only_entry(
        "txPower",
        getter<Record, &Record::tx_power, optional_to_script<std::int8_t, i8_to_script>>),
    read_only_entry("url", getter<Record, &Record::url,
                                  optional_to_script<UrlService, instance_to_script<UrlService>>>),
}};

}  // namespace
}  // namespace tevra_node::addon
