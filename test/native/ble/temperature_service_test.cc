#include "ble/temperature_service.h"

#include <gtest/gtest.h>

#include "test/native/hex.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <span>
#include <string>

namespace tevra_node::fake_ble::services {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kFullScale = 167772.15625f;  // FF FF FF read back

using tevra_node::test_support::hex;

std::uint32_t stored_mantissa(const TemperatureService& temperature) {
  const auto bytes = temperature.bytes();
  return bytes[4] + 256u * bytes[5] + 65536u * bytes[6];
}

// Hundredths of a degree worked out in double. The product of a float and
// 100 is exact in double, so rounding it to float once gives the float
// multiplication's result.
std::uint32_t model_hundredths(double celsius) {
  if (std::isnan(celsius) || celsius <= 0) return 0;
  if (celsius > std::numeric_limits<float>::max()) return 0xFFFFFF;
  const double exact = static_cast<double>(static_cast<float>(celsius)) * 100.0;
  if (exact >= 16777216.0) return 0xFFFFFF;
  const double truncated = std::floor(static_cast<double>(static_cast<float>(exact)));
  return truncated >= 16777215.0 ? 0xFFFFFF : static_cast<std::uint32_t>(truncated);
}

// Division in double rounds to the same float as division in float.
float model_read(std::uint32_t mantissa) { return static_cast<float>(mantissa / 100.0); }

TEST(TemperatureService, NewRecordReadsZero) {
  const TemperatureService temperature;
  EXPECT_EQ(hex(temperature.bytes()), "07 16 09 18 00 00 00 FE");
  EXPECT_EQ(temperature.data(), 0.0f);
}

// One record takes every row in turn, so each row also shows that an
// assignment replaces all three mantissa bytes of the one before.
TEST(TemperatureService, StoresTruncatedSaturatedHundredths) {
  struct Case {
    double celsius;
    const char* bytes;
    float read;
  };
  const Case cases[] = {
      {23.45, "07 16 09 18 29 09 00 FE", 23.45f},
      {36.6, "07 16 09 18 4B 0E 00 FE", 36.59f},  // the float product lies just below 3660
      {0.53, "07 16 09 18 34 00 00 FE", 0.52f},
      {0.01, "07 16 09 18 01 00 00 FE", 0.01f},
      {655.36, "07 16 09 18 00 00 01 FE", 655.36f},
      {1677.72, "07 16 09 18 5C 8F 02 FE", 1677.72f},
      {kInf, "07 16 09 18 FF FF FF FE", kFullScale},
      {-5.0, "07 16 09 18 00 00 00 FE", 0.0f},
      {1e10, "07 16 09 18 FF FF FF FE", kFullScale},
      {-0.001, "07 16 09 18 00 00 00 FE", 0.0f},
      {1e6, "07 16 09 18 FF FF FF FE", kFullScale},
      {kNaN, "07 16 09 18 00 00 00 FE", 0.0f},
      {167772.15, "07 16 09 18 FF FF FF FE", kFullScale},  // the float product is exactly 2^24
      {-0.0, "07 16 09 18 00 00 00 FE", 0.0f},
      {167772.16, "07 16 09 18 FF FF FF FE", kFullScale},
      {-kInf, "07 16 09 18 00 00 00 FE", 0.0f},
      {std::numeric_limits<double>::max(), "07 16 09 18 FF FF FF FE", kFullScale},
      {1e-50, "07 16 09 18 00 00 00 FE", 0.0f},  // positive, but zero as a float
  };
  TemperatureService temperature;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.celsius);
    temperature.set_data(c.celsius);
    EXPECT_EQ(hex(temperature.bytes()), c.bytes);
    EXPECT_EQ(temperature.data(), c.read);
  }
}

TEST(TemperatureService, ReadsTheSinglePrecisionQuotient) {
  TemperatureService temperature;
  temperature.set_data(23.45);
  EXPECT_EQ(static_cast<double>(temperature.data()), 23.450000762939453);
}

// 167772.140625f and 167772.15625f are neighbouring floats: the first
// scales to 16777214.0625, rounded to 16777214; the second to 16777215.625,
// rounded to 2^24.
TEST(TemperatureService, SaturatesFromTheFirstFloatWhoseProductReaches2To24) {
  const float below = 167772.140625f;
  const float above = std::nextafter(below, std::numeric_limits<float>::infinity());
  ASSERT_EQ(above, 167772.15625f);
  TemperatureService temperature;

  temperature.set_data(below);
  EXPECT_EQ(hex(temperature.bytes()), "07 16 09 18 FE FF FF FE");
  temperature.set_data(167772.148);  // rounds down to `below`
  EXPECT_EQ(hex(temperature.bytes()), "07 16 09 18 FE FF FF FE");
  temperature.set_data(167772.149);  // rounds up to `above`
  EXPECT_EQ(hex(temperature.bytes()), "07 16 09 18 FF FF FF FE");
  temperature.set_data(above);
  EXPECT_EQ(hex(temperature.bytes()), "07 16 09 18 FF FF FF FE");
}

TEST(TemperatureService, CopyIsIndependentOfItsSource) {
  TemperatureService source;
  source.set_data(23.45);
  TemperatureService copy = source;
  copy.set_data(36.6);
  EXPECT_EQ(hex(source.bytes()), "07 16 09 18 29 09 00 FE");
  EXPECT_EQ(hex(copy.bytes()), "07 16 09 18 4B 0E 00 FE");
}

double random_celsius(std::mt19937& random) {
  switch (random() % 6) {
    case 0:
      return std::uniform_real_distribution<double>(-50.0, 200000.0)(random);
    case 1:
      return std::uniform_real_distribution<double>(167771.0, 167773.0)(random);
    case 2:
      return std::uniform_real_distribution<double>(0.0, 2.0)(random);
    case 3:
      return static_cast<double>(random() % (1u << 24)) / 100.0;
    case 4:
      return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
    default:
      return std::bit_cast<double>(static_cast<std::uint64_t>(random()) << 32 | random());
  }
}

TEST(TemperatureService, MatchesAModelOverGeneratedTemperatures) {
  constexpr std::uint32_t kSeed = 20240611;
  std::mt19937 random(kSeed);
  TemperatureService temperature;
  for (int i = 0; i < 20000; ++i) {
    const double celsius = random_celsius(random);
    temperature.set_data(celsius);
    const std::uint32_t expected = model_hundredths(celsius);
    ASSERT_EQ(stored_mantissa(temperature), expected)
        << "seed " << kSeed << ", input " << i << ": " << std::hexfloat << celsius;
    ASSERT_EQ(temperature.data(), model_read(expected))
        << "seed " << kSeed << ", input " << i << ": " << std::hexfloat << celsius;
    ASSERT_EQ(temperature.bytes()[7], 0xFE);
  }
}

}  // namespace
}  // namespace tevra_node::fake_ble::services
