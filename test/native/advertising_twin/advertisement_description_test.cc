/*
 * Checks the flat byte description that describe_advertisement writes for a received advertising
 * PDU. The tests take a captured PDU or assemble one from hex; describe parses it, has the result
 * written into a fixed-size array and returns that array with the length used. Small readers then
 * decode single fields at their layout offsets. The fixed part ends at kUrlText and the URL text
 * follows it, so the expected length is kUrlText plus the size of that text.
 */
#include "test/advertising_twin/records/advertisement_description.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <string>
#include <vector>

#include "test/native/ble/vectors.h"
#include "test/native/hex.h"

namespace tevra_node::fake_ble::advertising {
namespace {

namespace layout = description;
using test_support::bytes;
using test_support::hex;

using Description = std::array<std::uint8_t, layout::kSize>;

// A PDU of `type` from C1:A2:A3:A4:A5:A6 (random) with advertising data `ad`.
std::vector<std::uint8_t> pdu_with(const std::vector<std::uint8_t>& ad, std::uint8_t type = 2) {
  std::vector<std::uint8_t> pdu = bytes("00 00 A6 A5 A4 A3 A2 C1");
  pdu[0] = static_cast<std::uint8_t>(0x40 | type);
  // The length byte counts the 6 address bytes and the data, so 249 bytes of data give 255; more
  // would wrap in the cast.
  pdu[1] = static_cast<std::uint8_t>(6 + ad.size());
  pdu.insert(pdu.end(), ad.begin(), ad.end());
  return pdu;
}

// The description of `pdu`, and its length.
std::pair<Description, std::size_t> describe(const std::vector<std::uint8_t>& pdu) {
  Description out;
  // The 0xEE fill makes bytes that were left unwritten recognisable, which the test of the most
  // structures relies on.
  out.fill(0xEE);
  const std::size_t length = describe_advertisement(parse_pdu(pdu), pdu, out);
  return {out, length};
}

// The 3 description bytes of structure `index`.
std::string structure(const Description& d, std::size_t index) {
  // The bytes are the type, the offset of the structure within the advertising data, and its
  // length byte: 09 05 03 is a type 09 structure at offset 5 with length 3.
  return hex(std::span(d).subspan(layout::kStructures + index * layout::kStructureSize, 3));
}

float temperature(const Description& d) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i) bits |= std::uint32_t{d[layout::kTemperature + i]} << (8 * i);
  return std::bit_cast<float>(bits);
}

std::string url_text(const Description& d) {
  // The length is 16 bits, low byte first, because the text can reach 1458 bytes.
  const std::size_t length = d[layout::kUrlLength] | d[layout::kUrlLength + 1] << 8;
  return {d.begin() + layout::kUrlText, d.begin() + layout::kUrlText + length};
}

TEST(AdvertisementDescription, DescribesTheCapture) {
  const auto [d, length] = describe(bytes(test_support::kCapture));
  EXPECT_EQ(length, layout::kUrlText);
  EXPECT_EQ(d[layout::kType], 2);
  EXPECT_EQ(d[layout::kBits], layout::kRandomAddressBit);
  EXPECT_EQ(hex(std::span(d).subspan(layout::kMacAddress, 6)), "59 D7 6F 35 0D EA");
  EXPECT_EQ(d[layout::kCount], 2);
  EXPECT_EQ(structure(d, 0), "01 00 02");
  EXPECT_EQ(structure(d, 1), "FF 03 17");
  // This is an index into the structures, so 0 means the first one is the flags; absence is kNone.
  EXPECT_EQ(d[layout::kFirstFlags], 0);
  EXPECT_EQ(d[layout::kFlags], 0x1A);
  for (const std::size_t at : {layout::kFirstName, layout::kFirstTxPower, layout::kFirstBattery,
                               layout::kFirstTemperature, layout::kFirstUrl}) {
    EXPECT_EQ(d[at], layout::kNone) << at;
  }
  EXPECT_EQ(url_text(d), "");
}

