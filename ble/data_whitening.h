// BLE data whitening: the PDU and CRC are XORed, bit by bit in air order
// (least significant bit of each byte first), with the output of the 7-bit
// LFSR x^7 + x^4 + 1 seeded from the channel index. Whitening is its own
// inverse.
#pragma once

#include <cstdint>
#include <span>

namespace tevra_node::fake_ble::advertising {

// The LFSR register of a channel index 0 to 39: position 0 of the register
// (bit 6 here) set, positions 1 to 6 (bits 5 to 0) the index, most
// significant bit in position 1.
constexpr std::uint8_t whitening_seed(std::uint8_t channel_index) {
  return static_cast<std::uint8_t>(0x40 | (channel_index & 0x3F));
}

// Whitens (or de-whitens) `bytes` in place with the sequence of the channel.
void whiten(std::span<std::uint8_t> bytes, std::uint8_t channel_index);

}  // namespace tevra_node::fake_ble::advertising
