/*
 * Decodes a received PDU in one forward pass into a record whose spans still point at the caller's
 * bytes, so those bytes must outlive it. parse_pdu reads the header and address without checking
 * sizes, so parsable_pdu must have accepted the same bytes before. The walk then records each
 * whole structure and passes it on by type, service data going one step further by UUID. A named
 * value is stored only while unset, so later repeats add to the structure list alone.
 */
#include "test/advertising_twin/records/advertisement_parser.h"

#include "ble/url_service.h"
#include "test/advertising_twin/records/ieee11073_float.h"

namespace tevra_node::fake_ble::advertising {
namespace {

constexpr std::uint8_t kTxAddBit = 0x40;

// Service UUIDs, least significant byte first as they follow type 0x16.
constexpr std::uint16_t kBatteryUuid = 0x180F;
constexpr std::uint16_t kTemperatureUuid = 0x1809;
constexpr std::uint16_t kEddystoneUuid = 0xFEAA;
constexpr std::uint8_t kEddystoneUrlFrame = 0x10;

std::uint16_t service_uuid(std::span<const std::uint8_t> data) {
  return static_cast<std::uint16_t>(data[0] | data[1] << 8);
}

// Service data of a known service, at its first appearance. `data` is the
// structure's data: the UUID, then the service's own bytes; `buffer` the
// whole structure.
void read_service(ReceivedAdvertisement& ad, std::span<const std::uint8_t> data,
                  std::span<const std::uint8_t> buffer) {
  if (data.size() < 2) return;
  const std::span<const std::uint8_t> value = data.subspan(2);
  switch (service_uuid(data)) {
    case kBatteryUuid:
      if (!ad.battery_charge && !value.empty())
        ad.battery_charge = ReceivedBattery{value[0], buffer};
      break;
    case kTemperatureUuid:
      if (!ad.temperature && value.size() >= 4) {
        ad.temperature = ReceivedTemperature{decode_ieee11073_float(value.first<4>()), buffer};
      }
      break;
    case kEddystoneUuid:
      // The frame type and the power byte must both be there; the URL body after them may be
      // empty.
      if (!ad.url && value.size() >= 2 && value[0] == kEddystoneUrlFrame) {
        ad.url = ReceivedUrl{services::decode_url_body(value.subspan(2)),
                             static_cast<std::int8_t>(value[1]), buffer};
      }
      break;
    default:
      break;
  }
}

// The named value a structure sets, if it is the first of its kind.
void read_structure(ReceivedAdvertisement& ad, const AdStructure& structure,
                    std::span<const std::uint8_t> buffer) {
  const std::span<const std::uint8_t> data = structure.data;
  switch (structure.type) {
    case kAdFlags:
      if (!ad.flags && !data.empty()) ad.flags = data[0];
      break;
    case kAdShortenedLocalName:
    case kAdCompleteLocalName:
      // Both name types share one slot, so whichever comes first wins, and an empty name takes it
      // too, unlike empty flags.
      if (!ad.short_name) ad.short_name = data;
      break;
    case kAdTxPowerLevel:
      if (!ad.tx_power && !data.empty()) ad.tx_power = static_cast<std::int8_t>(data[0]);
      break;
    case kAdServiceData16:
      read_service(ad, data, buffer);
      break;
    default:
      break;
  }
}

// Walks the AD structures of `data`; a zero length byte ends them.
void read_advertising_data(ReceivedAdvertisement& ad, std::span<const std::uint8_t> data) {
  while (!data.empty() && data[0] != 0) {
    const std::size_t length = data[0];
    // The length byte doesn't count itself, so a structure takes length + 1 bytes: with 3 bytes
    // left, a length of 2 fits exactly and 3 is cut off. Structures read before that stay in the
    // list.
    if (length >= data.size()) {
      ad.truncated = true;
      return;
    }
    const std::span<const std::uint8_t> buffer = data.first(length + 1);
    // The length is at least 1 here, so the type byte exists; a length of 1 leaves the data empty.
    const AdStructure structure{buffer[1], buffer.subspan(2)};
    ad.structures.push_back(structure);
    read_structure(ad, structure, buffer);
    data = data.subspan(length + 1);
  }
}

}  // namespace

bool parsable_pdu(std::span<const std::uint8_t> pdu) {
  // The size test comes first so that pdu[1] exists when it is read.
  return pdu.size() >= kHeaderLength && pdu[1] >= kAddressLength &&
         pdu.size() >= kHeaderLength + pdu[1];
}

bool carries_advertising_data(std::uint8_t type) {
  switch (static_cast<PduType>(type)) {
    case PduType::kAdvInd:
    case PduType::kAdvNonconnInd:
    case PduType::kAdvScanInd:
    case PduType::kScanRsp:
      return true;
    default:
      return false;
  }
}

ReceivedAdvertisement parse_pdu(std::span<const std::uint8_t> pdu) {
  ReceivedAdvertisement ad;
  ad.type = pdu[0] & 0x0F;
  ad.random_address = (pdu[0] & kTxAddBit) != 0;
  const std::span<const std::uint8_t> address = pdu.subspan(kHeaderLength, kAddressLength);
  std::copy(address.rbegin(), address.rend(), ad.mac_address.begin());
  if (carries_advertising_data(ad.type)) {
    // A declared length of 9 gives an end of 11, so 3 bytes of data from offset 8.
    const std::size_t end = kHeaderLength + pdu[1];
    read_advertising_data(
        ad, pdu.subspan(kHeaderLength + kAddressLength, end - kHeaderLength - kAddressLength));
  }
  return ad;
}

}  // namespace tevra_node::fake_ble::advertising
