// parsePdu(pdu): a plain object with the decoded advertisement, its fields
// in this order: type, randomAddress, macAddress, flags, shortName, txPower,
// batteryCharge, temperature, url, structures, truncated. Absent values are
// null; Buffers are fresh copies of the received bytes.
#include "addon/functions.h"
#include "bindings/node/src/advertising/arguments.h"
#include "ble/advertisement_parser.h"

namespace tevra_node::addon {
namespace {

namespace advertising = fake_ble::advertising;

// A new plain object whose properties are set one after another; the first
// failure is kept and later sets are skipped.
class ObjectFields {
 public:
  explicit ObjectFields(napi_env env) : env_(env) {
    napi_status status = api.napi_create_object(env, &object_);
    if (status != napi_ok) error_ = NativeError(status, "Failed to create napi object");
  }

  ObjectFields& set(const char* name, Result<napi_value> value) {
    if (error_) return *this;
    if (!value) {
      error_ = std::move(value.error());
      return *this;
    }
    napi_status status = api.napi_set_named_property(env_, object_, name, *value);
    if (status != napi_ok) {
      error_ = NativeError(status, std::string("Failed to set property `") + name + "`");
    }
    return *this;
  }

  Result<napi_value> done() {
    if (error_) return std::move(*error_);
    return object_;
  }

 private:
  napi_env env_;
  napi_value object_ = nullptr;
  Status error_;
};

template <typename T, auto ToScript>
Result<napi_value> optional_to_script(napi_env env, const std::optional<T>& value) {
  if (!value) return null_to_script(env);
  return ToScript(env, *value);
}

Result<napi_value> battery_to_script(napi_env env, const advertising::ReceivedBattery& battery) {
  return ObjectFields(env)
      .set("data", u8_to_script(env, battery.data))
      .set("buffer", bytes_to_buffer(env, battery.buffer))
      .done();
}

Result<napi_value> temperature_to_script(napi_env env,
                                         const advertising::ReceivedTemperature& temperature) {
  return ObjectFields(env)
      .set("data", f32_to_script(env, temperature.data))
      .set("buffer", bytes_to_buffer(env, temperature.buffer))
      .done();
}

Result<napi_value> url_to_script(napi_env env, const advertising::ReceivedUrl& url) {
  return ObjectFields(env)
      .set("data", string_to_script(env, url.data))
      .set("paLevel", i8_to_script(env, url.pa_level))
      .set("buffer", bytes_to_buffer(env, url.buffer))
      .done();
}

Result<napi_value> structure_to_script(napi_env env, const advertising::AdStructure& structure) {
  return ObjectFields(env)
      .set("type", u8_to_script(env, structure.type))
      .set("data", bytes_to_buffer(env, structure.data))
      .done();
}

Result<napi_value> structures_to_script(napi_env env,
                                        const std::vector<advertising::AdStructure>& structures) {
  napi_value array = nullptr;
  napi_status status = api.napi_create_array_with_length(env, structures.size(), &array);
  if (status != napi_ok) return NativeError(status, "Failed to create napi array");
  for (std::uint32_t index = 0; index < structures.size(); ++index) {
    Result<napi_value> element = structure_to_script(env, structures[index]);
    if (!element) return std::move(element.error());
    status = api.napi_set_element(env, array, index, *element);
    if (status != napi_ok) return NativeError(status, "Failed to set napi array element");
  }
  return array;
}

Result<napi_value> advertisement_to_script(napi_env env,
                                           const advertising::ReceivedAdvertisement& ad) {
  using advertising::ReceivedBattery;
  using advertising::ReceivedTemperature;
  using advertising::ReceivedUrl;
  using Name = std::span<const std::uint8_t>;
  return ObjectFields(env)
      .set("type", u8_to_script(env, ad.type))
      .set("randomAddress", bool_to_script(env, ad.random_address))
      .set("macAddress", bytes_to_buffer(env, ad.mac_address))
      .set("flags", optional_to_script<std::uint8_t, u8_to_script>(env, ad.flags))
      .set("shortName", optional_to_script<Name, bytes_to_buffer>(env, ad.short_name))
      .set("txPower", optional_to_script<std::int8_t, i8_to_script>(env, ad.tx_power))
      .set("batteryCharge",
           optional_to_script<ReceivedBattery, battery_to_script>(env, ad.battery_charge))
      .set("temperature",
           optional_to_script<ReceivedTemperature, temperature_to_script>(env, ad.temperature))
      .set("url", optional_to_script<ReceivedUrl, url_to_script>(env, ad.url))
      .set("structures", structures_to_script(env, ad.structures))
      .set("truncated", bool_to_script(env, ad.truncated))
      .done();
}

Result<napi_value> parse_pdu(napi_env env, const BufferView& pdu) {
  if (!advertising::parsable_pdu(pdu)) {
    return invalid_argument(
        "The PDU must hold its 2 header bytes and the length they declare, at least 6");
  }
  return advertisement_to_script(env, advertising::parse_pdu(pdu));
}

constexpr char kName[] = "parsePdu";
const ModuleExportRegistration kParsePdu{
    kName, create_function<kName, function<&parse_pdu, arg_to_buffer>>};

}  // namespace
}  // namespace tevra_node::addon
