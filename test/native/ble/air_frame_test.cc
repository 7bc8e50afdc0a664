/*
 * Checks the step between an advertising PDU and the bytes handed to the radio. Framing appends a
 * 3-byte CRC, whitens the whole for the channel and reverses the bits of each byte; un-framing
 * undoes this and returns the PDU only if length and CRC agree. to_radio_payload and
 * from_radio_payload return new vectors, while write_radio_payload and read_radio_payload fill a
 * buffer of the caller and return 0 if it is too small. The channel must be the same in both
 * directions.
 */
#include "ble/air_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "ble/data_whitening.h"
#include "test/native/ble/vectors.h"
#include "test/native/hex.h"

namespace tevra_node::fake_ble::advertising {
namespace {

using test_support::bytes;
using test_support::hex;

TEST(AirFrame, ReversesTheBitsOfAByte) {
  // 0x94 is 1001 0100, which read backwards is 0010 1001, or 0x29.
  EXPECT_EQ(reverse_bits(0x94), 0x29);
  EXPECT_EQ(reverse_bits(0x01), 0x80);
  EXPECT_EQ(reverse_bits(0xF0), 0x0F);
  // The counter is wider than a byte, since a std::uint8_t could never reach 256 and the loop
  // would not end.
  for (unsigned byte = 0; byte < 256; ++byte) {
    const auto value = static_cast<std::uint8_t>(byte);
    EXPECT_EQ(reverse_bits(reverse_bits(value)), value);
  }
}

TEST(AirFrame, FramesTheSamplePduForTheRadio) {
  EXPECT_EQ(hex(to_radio_payload(bytes(test_support::kSamplePdu), 38)),
            test_support::kSampleRadioPayload38);
}

TEST(AirFrame, UnframesTheSamplePayloadWithAnyPadding) {
  std::vector<std::uint8_t> payload = bytes(test_support::kSampleRadioPayload38);
  // 18 zeros fill the 14-byte payload up to the radio's 32.
  for (std::size_t padding : {0, 1, 18}) {
    std::vector<std::uint8_t> received = payload;
    received.resize(payload.size() + padding, 0);
    const auto pdu = from_radio_payload(received, 38);
    ASSERT_TRUE(pdu.has_value()) << padding << " bytes of padding";
    EXPECT_EQ(hex(*pdu), test_support::kSamplePdu);
  }
}

TEST(AirFrame, RefusesAPayloadOnAnotherChannel) {
  const std::vector<std::uint8_t> payload = to_radio_payload(bytes(test_support::kSamplePdu), 37);
  EXPECT_TRUE(from_radio_payload(payload, 37).has_value());
  // Whitening for another channel uses a different bit sequence, so the header and CRC come out
  // garbled.
  EXPECT_FALSE(from_radio_payload(payload, 38).has_value());
  EXPECT_FALSE(from_radio_payload(payload, 39).has_value());
}

TEST(AirFrame, RefusesEveryFlippedBit) {
  const std::vector<std::uint8_t> payload = to_radio_payload(bytes(test_support::kSamplePdu), 39);
  for (std::size_t bit = 0; bit < payload.size() * 8; ++bit) {
    std::vector<std::uint8_t> flipped = payload;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(from_radio_payload(flipped, 39).has_value()) << "bit " << bit;
  }
}

TEST(AirFrame, RefusesAPayloadShorterThanItsHeaderDeclares) {
  const std::vector<std::uint8_t> payload = to_radio_payload(bytes(test_support::kSamplePdu), 38);
  // Starts at 0, so payloads without a complete header are covered as well as those that lose part
  // of the CRC.
  for (std::size_t length = 0; length < payload.size(); ++length) {
    const std::span<const std::uint8_t> cut(payload.data(), length);
    EXPECT_FALSE(from_radio_payload(cut, 38).has_value()) << length << " bytes";
  }
}

TEST(AirFrame, CarriesTheLongestPduThatFitsTheRadio) {
  std::vector<std::uint8_t> pdu(29, 0x5A);
  // The length byte must match the size, 29 - 2 = 27, or the PDU could not be read back. With the
  // CRC the payload is 32 bytes.
  pdu[1] = 27;
  const std::vector<std::uint8_t> payload = to_radio_payload(pdu, 37);
  EXPECT_EQ(payload.size(), kMaxRadioPayload);
  const auto back = from_radio_payload(payload, 37);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, pdu);
}

TEST(AirFrame, SendsTheCapturedCrcAfterTheCapturedPdu) {
  // The capture is 38 bytes with its CRC: longer than the radio's payload,
  // but framing and un-framing have no length limit of their own.
  const std::vector<std::uint8_t> pdu = bytes(test_support::kCapture);
  std::vector<std::uint8_t> air = to_radio_payload(pdu, 38);
  ASSERT_EQ(air.size(), pdu.size() + 3);
  // Undoes the framing by hand, last step first: the bits are turned back before the whitening is
  // removed. Whitening is an XOR with a fixed sequence, so applying it again cancels it.
  for (std::uint8_t& byte : air) byte = reverse_bits(byte);
  whiten(air, 38);
  EXPECT_EQ(hex(std::span(air).last(3)), test_support::kCaptureCrc);
  const auto back = from_radio_payload(to_radio_payload(pdu, 38), 38);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, pdu);
}

