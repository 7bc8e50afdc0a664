// The simulated part's register file against the datasheet's table: reset
// values, the bits a write can change, multi-byte writes, the older part's
// locked features, dead parts, and the writes the datasheet forbids.
#include <gtest/gtest.h>

#include <string>

#include "test/native/transceiver/simulator_fixture.h"

namespace tevra_node::transceiver::simulator::sim_test {
namespace {

// One row of the reset table. The length of value also tells the test how many bytes to read, so
// the five-byte addresses are compared whole and the other registers by a single byte.
struct Reset {
  std::uint8_t address;
  Bytes value;
};

// These are the later part's values; the older part is checked against the same rows except at
// 0x06. The table skips 0x18 to 0x1B, the test registers.
const Reset kLaterReset[] = {
    {0x00, {0x08}},
    {0x01, {0x3F}},
    {0x02, {0x03}},
    {0x03, {0x03}},
    {0x04, {0x03}},
    {0x05, {0x02}},
    {0x06, {0x0E}},
    {0x07, {0x0E}},
    {0x08, {0x00}},
    {0x09, {0x00}},
    {0x0A, {0xE7, 0xE7, 0xE7, 0xE7, 0xE7}},
    {0x0B, {0xC2, 0xC2, 0xC2, 0xC2, 0xC2}},
    {0x0C, {0xC3}},
    {0x0D, {0xC4}},
    {0x0E, {0xC5}},
    {0x0F, {0xC6}},
    {0x10, {0xE7, 0xE7, 0xE7, 0xE7, 0xE7}},
    {0x11, {0x00}},
    {0x12, {0x00}},
    {0x13, {0x00}},
    {0x14, {0x00}},
    {0x15, {0x00}},
    {0x16, {0x00}},
    {0x17, {0x11}},
    {0x1C, {0x00}},
    {0x1D, {0x00}},
};

TEST(SimulatedRegisters, ResetValuesOfBothParts) {
  SimulatedAir air;
  Pins later(air.add_part(PartKind::Later));
  Pins older(air.add_part(PartKind::Older));
  for (const Reset& reset : kLaterReset) {
    SCOPED_TRACE(reset.address);
    EXPECT_EQ(later.read(reset.address, reset.value.size()), reset.value);
    // The older part comes up with bit 0 of 0x06 also set, 0x0F instead of 0x0E.
    const Bytes older_value = reset.address == 0x06 ? Bytes{0x0F} : reset.value;
    EXPECT_EQ(older.read(reset.address, reset.value.size()), older_value);
  }
  EXPECT_EQ(later.status(), 0x0E);
  EXPECT_TRUE(air.violations().empty());
}

// A one that reads back is not always a stored one: 0x07 gives 0x0E because its pipe bits are
// read-only, and 0x17 keeps its reset value 0x11. In 0x06 the later part holds 0xBE, dropping bits
// 6 and 0, while the older part holds 0x1F, dropping the top three.
struct Writable {
  std::uint8_t address;
  std::uint8_t later;  // what reads back after writing 0xFF
  std::uint8_t older;
};

// Config last: 0xFF powers the part up.
const Writable kWritable[] = {
    {0x01, 0x3F, 0x3F}, {0x02, 0x3F, 0x3F}, {0x03, 0x03, 0x03}, {0x04, 0xFF, 0xFF},
    {0x05, 0x7F, 0x7F}, {0x06, 0xBE, 0x1F}, {0x07, 0x0E, 0x0E}, {0x08, 0x00, 0x00},
    {0x09, 0x00, 0x00}, {0x0C, 0xFF, 0xFF}, {0x11, 0x3F, 0x3F}, {0x16, 0x3F, 0x3F},
    {0x17, 0x11, 0x11}, {0x1C, 0x3F, 0x00}, {0x1D, 0x07, 0x00}, {0x1E, 0x00, 0x00},
    {0x00, 0x7F, 0x7F},
};

TEST(SimulatedRegisters, WritesChangeOnlyWritableBits) {
  SimulatedAir air;
  Pins later(air.add_part(PartKind::Later));
  Pins older(air.add_part(PartKind::Older));  // not activated: feature registers stay 0
  for (const Writable& writable : kWritable) {
    SCOPED_TRACE(writable.address);
    later.write(writable.address, 0xFF);
    older.write(writable.address, 0xFF);
    EXPECT_EQ(later.read(writable.address), writable.later);
    EXPECT_EQ(older.read(writable.address), writable.older);
  }
  // Writing 0xFF leaves width code 3 in register 0x03, which is legal; a zero there would be
  // recorded as a violation.
  EXPECT_TRUE(air.violations().empty());
}

// Bytes go in from the lowest up. Three bytes replace the first three and leave 0xE7, 0xE7 from
// reset; of seven bytes the last two are dropped, and a sixth byte read from the five-byte
// register is 0.
TEST(SimulatedRegisters, ShortWritesChangeLowBytesOnly) {
  SimulatedAir air;
  Pins part(air.add_part());
  part.write(reg::kTxAddress, Bytes{0x01, 0x02, 0x03});
  EXPECT_EQ(part.read(reg::kTxAddress, 5), (Bytes{0x01, 0x02, 0x03, 0xE7, 0xE7}));
  part.write(reg::kRxAddressPipe1, Bytes{1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(part.read(reg::kRxAddressPipe1, 6), (Bytes{1, 2, 3, 4, 5, 0}));
}

TEST(SimulatedRegisters, OlderPartUnlocksFeaturesWithActivate) {
  SimulatedAir air;
  Pins older(air.add_part(PartKind::Older));
  Pins later(air.add_part(PartKind::Later));
  older.write(reg::kFeature, 0x07);
  older.write(reg::kDynamicPayload, 0x01);
  EXPECT_EQ(older.read(reg::kFeature), 0x00);
  EXPECT_EQ(older.read(reg::kDynamicPayload), 0x00);

  // The later part takes the same command without harm, so a driver can send it to either kind.
  // Its reply is the usual status byte, 0x0E.
  for (Pins* part : {&older, &later}) {
    EXPECT_EQ(part->command({cmd::kActivate, cmd::kActivateKey})[0], 0x0E);
    part->write(reg::kFeature, 0x07);
    part->write(reg::kDynamicPayload, 0x01);
    EXPECT_EQ(part->read(reg::kFeature), 0x07);
    EXPECT_EQ(part->read(reg::kDynamicPayload), 0x01);
  }
  // The older part keeps no 250 kbps bit: the later part's detection fails on it.
  older.write(reg::kRfSetup, 0x26);
  later.write(reg::kRfSetup, 0x26);
  // 0x26 is 0x20 plus 0x06, and the older part drops the 0x20.
  EXPECT_EQ(older.read(reg::kRfSetup), 0x06);
  EXPECT_EQ(later.read(reg::kRfSetup), 0x26);
}

TEST(SimulatedRegisters, DeadPartsAnswerOneLevel) {
  SimulatedAir air;
  for (const auto& [kind, level] :
       {std::pair{PartKind::DeadLow, std::uint8_t{0x00}}, {PartKind::DeadHigh, 0xFF}}) {
    Pins dead(air.add_part(kind));
    // 0x4C matches neither level, so an echo of the written value would fail the reads below.
    dead.write(reg::kRfChannel, 0x4C);
    // The raw command is used because read() cuts off byte 0, and on a dead part the status byte
    // must show the level too.
    EXPECT_EQ(dead.command({cmd::kReadRegister | reg::kRxAddressPipe0, 0, 0, 0, 0, 0}),
              Bytes(6, level));
    EXPECT_EQ(dead.command({cmd::kReadRegister | reg::kRfChannel, 0}), Bytes(2, level));
    EXPECT_FALSE(dead.part().irq_asserted());
  }
}

TEST(SimulatedRegisters, ForbiddenWritesAreViolations) {
  SimulatedAir air;
  Pins part(air.add_part());
  for (std::uint8_t address = reg::kTestFirst; address <= reg::kTestLast; ++address) {
    part.write(address, 0x00);
  }
  part.write(reg::kAddressWidth, 0x00);
  const auto violations = air.violations();
  // Four test registers, 0x18 to 0x1B, give entries 0 to 3 and the width code gives entry 4. The
  // assertion stops the test before a shorter list is indexed.
  ASSERT_EQ(violations.size(), 5U);
  EXPECT_EQ(violations[0].what, "write to test register 0x18");
  EXPECT_EQ(violations[3].what, "write to test register 0x1B");
  EXPECT_EQ(violations[4].what, "address width code 00 is illegal");
  EXPECT_EQ(violations[4].part, 0);
  EXPECT_GT(violations[4].time_ns, 0U);
}

}  // namespace
}  // namespace tevra_node::transceiver::simulator::sim_test
