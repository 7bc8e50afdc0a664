// The 32-bit FLOAT of IEEE 11073-20601: a signed 24-bit mantissa in the low
// bits and a signed 8-bit exponent in the high byte, value = mantissa x 10
// to the power of the exponent, with reserved mantissas (at exponent 0) for
// NaN, NRes (not at this resolution), +INFINITY, -INFINITY and a reserved
// value.
#pragma once

#include <cstdint>
#include <span>

namespace tevra_node::fake_ble::advertising {

inline constexpr std::uint32_t kFloatNaN = 0x007FFFFF;
inline constexpr std::uint32_t kFloatNRes = 0x00800000;
inline constexpr std::uint32_t kFloatPositiveInfinity = 0x007FFFFE;
inline constexpr std::uint32_t kFloatNegativeInfinity = 0x00800002;
inline constexpr std::uint32_t kFloatReserved = 0x00800001;

// The value of a FLOAT, rounded to single precision: NaN for NaN, NRes and
// the reserved value, an infinity for each infinity; values beyond single
// precision round to infinity or zero.
float decode_ieee11073_float(std::uint32_t raw);

// The FLOAT stored least significant byte first in `bytes` (4 bytes).
float decode_ieee11073_float(std::span<const std::uint8_t, 4> bytes);

}  // namespace tevra_node::fake_ble::advertising
