// The 24-bit CRC of the BLE link layer over a PDU: polynomial
// x^24 + x^10 + x^9 + x^6 + x^4 + x^3 + x + 1, register preset 0x555555 on
// advertising channels, the PDU fed least significant bit of each byte first.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tevra_node::fake_ble::advertising {

inline constexpr std::uint32_t kAdvertisingCrcPreset = 0x555555;

// The CRC register after the PDU, bit 23 the first bit to go on air.
std::uint32_t crc24(std::span<const std::uint8_t> pdu,
                    std::uint32_t preset = kAdvertisingCrcPreset);

// The three CRC octets as they follow the PDU on air, each octet sent least
// significant bit first (so the register is sent most significant bit
// first): the form BLE captures store.
std::array<std::uint8_t, 3> crc_octets(std::span<const std::uint8_t> pdu);

}  // namespace tevra_node::fake_ble::advertising
