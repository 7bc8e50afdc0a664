/*
 * Pins the five bytes of a battery record: 04 counts the four bytes behind it, 16 marks service
 * data, 0F 18 is UUID 0x180F low byte first, and the level comes last.
 */
#include "ble/battery_service.h"

#include <gtest/gtest.h>

#include "test/native/hex.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace tevra_node::fake_ble::services {
namespace {

using tevra_node::test_support::hex;

TEST(BatteryService, NewRecordHoldsLevelZero) {
  const BatteryService battery;
  EXPECT_EQ(hex(battery.bytes()), "04 16 0F 18 00");
  EXPECT_EQ(battery.data(), 0);
}

// One record takes the rows in turn, so a level that drops, 255 to 101, must overwrite the last
// byte. Levels above 100 are neither clamped nor refused.
TEST(BatteryService, StoresEveryLevelUnchangedInTheLastByte) {
  struct Case {
    std::uint8_t level;
    const char* bytes;
  };
  const Case cases[] = {
      {200, "04 16 0F 18 C8"}, {255, "04 16 0F 18 FF"}, {101, "04 16 0F 18 65"},
      {1, "04 16 0F 18 01"},   {0, "04 16 0F 18 00"},
  };
  BatteryService battery;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    battery.set_data(c.level);
    EXPECT_EQ(hex(battery.bytes()), c.bytes);
    EXPECT_EQ(battery.data(), c.level);
  }
}

TEST(BatteryService, CopyIsIndependentOfItsSource) {
  BatteryService source;
  source.set_data(42);
  BatteryService copy = source;
  copy.set_data(7);
  EXPECT_EQ(source.data(), 42);
  EXPECT_EQ(hex(source.bytes()), "04 16 0F 18 2A");
  EXPECT_EQ(hex(copy.bytes()), "04 16 0F 18 07");
}

}  // namespace
}  // namespace tevra_node::fake_ble::services
