#include "test/advertising_twin/records/ieee11073_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace tevra_node::fake_ble::advertising {
namespace {

struct FloatCase {
  std::uint32_t raw;
  float value;
};

TEST(Ieee11073Float, DecodesSignedMantissaAndExponent) {
  const FloatCase cases[] = {
      {0xFE000929, 23.45f},      // 2345 x 10^-2, as TemperatureService stores it
      {0xFE000E4B, 36.59f},      // 3659 x 10^-2
      {0xFEFFFF9C, -1.0f},       // -100 x 10^-2
      {0xFF800003, -838860.5f},  // -8388605 x 10^-1
      {0x00000000, 0.0f},       {0x0000007B, 123.0f},  // exponent 0
      {0x02000005, 500.0f},                            // positive exponent
      {0xFD00F424, 62.5f},                             // 62500 x 10^-3
      {0x807FFFFD, 0.0f},                              // 8388605 x 10^-128: below single precision
  };
  for (const FloatCase& c : cases) {
    EXPECT_EQ(decode_ieee11073_float(c.raw), c.value) << std::hex << c.raw;
  }
}

TEST(Ieee11073Float, RoundsToSinglePrecision) {
  // 671089 x 10^2 = 67108900 lies halfway between the floats 67108896 and
  // 67108904 and rounds to the even one.
  EXPECT_EQ(decode_ieee11073_float(0x020A3D71), 67108896.0f);
  EXPECT_EQ(decode_ieee11073_float(0xFF000001), 0.1f);
  EXPECT_TRUE(std::isinf(decode_ieee11073_float(0x7F7FFFFD)));  // 8388605 x 10^127
  EXPECT_TRUE(std::isinf(decode_ieee11073_float(0x7F800003)));
  EXPECT_LT(decode_ieee11073_float(0x7F800003), 0.0f);
}

TEST(Ieee11073Float, DecodesTheSpecialValues) {
  EXPECT_TRUE(std::isnan(decode_ieee11073_float(kFloatNaN)));
  EXPECT_TRUE(std::isnan(decode_ieee11073_float(kFloatNRes)));
  EXPECT_TRUE(std::isnan(decode_ieee11073_float(kFloatReserved)));
  EXPECT_EQ(decode_ieee11073_float(kFloatPositiveInfinity), INFINITY);
  EXPECT_EQ(decode_ieee11073_float(kFloatNegativeInfinity), -INFINITY);
  // The same mantissas under another exponent are plain numbers.
  EXPECT_EQ(decode_ieee11073_float(0xFE7FFFFF), 83886.07f);
  EXPECT_EQ(decode_ieee11073_float(0xFE7FFFFE), 83886.06f);
}

TEST(Ieee11073Float, ReadsTheBytesLeastSignificantFirst) {
  const std::uint8_t bytes[4] = {0x29, 0x09, 0x00, 0xFE};
  EXPECT_EQ(decode_ieee11073_float(std::span<const std::uint8_t, 4>(bytes)), 23.45f);
}

}  // namespace
}  // namespace tevra_node::fake_ble::advertising
