#include "ble/temperature_service.h"

namespace tevra_node::fake_ble::services {
namespace {

constexpr std::size_t kMantissaOffset = 4;
constexpr std::uint32_t kMaxMantissa = 0xFFFFFF;
constexpr float kMantissaLimit = 16777216.0f;  // 2^24, the first scaled value out of reach
// Every temperature from here on saturates; stopping here also keeps the
// conversion to float within the float range.
constexpr double kSaturatingCelsius = 1e6;

// The hundredths of a degree: `celsius` rounded to float, multiplied by 100
// in float, truncated toward zero and held to the 24-bit mantissa.
std::uint32_t hundredths(double celsius) {
  if (!(celsius > 0.0)) return 0;  // NaN, both zeros and negatives
  if (celsius >= kSaturatingCelsius) return kMaxMantissa;
  const float scaled = static_cast<float>(celsius) * 100.0f;
  if (scaled >= kMantissaLimit) return kMaxMantissa;
  return static_cast<std::uint32_t>(scaled);
}

}  // namespace

TemperatureService::TemperatureService() : bytes_{0x07, 0x16, 0x09, 0x18, 0x00, 0x00, 0x00, 0xFE} {}

float TemperatureService::data() const {
  std::uint32_t mantissa = 0;
  for (std::size_t i = 3; i-- > 0;) mantissa = mantissa << 8 | bytes_[kMantissaOffset + i];
  return static_cast<float>(mantissa) / 100.0f;
}

void TemperatureService::set_data(double celsius) {
  const std::uint32_t mantissa = hundredths(celsius);
  for (std::size_t i = 0; i < 3; ++i) {
    bytes_[kMantissaOffset + i] = static_cast<std::uint8_t>(mantissa >> (8 * i));
  }
}

}  // namespace tevra_node::fake_ble::services
