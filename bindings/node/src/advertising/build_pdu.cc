// buildPdu(type, randomAddress, macAddress, flags, shortName, txPower,
// services): a legacy advertising PDU.
#include "addon/functions.h"
#include "bindings/node/src/advertising/conversions.h"
#include "bindings/node/src/advertising/export_order.h"
#include "ble/advertising_pdu.h"

namespace tevra_node::addon {
namespace {

namespace advertising = fake_ble::advertising;

Result<napi_value> build_pdu(napi_env env, std::uint8_t type, bool random_address,
                             const BufferView& mac_address, std::optional<std::uint8_t> flags,
                             const std::optional<BufferView>& short_name,
                             std::optional<std::int8_t> tx_power, const BufferView& services) {
  if (type > 0x0F) return invalid_argument("The PDU type must be 0 to 15");
  if (mac_address.bytes().size() != advertising::kAddressLength) {
    return invalid_argument("The MAC address must be 6 bytes");
  }
  advertising::PduFields fields;
  fields.type = type;
  fields.random_address = random_address;
  std::copy_n(mac_address.bytes().begin(), advertising::kAddressLength, fields.mac_address.begin());
  fields.flags = flags;
  if (short_name) fields.short_name = short_name->bytes();
  fields.tx_power = tx_power;
  fields.services = services.bytes();
  std::optional<std::vector<std::uint8_t>> pdu = advertising::build_pdu(fields);
  if (!pdu) return invalid_argument("The advertising data must be at most 31 bytes");
  return copy_to_buffer(env, *pdu);
}

constexpr char kName[] = "buildPdu";
const ModuleExportRegistration kBuildPdu{
    advertising_export_order::kBuildPdu, kName,
    create_function<
        kName, function<&build_pdu, arg_to_u8, arg_to_bool, arg_to_buffer, arg_or_null<arg_to_u8>,
                        arg_or_null<arg_to_buffer>, arg_or_null<arg_to_i8>, arg_to_buffer>>};

}  // namespace
}  // namespace tevra_node::addon
