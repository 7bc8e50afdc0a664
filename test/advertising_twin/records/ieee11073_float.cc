#include "test/advertising_twin/records/ieee11073_float.h"

#include <cmath>
#include <limits>

namespace tevra_node::fake_ble::advertising {
namespace {

// 10^n is exact in double up to 10^22, so a quotient or product by it is
// rounded once; larger exponents take pow, whose results are far outside
// single precision anyway once the mantissa is applied (or are, at worst,
// one double rounding off).
double power_of_ten(unsigned n) {
  constexpr unsigned kExactLimit = 22;
  if (n > kExactLimit) return std::pow(10.0, static_cast<double>(n));
  double power = 1.0;
  for (unsigned i = 0; i < n; ++i) power *= 10.0;
  return power;
}

// Rounds to nearest single precision; what lies beyond the largest float by
// half a unit or more becomes an infinity (a plain conversion of such a
// value is undefined).
float to_single(double value) {
  constexpr double kOverflow = 0x1.ffffffp127;
  if (std::fabs(value) >= kOverflow) {
    return std::copysign(std::numeric_limits<float>::infinity(),
                         static_cast<float>(value > 0 ? 1 : -1));
  }
  return static_cast<float>(value);
}

}  // namespace

float decode_ieee11073_float(std::uint32_t raw) {
  switch (raw) {
    case kFloatNaN:
    case kFloatNRes:
    case kFloatReserved:
      return std::numeric_limits<float>::quiet_NaN();
    case kFloatPositiveInfinity:
      return std::numeric_limits<float>::infinity();
    case kFloatNegativeInfinity:
      return -std::numeric_limits<float>::infinity();
    default:
      break;
  }
  const std::int32_t mantissa =
      static_cast<std::int32_t>((raw & 0xFFFFFF) ^ 0x800000) - 0x800000;  // sign-extended
  const auto exponent = static_cast<std::int8_t>(raw >> 24);
  const double magnitude = power_of_ten(static_cast<unsigned>(std::abs(int{exponent})));
  const double value = exponent < 0 ? static_cast<double>(mantissa) / magnitude
                                    : static_cast<double>(mantissa) * magnitude;
  return to_single(value);
}

float decode_ieee11073_float(std::span<const std::uint8_t, 4> bytes) {
  return decode_ieee11073_float(std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
}

}  // namespace tevra_node::fake_ble::advertising
