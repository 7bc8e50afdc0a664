// The bytes a 2.4 GHz radio configured for BLE advertising (bleConfig():
// the access address as its 4-byte address, its own CRC off) must send or
// has received: the PDU, its CRC, whitened for the channel, every byte
// bit-reversed because the radio sends each byte most significant bit first
// where BLE sends least significant bit first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tevra_node::fake_ble::advertising {

// The longest payload the radio carries.
inline constexpr std::size_t kMaxRadioPayload = 32;
inline constexpr std::size_t kCrcLength = 3;

constexpr std::uint8_t reverse_bits(std::uint8_t byte) {
  byte = static_cast<std::uint8_t>((byte & 0xF0) >> 4 | (byte & 0x0F) << 4);
  byte = static_cast<std::uint8_t>((byte & 0xCC) >> 2 | (byte & 0x33) << 2);
  return static_cast<std::uint8_t>((byte & 0xAA) >> 1 | (byte & 0x55) << 1);
}

// PDU + CRC, whitened for the channel, in the radio's bit order: pdu.size()
// + 3 bytes. Any PDU; the caller keeps it within kMaxRadioPayload.
std::vector<std::uint8_t> to_radio_payload(std::span<const std::uint8_t> pdu,
                                           std::uint8_t channel_index);

// The PDU (header, 2 + length bytes, no CRC) in a received payload, or
// nothing when the payload is shorter than the length its header declares
// plus the CRC, or the CRC does not match.
std::optional<std::vector<std::uint8_t>> from_radio_payload(std::span<const std::uint8_t> payload,
                                                            std::uint8_t channel_index);

}  // namespace tevra_node::fake_ble::advertising
