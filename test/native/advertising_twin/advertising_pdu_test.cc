/*
 * Gives hand-made field sets to the PDU builder and compares what comes back byte by byte, as hex
 * text. Each test starts from fields_with, which sets only the address and the services, and then
 * adds the optional fields it is about. The expected strings fix the order header, length,
 * reversed address, flags, name, power, services, and the size limits on both the data and the
 * output buffer.
 */
#include "test/advertising_twin/records/advertising_pdu.h"

#include <gtest/gtest.h>

#include <vector>

#include "test/native/ble/vectors.h"
#include "test/native/hex.h"

namespace tevra_node::fake_ble::advertising {
namespace {

using test_support::bytes;
using test_support::hex;

constexpr std::array<std::uint8_t, 6> kMac = {0xC1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};

PduFields fields_with(std::span<const std::uint8_t> services) {
  PduFields fields;
  fields.mac_address = kMac;
  fields.services = services;
  return fields;
}

TEST(AdvertisingPdu, BuildsTheHeaderAndTheReversedAddress) {
  const auto pdu = build_pdu(fields_with({}));
  ASSERT_TRUE(pdu.has_value());
  // 0x42 is type 2 with the random-address bit 0x40 set, and 06 counts the address alone.
  EXPECT_EQ(hex(*pdu), "42 06 A6 A5 A4 A3 A2 C1");
  PduFields fields = fields_with({});
  fields.type = static_cast<std::uint8_t>(PduType::kAdvInd);
  fields.random_address = false;
  EXPECT_EQ(hex(*build_pdu(fields)), "00 06 A6 A5 A4 A3 A2 C1");
  fields.type = static_cast<std::uint8_t>(PduType::kAdvScanInd);
  EXPECT_EQ(hex(*build_pdu(fields)).substr(0, 5), "06 06");
}

TEST(AdvertisingPdu, WritesFlagsNameAndTxPowerBeforeTheServices) {
  const std::vector<std::uint8_t> battery = bytes("04 16 0F 18 57");
  const std::vector<std::uint8_t> name = {'t', 'v'};
  PduFields fields = fields_with(battery);
  fields.flags = 0x06;
  fields.short_name = std::span<const std::uint8_t>(name);
  fields.tx_power = -4;
  const auto pdu = build_pdu(fields);
  ASSERT_TRUE(pdu.has_value());
  // The length 0x15 is 21: 6 address bytes and 15 of data (flags 3, name 4, power 3, service 5).
  // The power -4 is stored as FC.
  EXPECT_EQ(hex(*pdu), "42 15 A6 A5 A4 A3 A2 C1 02 01 06 03 08 74 76 02 0A FC 04 16 0F 18 57");
  EXPECT_EQ(advertising_data_length(fields), 15u);
}

TEST(AdvertisingPdu, WritesAnEmptyNameAsAStructureOfItsOwn) {
  PduFields fields = fields_with({});
  fields.short_name = std::span<const std::uint8_t>();
  EXPECT_EQ(hex(*build_pdu(fields)), "42 08 A6 A5 A4 A3 A2 C1 01 08");
}

TEST(AdvertisingPdu, TakesAtMost31BytesOfAdvertisingData) {
  // One structure of 28 bytes, its length byte 27 included; with 3 bytes of flags the data is
  // exactly 31 long.
  std::vector<std::uint8_t> services(28, 0);
  services[0] = 27;
  PduFields fields = fields_with(services);
  fields.flags = 0x06;
  const auto pdu = build_pdu(fields);
  ASSERT_TRUE(pdu.has_value());
  EXPECT_EQ(pdu->size(), 2u + 6 + 31);
  EXPECT_EQ((*pdu)[1], 37);
  // Three more bytes make 34: the length is still reported, but no PDU is built.
  fields.tx_power = 0;
  EXPECT_EQ(advertising_data_length(fields), 34u);
  EXPECT_FALSE(build_pdu(fields).has_value());
}

TEST(AdvertisingPdu, WritesIntoTheFrontOfAnOutputThatHoldsIt) {
  const std::vector<std::uint8_t> battery = bytes("04 16 0F 18 57");
  PduFields fields = fields_with(battery);
  fields.flags = 0x06;
  EXPECT_EQ(pdu_length(fields), 16u);
  std::vector<std::uint8_t> out(20, 0xEE);
  ASSERT_EQ(write_pdu(fields, out), 16u);
  EXPECT_EQ(hex(out), "42 0E A6 A5 A4 A3 A2 C1 02 01 06 04 16 0F 18 57 EE EE EE EE");
  // One byte too few for the 16 needed: the result is 0 and the fill must stay untouched.
  std::vector<std::uint8_t> short_out(15, 0xEE);
  EXPECT_EQ(write_pdu(fields, short_out), 0u);
  EXPECT_EQ(short_out, std::vector<std::uint8_t>(15, 0xEE));
}

}  // namespace
}  // namespace tevra_node::fake_ble::advertising
