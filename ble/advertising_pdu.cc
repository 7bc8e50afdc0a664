#include "ble/advertising_pdu.h"

#include <algorithm>

namespace tevra_node::fake_ble::advertising {
namespace {

constexpr std::uint8_t kTxAddBit = 0x40;

void append_structure(std::vector<std::uint8_t>& pdu, std::uint8_t type,
                      std::span<const std::uint8_t> data) {
  pdu.push_back(static_cast<std::uint8_t>(data.size() + 1));
  pdu.push_back(type);
  pdu.insert(pdu.end(), data.begin(), data.end());
}

}  // namespace

// Flags and TX power take a length, a type and one value byte each; a 5-byte name takes 7, which
// leaves 18 of 31 for services when all three are set.
std::size_t advertising_data_length(const PduFields& fields) {
  std::size_t length = fields.services.size();
  if (fields.flags) length += 3;
  if (fields.short_name) length += 2 + fields.short_name->size();
  if (fields.tx_power) length += 3;
  return length;
}

std::optional<std::vector<std::uint8_t>> build_pdu(const PduFields& fields) {
  const std::size_t data_length = advertising_data_length(fields);
  if (data_length > kMaxAdvertisingData) return std::nullopt;
  std::vector<std::uint8_t> pdu;
  pdu.reserve(kHeaderLength + kAddressLength + data_length);
  pdu.push_back(
      static_cast<std::uint8_t>((fields.type & 0x0F) | (fields.random_address ? kTxAddBit : 0)));
  pdu.push_back(static_cast<std::uint8_t>(kAddressLength + data_length));
  pdu.insert(pdu.end(), fields.mac_address.rbegin(), fields.mac_address.rend());
  if (fields.flags) append_structure(pdu, kAdFlags, std::span(&*fields.flags, 1));
  if (fields.short_name) append_structure(pdu, kAdShortenedLocalName, *fields.short_name);
  if (fields.tx_power) {
    const auto power = static_cast<std::uint8_t>(*fields.tx_power);
    append_structure(pdu, kAdTxPowerLevel, std::span(&power, 1));
  }
  pdu.insert(pdu.end(), fields.services.begin(), fields.services.end());
  return pdu;
}

}  // namespace tevra_node::fake_ble::advertising
