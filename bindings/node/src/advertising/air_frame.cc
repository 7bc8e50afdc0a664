// crc(pdu), toRadioPayload(pdu, channelIndex) and
// fromRadioPayload(payload, channelIndex): the CRC and the radio's payload of
// a PDU, and the PDU in a received payload.
#include "ble/air_frame.h"

#include "addon/functions.h"
#include "bindings/node/src/advertising/conversions.h"
#include "bindings/node/src/advertising/export_order.h"
#include "ble/link_layer_crc.h"

namespace tevra_node::addon {
namespace {

namespace advertising = fake_ble::advertising;

Result<napi_value> crc(napi_env env, const BufferView& pdu) {
  return copy_to_buffer(env, advertising::crc_octets(pdu));
}

Result<napi_value> to_radio_payload(napi_env env, const BufferView& pdu,
                                    std::uint8_t channel_index) {
  if (pdu.bytes().size() + advertising::kCrcLength > advertising::kMaxRadioPayload) {
    return invalid_argument("The PDU with its CRC must fit the radio's 32 bytes");
  }
  return copy_to_buffer(env, advertising::to_radio_payload(pdu, channel_index));
}

Result<napi_value> from_radio_payload(napi_env env, const BufferView& payload,
                                      std::uint8_t channel_index) {
  std::optional<std::vector<std::uint8_t>> pdu =
      advertising::from_radio_payload(payload, channel_index);
  if (!pdu) return null_to_script(env);
  return copy_to_buffer(env, *pdu);
}

constexpr char kCrc[] = "crc";
constexpr char kToRadioPayload[] = "toRadioPayload";
constexpr char kFromRadioPayload[] = "fromRadioPayload";

const ModuleExportRegistration kCrcExport{advertising_export_order::kCrc, kCrc,
                                          create_function<kCrc, function<&crc, arg_to_buffer>>};
const ModuleExportRegistration kToRadioPayloadExport{
    advertising_export_order::kToRadioPayload, kToRadioPayload,
    create_function<kToRadioPayload,
                    function<&to_radio_payload, arg_to_buffer, arg_to_channel_index>>};
const ModuleExportRegistration kFromRadioPayloadExport{
    advertising_export_order::kFromRadioPayload, kFromRadioPayload,
    create_function<kFromRadioPayload,
                    function<&from_radio_payload, arg_to_buffer, arg_to_channel_index>>};

}  // namespace
}  // namespace tevra_node::addon
