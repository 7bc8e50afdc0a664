// BLE on the simulated air, for the driver's and the worker's suites and
// the real-kernel stage's init (test/kernel/init.cc, which has no
// GoogleTest): the radio settings of the advertising channels and a frame
// as it goes on the air at their access address.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "transceiver/driver.h"
#include "transceiver/registers.h"
#include "transceiver/simulator/simulated_air.h"

namespace tevra_node::transceiver::driver_test {

// The advertising access address in the address registers' byte order.
inline constexpr std::array<std::uint8_t, 4> kBleAccessAddress = {0x71, 0x91, 0x7D, 0x6B};

// BLE's radio settings (as bleConfig() holds them) on radio channel
// `channel`: 1 Mbps, no CRC, no acknowledgements, the 4-byte access address
// for sending and on pipe 0, 32-byte payloads.
inline Settings ble_settings(std::uint8_t channel) {
  Settings settings;
  settings.channel = channel;
  settings.data_rate = kRate1Mbps;
  settings.crc_length = 0;
  settings.auto_ack = 0;
  settings.auto_retry_count = 0;
  settings.address_length = 4;
  settings.payload_length = 32;
  settings.open_pipes = 0x01;
  settings.tx_address = {kBleAccessAddress[0], kBleAccessAddress[1], kBleAccessAddress[2],
                         kBleAccessAddress[3], 0x00};
  settings.pipe0_address = settings.tx_address;
  return settings;
}

// A frame on radio channel `channel` at the access address.
inline simulator::AirPacket ble_packet(std::uint8_t channel, std::vector<std::uint8_t> payload) {
  simulator::AirPacket packet;
  packet.channel = channel;
  packet.address.assign(kBleAccessAddress.begin(), kBleAccessAddress.end());
  packet.payload = std::move(payload);
  return packet;
}

}  // namespace tevra_node::transceiver::driver_test
