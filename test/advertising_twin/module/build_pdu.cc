// buildPdu(type, randomAddress, macAddress, flags, shortName, txPower,
// services, out): a legacy advertising PDU written to the front of `out`
// (which the script layer allocates); its length.
#include "addon/functions.h"
#include "test/advertising_twin/module/advertising_conversions.h"
#include "test/advertising_twin/module/export_order.h"
#include "test/advertising_twin/records/advertising_pdu.h"

namespace tevra_node::addon {
namespace {

namespace advertising = fake_ble::advertising;
using Bytes = std::span<const std::uint8_t>;

// Arguments are checked in stages: type and address before any field is filled, the data length
// once the fields are complete, and the room in `out` by write_pdu itself. Each failure returns
// before later steps run.
Result<napi_value> build_pdu(napi_env env, std::uint8_t type, bool random_address,
                             Bytes mac_address, std::optional<std::uint8_t> flags,
                             std::optional<Bytes> short_name, std::optional<std::int8_t> tx_power,
                             Bytes services, std::span<std::uint8_t> out) {
  // The type is limited to four bits, so 15 passes and 16 is refused.
  if (type > 0x0F) return invalid_argument("The PDU type must be 0 to 15");
  // The copy below reads kAddressLength bytes whatever the span holds, so this check has to come
  // first.
  if (mac_address.size() != advertising::kAddressLength) {
    return invalid_argument("The MAC address must be 6 bytes");
  }
  advertising::PduFields fields;
  fields.type = type;
  fields.random_address = random_address;
  std::copy_n(mac_address.begin(), advertising::kAddressLength, fields.mac_address.begin());
  fields.flags = flags;
  fields.short_name = short_name;
  fields.tx_power = tx_power;
  fields.services = services;
  // The limit applies to the encoded data as a whole, so it can only be tested once every optional
  // field is set. Exactly 31 bytes is accepted.
  if (advertising::advertising_data_length(fields) > advertising::kMaxAdvertisingData) {
    return invalid_argument("The advertising data must be at most 31 bytes");
  }
  const std::size_t written = advertising::write_pdu(fields, out);
  // Zero is taken as an output that is too short, and becomes an error rather than a length.
  if (written == 0) return invalid_argument("The output must hold the PDU");
  return count_to_script(env, written);
}

constexpr char kName[] = "buildPdu";
// The converters stand in the order of build_pdu's parameters after `env`; changing one list means
// changing the other. Those wrapped in arg_or_null feed the std::optional parameters.
const ModuleExportRegistration kBuildPdu{
    advertising_export_order::kBuildPdu, kName,
    create_function<kName, function<&build_pdu, arg_to_u8, arg_to_bool, arg_to_bytes,
                                    arg_or_null<arg_to_u8>, arg_or_null<arg_to_bytes>,
                                    arg_or_null<arg_to_i8>, arg_to_bytes, arg_to_output>>};

}  // namespace
}  // namespace tevra_node::addon
