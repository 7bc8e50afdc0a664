// parsePdu(pdu): a plain object with the decoded advertisement, its fields
// in this order: type, randomAddress, macAddress, flags, shortName, txPower,
// batteryCharge, temperature, url, structures, truncated. Absent values are
// null; Buffers are fresh copies of the received bytes.
#include "addon/functions.h"
#include "bindings/node/src/advertising/conversions.h"
#include "bindings/node/src/advertising/export_order.h"
#include "ble/advertisement_parser.h"

namespace tevra_node::addon {
namespace {

namespace advertising = fake_ble::advertising;

// A new plain object with up to N properties, defined in one call once all
// values are made (writable, enumerable and configurable, in the order
// set). The first failure is kept and ends the object.
template <std::size_t N>
class PlainObject {
 public:
  explicit PlainObject(napi_env env) : env_(env) {}

  PlainObject& set(const char* name, Result<napi_value> value) {
    if (error_) return *this;
    if (!value) {
      error_ = std::move(value.error());
      return *this;
    }
    fields_[count_++] = {
        name, nullptr, nullptr, nullptr, nullptr, *value, napi_default_jsproperty, nullptr};
    return *this;
  }

  Result<napi_value> done() {
    if (error_) return std::move(*error_);
    napi_value object = nullptr;
    napi_status status = api.napi_create_object(env_, &object);
    if (status != napi_ok) return NativeError(status, "Failed to create napi object");
    status = api.napi_define_properties(env_, object, count_, fields_.data());
    if (status != napi_ok)
      return NativeError(status, "Failed to define the properties of a napi object");
    return object;
  }

 private:
  napi_env env_;
  std::array<napi_property_descriptor, N> fields_{};
  std::size_t count_ = 0;
  MaybeError error_;
};

template <typename T, auto ToScript>
Result<napi_value> optional_to_script(napi_env env, const std::optional<T>& value) {
  if (!value) return null_to_script(env);
  return ToScript(env, *value);
}

Result<napi_value> battery_to_script(napi_env env, const advertising::ReceivedBattery& battery) {
  return PlainObject<2>(env)
      .set("data", u8_to_script(env, battery.data))
      .set("buffer", copy_to_buffer(env, battery.buffer))
      .done();
}

Result<napi_value> temperature_to_script(napi_env env,
                                         const advertising::ReceivedTemperature& temperature) {
  return PlainObject<2>(env)
      .set("data", f32_to_script(env, temperature.data))
      .set("buffer", copy_to_buffer(env, temperature.buffer))
      .done();
}

Result<napi_value> url_to_script(napi_env env, const advertising::ReceivedUrl& url) {
  return PlainObject<3>(env)
      .set("data", string_to_script(env, url.data))
      .set("paLevel", i8_to_script(env, url.pa_level))
      .set("buffer", copy_to_buffer(env, url.buffer))
      .done();
}

Result<napi_value> structure_to_script(napi_env env, const advertising::AdStructure& structure) {
  return PlainObject<2>(env)
      .set("type", u8_to_script(env, structure.type))
      .set("data", copy_to_buffer(env, structure.data))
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
  return PlainObject<11>(env)
      .set("type", u8_to_script(env, ad.type))
      .set("randomAddress", bool_to_script(env, ad.random_address))
      .set("macAddress", copy_to_buffer(env, ad.mac_address))
      .set("flags", optional_to_script<std::uint8_t, u8_to_script>(env, ad.flags))
      .set("shortName", optional_to_script<Name, copy_to_buffer>(env, ad.short_name))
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
    advertising_export_order::kParsePdu, kName,
    create_function<kName, function<&parse_pdu, arg_to_buffer>>};

}  // namespace
}  // namespace tevra_node::addon
