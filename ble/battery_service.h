// The battery service record: one advertising data structure of type
// Service Data - 16-bit UUID under the Battery Service UUID 0x180F, carrying
// a battery level. The record is its own output: the five stored bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tevra_node::fake_ble::services {

class BatteryService {
 public:
  // Level 0: 04 16 0F 18 00.
  BatteryService();

  std::span<const std::uint8_t> bytes() const { return bytes_; }  // all five bytes
  std::uint8_t data() const;                                      // the level, any value 0 to 255
  void set_data(std::uint8_t level);

 private:
  std::array<std::uint8_t, 5> bytes_;
};

}  // namespace tevra_node::fake_ble::services