TEST(AirFrame, WritesThePayloadIntoTheFrontOfAnOutputThatHoldsIt) {
  const std::vector<std::uint8_t> pdu = bytes(test_support::kSamplePdu);
  std::vector<std::uint8_t> out(16, 0xEE);
  ASSERT_EQ(write_radio_payload(pdu, 38, out), 14u);
  EXPECT_EQ(hex(std::span(out).first(14)), test_support::kSampleRadioPayload38);
  EXPECT_EQ(hex(std::span(out).last(2)), "EE EE");
  // One byte less than the 14 needed: the call reports 0 and leaves the buffer as it was.
  std::vector<std::uint8_t> short_out(13, 0xEE);
  EXPECT_EQ(write_radio_payload(pdu, 38, short_out), 0u);
  EXPECT_EQ(short_out, std::vector<std::uint8_t>(13, 0xEE));
}

TEST(AirFrame, WritesThePayloadOverItsOwnPdu) {
  std::vector<std::uint8_t> frame = bytes(test_support::kSamplePdu);
  const std::size_t pdu_size = frame.size();
  // The frame gets room for the CRC before the input span is taken, because resizing may move the
  // bytes. Input and output then start at the same address, so the writer may not overwrite PDU
  // bytes it still has to read.
  frame.resize(pdu_size + kCrcLength);
  ASSERT_EQ(write_radio_payload(std::span(frame).first(pdu_size), 38, frame), frame.size());
  EXPECT_EQ(hex(frame), test_support::kSampleRadioPayload38);
}

TEST(AirFrame, ReadsThePduIntoAnOutputAsLongAsThePayloadOrTheLongestPdu) {
  std::vector<std::uint8_t> payload = bytes(test_support::kSampleRadioPayload38);
  std::vector<std::uint8_t> out(payload.size(), 0xEE);
  ASSERT_EQ(read_radio_payload(payload, 38, out), 11u);
  EXPECT_EQ(hex(std::span(out).first(11)), test_support::kSamplePdu);
  // Only the PDU is written; the CRC does not end up behind it.
  EXPECT_EQ(hex(std::span(out).last(3)), "EE EE EE");
  // 13 bytes would hold the 11-byte PDU, but the rule goes by the payload's size, not by the
  // length its header declares.
  std::vector<std::uint8_t> short_out(payload.size() - 1, 0xEE);
  EXPECT_EQ(read_radio_payload(payload, 38, short_out), 0u);
  EXPECT_EQ(short_out, std::vector<std::uint8_t>(payload.size() - 1, 0xEE));
  // For long payloads the needed size stops at kMaxPduLength, as one length byte cannot declare
  // more.
  payload.resize(600, 0);
  EXPECT_EQ(radio_pdu_capacity(payload.size()), kMaxPduLength);
  std::vector<std::uint8_t> longest(kMaxPduLength);
  ASSERT_EQ(read_radio_payload(payload, 38, longest), 11u);
  EXPECT_EQ(hex(std::span(longest).first(11)), test_support::kSamplePdu);
}

TEST(AirFrame, CarriesTheLongestPduAHeaderDeclares) {
  std::vector<std::uint8_t> pdu(kMaxPduLength, 0x3C);
  // The largest value of the length byte: two header bytes and 255 more make kMaxPduLength, 257.
  pdu[1] = 255;
  const std::vector<std::uint8_t> payload = to_radio_payload(pdu, 39);
  ASSERT_EQ(payload.size(), kMaxPduLength + kCrcLength);
  const auto back = from_radio_payload(payload, 39);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, pdu);
}

}  // namespace
}  // namespace tevra_node::fake_ble::advertising
