// crc(pdu, out), toRadioPayload(pdu, channelIndex, out) and
// fromRadioPayload(payload, channelIndex, out): the CRC and the radio's
// payload of a PDU, and the PDU in a received payload, each written to the
// front of `out` (which the script layer allocates); the number of bytes
// written, or -1 when the payload holds no PDU.
#include "ble/air_frame.h"

#include "addon/functions.h"
#include "ble/link_layer_crc.h"
#include "test/advertising_twin/module/advertising_conversions.h"
#include "test/advertising_twin/module/export_order.h"

namespace tevra_node::addon {
namespace {

namespace advertising = fake_ble::advertising;

Result<napi_value> crc(napi_env env, std::span<const std::uint8_t> pdu,
                       std::span<std::uint8_t> out) {
  if (out.size() < advertising::kCrcLength) return invalid_argument("The output must hold 3 bytes");
  const std::array<std::uint8_t, 3> octets = advertising::crc_octets(pdu);
  std::copy(octets.begin(), octets.end(), out.begin());
  return count_to_script(env, octets.size());
}

Result<napi_value> to_radio_payload(napi_env env, std::span<const std::uint8_t> pdu,
                                    std::uint8_t channel_index, std::span<std::uint8_t> out) {
  constexpr std::size_t kMaxPdu = advertising::kMaxRadioPayload - advertising::kCrcLength;
  if (pdu.size() > kMaxPdu) {
    return invalid_argument("The PDU with its CRC must fit the radio's 32 bytes");
  }
  // The CRC and the payload from one reading of the PDU.
  const FrameCopy<kMaxPdu> copy(pdu);
  const std::size_t written = advertising::write_radio_payload(copy.bytes(), channel_index, out);
  if (written == 0) return invalid_argument("The output must hold the PDU and its CRC");
  return count_to_script(env, written);
}

Result<napi_value> from_radio_payload(napi_env env, std::span<const std::uint8_t> payload,
                                      std::uint8_t channel_index, std::span<std::uint8_t> out) {
  if (out.size() < advertising::radio_pdu_capacity(payload.size())) {
    return invalid_argument("The output must hold the payload's bytes, up to 257");
  }
  const std::size_t written = advertising::read_radio_payload(payload, channel_index, out);
  if (written == 0) return i32_to_script(env, -1);
  return count_to_script(env, written);
}

constexpr char kCrc[] = "crc";
constexpr char kToRadioPayload[] = "toRadioPayload";
constexpr char kFromRadioPayload[] = "fromRadioPayload";

const ModuleExportRegistration kCrcExport{
    advertising_export_order::kCrc, kCrc,
    create_function<kCrc, function<&crc, arg_to_bytes, arg_to_output>>};
const ModuleExportRegistration kToRadioPayloadExport{
    advertising_export_order::kToRadioPayload, kToRadioPayload,
    create_function<kToRadioPayload, function<&to_radio_payload, arg_to_bytes, arg_to_channel_index,
                                              arg_to_output>>};
const ModuleExportRegistration kFromRadioPayloadExport{
    advertising_export_order::kFromRadioPayload, kFromRadioPayload,
    create_function<kFromRadioPayload, function<&from_radio_payload, arg_to_bytes,
                                                arg_to_channel_index, arg_to_output>>};

}  // namespace
}  // namespace tevra_node::addon
