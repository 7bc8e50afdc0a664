#include "ble/air_frame.h"

#include <algorithm>

#include "ble/data_whitening.h"
#include "ble/link_layer_crc.h"

namespace tevra_node::fake_ble::advertising {
namespace {

constexpr std::size_t kHeaderLength = 2;

void reverse_each(std::span<std::uint8_t> bytes) {
  for (std::uint8_t& byte : bytes) byte = reverse_bits(byte);
}

}  // namespace

std::vector<std::uint8_t> to_radio_payload(std::span<const std::uint8_t> pdu,
                                           std::uint8_t channel_index) {
  std::vector<std::uint8_t> payload(pdu.begin(), pdu.end());
  const std::array<std::uint8_t, 3> crc = crc_octets(pdu);
  payload.insert(payload.end(), crc.begin(), crc.end());
  whiten(payload, channel_index);
  reverse_each(payload);
  return payload;
}

std::optional<std::vector<std::uint8_t>> from_radio_payload(std::span<const std::uint8_t> payload,
                                                            std::uint8_t channel_index) {
  if (payload.size() < kHeaderLength + kCrcLength) return std::nullopt;
  std::vector<std::uint8_t> air(payload.begin(), payload.end());
  reverse_each(air);
  whiten(air, channel_index);
  const std::size_t pdu_length = kHeaderLength + air[1];
  if (air.size() < pdu_length + kCrcLength) return std::nullopt;
  const std::span<const std::uint8_t> pdu(air.data(), pdu_length);
  const std::array<std::uint8_t, 3> crc = crc_octets(pdu);
  if (!std::equal(crc.begin(), crc.end(), air.begin() + static_cast<std::ptrdiff_t>(pdu_length))) {
    return std::nullopt;
  }
  air.resize(pdu_length);
  return air;
}

}  // namespace tevra_node::fake_ble::advertising
