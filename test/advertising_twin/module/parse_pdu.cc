// parsePdu(pdu, description): writes the description of the advertisement
// in `pdu` (layout: records/advertisement_description.h) to the front of
// `description`, a scratch array of at least 2048 bytes that the script
// layer keeps and reads back at once; the description's length.
#include "test/advertising_twin/records/advertisement_description.h"

#include "addon/functions.h"
#include "ble/air_frame.h"
#include "test/advertising_twin/module/advertising_conversions.h"
#include "test/advertising_twin/module/export_order.h"
#include "test/advertising_twin/records/advertisement_parser.h"

namespace tevra_node::addon {
namespace {

namespace advertising = fake_ble::advertising;

Result<napi_value> parse_pdu(napi_env env, std::span<const std::uint8_t> caller_pdu,
                             std::span<std::uint8_t> description) {
  // Bytes after the declared length are never read.
  const FrameCopy<advertising::kMaxPduLength> copy(caller_pdu);
  const std::span<const std::uint8_t> pdu = copy.bytes();
  if (!advertising::parsable_pdu(pdu)) {
    return invalid_argument(
        "The PDU must hold its 2 header bytes and the length they declare, at least 6");
  }
  if (description.size() < advertising::description::kSize) {
    return invalid_argument("The description must hold 2048 bytes");
  }
  const std::size_t written = advertising::describe_advertisement(
      advertising::parse_pdu(pdu), pdu, description.first<advertising::description::kSize>());
  return count_to_script(env, written);
}

constexpr char kName[] = "parsePdu";
const ModuleExportRegistration kParsePdu{
    advertising_export_order::kParsePdu, kName,
    create_function<kName, function<&parse_pdu, arg_to_bytes, arg_to_output>>};

}  // namespace
}  // namespace tevra_node::addon
