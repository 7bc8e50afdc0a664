// A packet's bits on the air: its air time, its CRC, and the bit stream a
// receiver with the CRC off hands back after the address.
#pragma once

#include <cstdint>
#include <vector>

#include "transceiver/simulator/simulated_air.h"

namespace tevra_node::transceiver::simulator {

// Preamble, address, control field (enhanced packets), payload and CRC, at
// the packet's data rate.
std::uint64_t air_time_ns(const AirPacket& packet);

// The CRC the packet carries: x^8+x^2+x+1 (one byte, initial 0xFF) or
// x^16+x^12+x^5+1 (two bytes, initial 0xFFFF) over address, control field and
// payload; empty with crc_length 0.
std::vector<std::uint8_t> packet_crc(const AirPacket& packet);

// The bits that follow the address on air (control field, payload, CRC),
// packed most significant bit first; the last byte is zero-filled.
std::vector<std::uint8_t> bits_after_address(const AirPacket& packet);

}  // namespace tevra_node::transceiver::simulator
