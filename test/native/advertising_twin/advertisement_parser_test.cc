/*
 * Checks how parse_pdu turns the raw bytes of an advertising PDU into typed fields, and which PDUs
 * parsable_pdu accepts. Most tests build a PDU from a hex string of advertising data and compare
 * the decoded values with the list of structures found. That list also keeps structures that yield
 * no value, so its size shows how far parsing went. The result holds spans into the PDU, so tests
 * that pass a temporary PDU read only decoded values and counts afterwards.
 */
#include "test/advertising_twin/records/advertisement_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test/native/ble/vectors.h"
#include "test/native/hex.h"

namespace tevra_node::fake_ble::advertising {
namespace {

using test_support::bytes;
using test_support::hex;

// A PDU of `type` from C1:A2:A3:A4:A5:A6 (random) with advertising data `ad`.
std::vector<std::uint8_t> pdu_with(std::string_view ad, std::uint8_t type = 2) {
  const std::vector<std::uint8_t> data = bytes(ad);
  std::vector<std::uint8_t> pdu = bytes("00 00 A6 A5 A4 A3 A2 C1");
  pdu[0] = static_cast<std::uint8_t>(0x40 | type);
  // The declared length is fixed here from the address and data sizes; bytes a test appends later
  // fall outside it.
  pdu[1] = static_cast<std::uint8_t>(6 + data.size());
  for (const std::uint8_t byte : data) pdu.push_back(byte);
  return pdu;
}

std::string text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(AdvertisementParser, ReadsTheCapture) {
  const std::vector<std::uint8_t> pdu = bytes(test_support::kCapture);
  // Stops the test before parse_pdu is given a PDU that the check refuses.
  ASSERT_TRUE(parsable_pdu(pdu));
  const ReceivedAdvertisement ad = parse_pdu(pdu);
  EXPECT_EQ(ad.type, 2);
  EXPECT_TRUE(ad.random_address);
  EXPECT_EQ(hex(ad.mac_address), "59 D7 6F 35 0D EA");
  EXPECT_EQ(ad.flags, 0x1A);
  EXPECT_FALSE(ad.short_name.has_value());
  EXPECT_FALSE(ad.tx_power.has_value());
  ASSERT_EQ(ad.structures.size(), 2u);
  EXPECT_EQ(ad.structures[0].type, 0x01);
  EXPECT_EQ(hex(ad.structures[0].data), "1A");
  EXPECT_EQ(ad.structures[1].type, 0xFF);
  // The data leaves out the length and type bytes.
  EXPECT_EQ(ad.structures[1].data.size(), 22u);
  EXPECT_FALSE(ad.truncated);
}

TEST(AdvertisementParser, ReadsTheServicesThePackageRenders) {
  const auto pdu = pdu_with(
      "02 01 06  03 08 74 76  02 0A FC  04 16 0F 18 57  07 16 09 18 29 09 00 FE  "
      "0E 16 AA FE 10 EC 01 65 78 61 6D 70 6C 65 00");
  // 42 bytes of data: more than a legacy PDU holds, fine for the parser.
  const ReceivedAdvertisement ad = parse_pdu(pdu);
  EXPECT_EQ(ad.flags, 6);
  // The name here has type 08; a type 09 name fills the same field, as the next test shows.
  ASSERT_TRUE(ad.short_name.has_value());
  EXPECT_EQ(text(*ad.short_name), "tv");
  // The byte FC is read as signed, giving -4.
  EXPECT_EQ(ad.tx_power, -4);
  ASSERT_TRUE(ad.battery_charge.has_value());
  EXPECT_EQ(ad.battery_charge->data, 0x57);
  // Unlike a structure's data, this buffer spans the whole structure, length and type bytes
  // included.
  EXPECT_EQ(hex(ad.battery_charge->buffer), "04 16 0F 18 57");
  ASSERT_TRUE(ad.temperature.has_value());
  // The mantissa 29 09 00 is 2345, low byte first, and the exponent FE is -2, so the value is 2345
  // * 0.01.
  EXPECT_EQ(ad.temperature->data, 23.45f);
  EXPECT_EQ(hex(ad.temperature->buffer), "07 16 09 18 29 09 00 FE");
  ASSERT_TRUE(ad.url.has_value());
  EXPECT_EQ(ad.url->data, "https://www.example.com/");
  EXPECT_EQ(ad.url->pa_level, -20);
  EXPECT_EQ(ad.url->buffer.size(), 15u);
  EXPECT_EQ(ad.structures.size(), 6u);
}

TEST(AdvertisementParser, TakesTheFirstStructureOfAKind) {
  // The result's spans point into the PDU, which must outlive them.
  const auto pdu = pdu_with(
      "02 01 05  02 01 06  03 09 61 62  02 08 63  02 0A 01  02 0A 02  04 16 0F 18 10  04 16 0F 18 "
      "20");
  const auto ad = parse_pdu(pdu);
  EXPECT_EQ(ad.flags, 5);
  EXPECT_EQ(text(*ad.short_name), "ab");  // the complete name came first
  EXPECT_EQ(ad.tx_power, 1);
  EXPECT_EQ(ad.battery_charge->data, 0x10);
  // Repeats are passed over only for the decoded fields; all eight structures stay in the list.
  EXPECT_EQ(ad.structures.size(), 8u);
}

TEST(AdvertisementParser, DecodesTheWholeUrlBodyOfAReceivedFrame) {
  // 17 body bytes: scheme 02, "abcdefghijklmno", expansion 07 (".com").
  const auto ad =
      parse_pdu(pdu_with("16 16 AA FE 10 F6 02 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 07"));
  ASSERT_TRUE(ad.url.has_value());
  EXPECT_EQ(ad.url->data, "http://abcdefghijklmno.com");
  EXPECT_EQ(ad.url->pa_level, -10);
  const auto empty = parse_pdu(pdu_with("05 16 AA FE 10 00"));
  ASSERT_TRUE(empty.url.has_value());
  // A frame with a power byte but no body still counts as a URL, with empty text rather than no
  // value.
  EXPECT_EQ(empty.url->data, "");
}

TEST(AdvertisementParser, DecodesTheFullFloatOfAReceivedTemperature) {
  // 9C FF FF is -100 as a signed 24-bit mantissa, and the exponent -2 makes it -1.0.
  EXPECT_EQ(parse_pdu(pdu_with("07 16 09 18 9C FF FF FE")).temperature->data, -1.0f);
  // The mantissa 0x7FFFFF is reserved for NaN and 0x7FFFFE for positive infinity. NaN compares
  // unequal even to itself, hence isnan.
  EXPECT_TRUE(std::isnan(parse_pdu(pdu_with("07 16 09 18 FF FF 7F 00")).temperature->data));
  EXPECT_EQ(parse_pdu(pdu_with("07 16 09 18 FE FF 7F 00")).temperature->data, INFINITY);
}

TEST(AdvertisementParser, LeavesOutServiceDataItDoesNotKnowOrThatIsTooShort) {
  // In order: a battery without its level, a temperature lacking the exponent, a frame type other
  // than 10, a URL frame without a power byte, an unknown UUID, service data without a UUID, and
  // flags without a value. Their lengths all fit, so nothing is truncated.
  const auto ad =
      parse_pdu(pdu_with("03 16 0F 18  06 16 09 18 29 09 00  05 16 AA FE 00 EC  04 16 AA FE 10  03 "
                         "16 34 12  01 16  01 01"));
  EXPECT_FALSE(ad.battery_charge.has_value());
  EXPECT_FALSE(ad.temperature.has_value());
  EXPECT_FALSE(ad.url.has_value());
  EXPECT_FALSE(ad.flags.has_value());
  EXPECT_EQ(ad.structures.size(), 7u);
  EXPECT_FALSE(ad.truncated);
}

TEST(AdvertisementParser, StopsAtAZeroLengthAndMarksAStructureRunningPastTheEnd) {
  // The zero ends parsing, so the 05 behind it, which claims five bytes where three remain, is not
  // reached and does not mark the result as truncated.
  const auto padded = parse_pdu(pdu_with("02 01 06 00 05 FF 01 02"));
  EXPECT_EQ(padded.structures.size(), 1u);
  EXPECT_FALSE(padded.truncated);
  const auto cut = parse_pdu(pdu_with("02 01 06 05 FF 01 02"));
  EXPECT_EQ(cut.structures.size(), 1u);
  EXPECT_EQ(cut.flags, 6);
  EXPECT_TRUE(cut.truncated);
  const auto lone = parse_pdu(pdu_with("02 01 06 03"));
  EXPECT_TRUE(lone.truncated);
}

TEST(AdvertisementParser, IgnoresBytesAfterTheDeclaredLength) {
  std::vector<std::uint8_t> pdu = pdu_with("02 01 06");
  // These bytes would read as a TX power of 127 if parsing ran on to the end of the buffer instead
  // of the declared length.
  for (const std::uint8_t byte : {0x02, 0x0A, 0x7F}) pdu.push_back(byte);
  const auto ad = parse_pdu(pdu);
  EXPECT_EQ(ad.structures.size(), 1u);
  EXPECT_FALSE(ad.tx_power.has_value());
}

TEST(AdvertisementParser, ReadsAdvertisingDataOnlyForTheTypesThatCarryIt) {
  for (std::uint8_t type = 0; type < 16; ++type) {
    const auto ad = parse_pdu(pdu_with("02 01 06", type));
    // The type sits in the low four bits of the header, so the loop covers its whole range. For
    // the other types the same bytes must not be read as structures, though the address still is.
    const bool carries = type == 0 || type == 2 || type == 4 || type == 6;
    EXPECT_EQ(ad.type, type);
    EXPECT_EQ(ad.structures.size(), carries ? 1u : 0u) << "type " << int{type};
    EXPECT_EQ(ad.flags.has_value(), carries) << "type " << int{type};
    EXPECT_EQ(hex(ad.mac_address), "C1 A2 A3 A4 A5 A6");
  }
}

TEST(AdvertisementParser, RefusesPdusTooShortForTheirHeader) {
  EXPECT_FALSE(parsable_pdu({}));
  EXPECT_FALSE(parsable_pdu(bytes("42")));
  EXPECT_FALSE(parsable_pdu(bytes("42 05 A6 A5 A4 A3 A2")));     // length under 6
  EXPECT_FALSE(parsable_pdu(bytes("42 07 A6 A5 A4 A3 A2 C1")));  // one byte short
  EXPECT_TRUE(parsable_pdu(bytes("42 06 A6 A5 A4 A3 A2 C1")));
  // Surplus bytes are accepted; only a buffer shorter than the 2 header bytes plus the declared
  // length is refused.
  EXPECT_TRUE(parsable_pdu(bytes("42 06 A6 A5 A4 A3 A2 C1 FF")));
}

}  // namespace
}  // namespace tevra_node::fake_ble::advertising