TEST(AdvertisementDescription, NamesTheFirstStructureOfEachKindAndItsValue) {
  // Flags empty then 06, a complete name, TX power, battery, temperature,
  // URL, a second battery, and a length byte running past the end.
  const std::vector<std::uint8_t> pdu = pdu_with(
      bytes("01 01  02 01 06  03 09 74 76  02 0A FC  04 16 0F 18 57  07 16 09 18 29 09 00 FE"
            "  0E 16 AA FE 10 EC 01 65 78 61 6D 70 6C 65 00  04 16 0F 18 11  09 FF"),
      0);
  const auto [d, length] = describe(pdu);
  const std::string text = "https://www.example.com/";
  EXPECT_EQ(length, layout::kUrlText + text.size());
  EXPECT_EQ(d[layout::kType], 0);
  EXPECT_EQ(d[layout::kBits], layout::kRandomAddressBit | layout::kTruncatedBit);
  EXPECT_EQ(d[layout::kCount], 8);
  // Flags point at index 1, not 0, because structure 0 is a flags structure without a value. The
  // second battery, index 7, does not displace index 4.
  EXPECT_EQ(hex(std::span(d).subspan(layout::kFirstFlags, 6)), "01 02 03 04 05 06");
  // Flags 06, TX power FC (-4), battery 57 (87) and the URL frame's power EC (-20).
  EXPECT_EQ(hex(std::span(d).subspan(layout::kFlags, 4)), "06 FC 57 EC");
  EXPECT_FLOAT_EQ(temperature(d), 23.45F);
  EXPECT_EQ(url_text(d), text);
  EXPECT_EQ(structure(d, 2), "09 05 03");
  EXPECT_EQ(structure(d, 7), "16 28 04");
}

TEST(AdvertisementDescription, DescribesNoStructuresForATypeWithoutAdvertisingData) {
  std::vector<std::uint8_t> pdu = pdu_with(bytes("02 01 06"), 1);  // ADV_DIRECT_IND
  const auto [d, length] = describe(pdu);
  EXPECT_EQ(d[layout::kType], 1);
  EXPECT_EQ(d[layout::kCount], 0);
  EXPECT_EQ(d[layout::kFirstFlags], layout::kNone);
  EXPECT_EQ(length, layout::kUrlText);
}

TEST(AdvertisementDescription, HoldsTheLongestUrlTextAndTheMostStructures) {
  // One URL structure filling 249 bytes of advertising data, its 243-byte
  // body all '.info/' codes: the longest text there is.
  std::vector<std::uint8_t> url = bytes("F8 16 AA FE 10 00");
  // Six bytes are already there, so resizing to 249 appends 243 codes of 6 characters each, 1458
  // in all.
  url.resize(249, 0x04);
  const auto [d, length] = describe(pdu_with(url));
  EXPECT_EQ(length, layout::kUrlText + 6 * 243);
  std::string expected;
  for (int i = 0; i < 243; ++i) expected += ".info/";
  EXPECT_EQ(url_text(d), expected);
  // 124 structures of 2 bytes and a lone length byte.
  std::vector<std::uint8_t> many;
  for (int i = 0; i < 124; ++i) many.insert(many.end(), {0x01, 0xAA});
  many.push_back(0x05);
  const auto [m, m_length] = describe(pdu_with(many));
  EXPECT_EQ(m[layout::kCount], 124);
  EXPECT_EQ(m[layout::kBits] & layout::kTruncatedBit, layout::kTruncatedBit);
  // Structure 123 starts at 123 * 2 = 246, or F6. The lone length byte at offset 248 sets the
  // truncated bit but gets no entry.
  EXPECT_EQ(structure(m, 123), "AA F6 01");
  EXPECT_EQ(m[layout::kStructures + 124 * layout::kStructureSize], 0xEE);
  EXPECT_EQ(m_length, layout::kUrlText);
}

}  // namespace
}  // namespace tevra_node::fake_ble::advertising
