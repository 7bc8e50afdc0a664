// Decodes a received advertising channel PDU: its header, the advertiser
// address, and, for the PDU types that carry advertising data, every AD
// structure with the values this package knows (flags, local name, TX power
// and the battery, temperature and Eddystone-URL service data).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "test/advertising_twin/records/advertising_pdu.h"

namespace tevra_node::fake_ble::advertising {

// One AD structure; `data` excludes its length and type bytes.
struct AdStructure {
  std::uint8_t type;
  std::span<const std::uint8_t> data;
};

struct ReceivedBattery {
  std::uint8_t data;                     // the level
  std::span<const std::uint8_t> buffer;  // the whole AD structure
};

struct ReceivedTemperature {
  float data;  // the IEEE 11073 FLOAT, in single precision
  std::span<const std::uint8_t> buffer;
};

struct ReceivedUrl {
  std::string data;  // the whole body, decoded
  std::int8_t pa_level;
  std::span<const std::uint8_t> buffer;
};

// Every span points into the PDU that was parsed.
struct ReceivedAdvertisement {
  std::uint8_t type = 0;  // PDU type, 0 to 15
  bool random_address = false;
  std::array<std::uint8_t, kAddressLength> mac_address{};  // most significant byte first
  std::optional<std::uint8_t> flags;
  std::optional<std::span<const std::uint8_t>> short_name;  // 0x08 or 0x09, raw bytes
  std::optional<std::int8_t> tx_power;
  std::optional<ReceivedBattery> battery_charge;
  std::optional<ReceivedTemperature> temperature;
  std::optional<ReceivedUrl> url;
  std::vector<AdStructure> structures;
  bool truncated = false;  // a length byte ran past the end
};

// Whether `pdu` is long enough to parse: a header, the length it declares,
// and a length of at least an address.
bool parsable_pdu(std::span<const std::uint8_t> pdu);

// Whether the PDU type carries advertising data after AdvA.
bool carries_advertising_data(std::uint8_t type);

// The advertisement in `pdu`, which must be parsable_pdu; bytes after the
// declared length are ignored. The first structure of a kind sets each
// value.
ReceivedAdvertisement parse_pdu(std::span<const std::uint8_t> pdu);

}  // namespace tevra_node::fake_ble::advertising
