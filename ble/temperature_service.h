// The temperature service record: one advertising data structure of type
// Service Data - 16-bit UUID under the Health Thermometer UUID 0x1809. Bytes
// 4 to 7 have the IEEE 11073 FLOAT layout with the exponent fixed at -2, but
// the 24-bit mantissa is unsigned: hundredths of a degree from 0.00 to
// 167772.15. The record is its own output: the eight stored bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tevra_node::fake_ble::services {

class TemperatureService {
 public:
  // 0.00 degrees: 07 16 09 18 00 00 00 FE.
  TemperatureService();

  std::span<const std::uint8_t> bytes() const { return bytes_; }  // all eight bytes
  // The mantissa in single precision, divided by 100 in single precision.
  float data() const;
  // Stores the hundredths of `celsius`, computed in single precision and
  // truncated; NaN and values at or below zero store 0, values beyond the
  // mantissa's reach store its maximum FF FF FF.
  void set_data(double celsius);

 private:
  std::array<std::uint8_t, 8> bytes_;
};

}  // namespace tevra_node::fake_ble::services
