#include "ble/link_layer_crc.h"

#include <gtest/gtest.h>

#include "test/native/ble/vectors.h"
#include "test/native/hex.h"

namespace tevra_node::fake_ble::advertising {
namespace {

using test_support::bytes;
using test_support::hex;

TEST(LinkLayerCrc, MatchesThePublicVectors) {
  EXPECT_EQ(hex(crc_octets(bytes(test_support::kSamplePdu))), "AD B4 EB");
  EXPECT_EQ(hex(crc_octets(bytes(test_support::kCapture))), "BF 2C F6");
}

TEST(LinkLayerCrc, FailsForTheCaptureWithAnotherHeader) {
  std::vector<std::uint8_t> pdu = bytes(test_support::kCapture);
  pdu[0] = 0x40;
  EXPECT_NE(hex(crc_octets(pdu)), "BF 2C F6");
}

TEST(LinkLayerCrc, OfNothingIsThePresetSentMostSignificantBitFirst) {
  EXPECT_EQ(crc24({}), 0x555555u);
  // 0x555555 read from bit 23 down: 0 1 0 1 ..., each octet least
  // significant bit first gives AA.
  EXPECT_EQ(hex(crc_octets({})), "AA AA AA");
}

TEST(LinkLayerCrc, ChangesWithEverySingleBitOfThePdu) {
  const std::vector<std::uint8_t> pdu = bytes(test_support::kCapture);
  const std::uint32_t original = crc24(pdu);
  for (std::size_t bit = 0; bit < pdu.size() * 8; ++bit) {
    std::vector<std::uint8_t> flipped = pdu;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_NE(crc24(flipped), original) << "bit " << bit;
  }
}

TEST(LinkLayerCrc, AppendedInAirOrderLeavesTheRegisterZero) {
  // A CRC register fed its own value, bit 23 first, ends at zero: the
  // receiver's check. The octets carry those bits least significant first.
  const std::vector<std::uint8_t> pdu = bytes(test_support::kSamplePdu);
  std::vector<std::uint8_t> framed = pdu;
  const auto octets = crc_octets(pdu);
  framed.insert(framed.end(), octets.begin(), octets.end());
  EXPECT_EQ(crc24(framed), 0u);
}

}  // namespace
}  // namespace tevra_node::fake_ble::advertising
