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

// The longest PDU a header can declare: 2 header bytes and 255 more.
inline constexpr std::size_t kMaxPduLength = 2 + 255;

// PDU + CRC, whitened for the channel, in the radio's bit order: pdu.size()
// + 3 bytes. Any PDU; the caller keeps it within kMaxRadioPayload.
std::vector<std::uint8_t> to_radio_payload(std::span<const std::uint8_t> pdu,
                                           std::uint8_t channel_index);

// The same bytes written to the front of `out` (which may overlap `pdu`);
// their number, or 0 (and nothing written) when `out` holds fewer than
// pdu.size() + 3 bytes.
std::size_t write_radio_payload(std::span<const std::uint8_t> pdu, std::uint8_t channel_index,
                                std::span<std::uint8_t> out);

// The PDU (header, 2 + length bytes, no CRC) in a received payload, or
// nothing when the payload is shorter than the length its header declares
// plus the CRC, or the CRC does not match.
std::optional<std::vector<std::uint8_t>> from_radio_payload(std::span<const std::uint8_t> payload,
                                                            std::uint8_t channel_index);

// The room read_radio_payload needs: the longest PDU the payload can hold.
constexpr std::size_t radio_pdu_capacity(std::size_t payload_size) {
  return payload_size < kMaxPduLength ? payload_size : kMaxPduLength;
}

// The same PDU written to the front of `out`, which holds at least
// radio_pdu_capacity(payload.size()) bytes; its length, or 0 for no PDU
// (nothing written). Only the first kMaxPduLength + 3 payload bytes are read.
std::size_t read_radio_payload(std::span<const std::uint8_t> payload, std::uint8_t channel_index,
                               std::span<std::uint8_t> out);

}  // namespace tevra_node::fake_ble::advertising
