/*
 * Checks the whitening that a channel index selects: the register seed, the bit sequence it
 * produces and the effect on a whole frame. `sequence` turns the raw sequence into text, which the
 * period and channel tests compare, while the frame tests whiten real bytes in place.
 */
#include "ble/data_whitening.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/native/ble/vectors.h"
#include "test/native/hex.h"

namespace tevra_node::fake_ble::advertising {
namespace {

using test_support::bytes;
using test_support::hex;

// The whitening sequence of a channel, in transmission order: each byte
// goes on air least significant bit first.
std::string sequence(std::uint8_t channel, std::size_t byte_count) {
  std::vector<std::uint8_t> zeros(byte_count, 0);
  // Whitening is an XOR with the sequence, so zero bytes come out as the sequence itself.
  whiten(zeros, channel);
  std::string bits;
  for (const std::uint8_t byte : zeros) {
    if (!bits.empty()) bits += ' ';
    // Bit 0 is written first, so 0x8D becomes "10110001".
    for (unsigned bit = 0; bit < 8; ++bit) bits += (byte >> bit & 1u) ? '1' : '0';
  }
  return bits;
}

// The seed is the index with bit 6 set: 37 is 0x25, which gives 0x65.
TEST(DataWhitening, SeedsTheRegisterFromTheChannelIndex) {
  EXPECT_EQ(whitening_seed(37), 0x65);
  EXPECT_EQ(whitening_seed(0), 0x40);
  EXPECT_EQ(whitening_seed(39), 0x67);
}

TEST(DataWhitening, Channel37SendsThePublishedSequence) {
  EXPECT_EQ(sequence(37, 8),
            "10110001 01001011 11101010 10000101 10111100 11100101 01100110 00001101");
}

TEST(DataWhitening, WhitensTheSamplePduAndItsCrcOnChannel38) {
  std::vector<std::uint8_t> frame = bytes(test_support::kSamplePdu);
  const std::vector<std::uint8_t> crc = bytes(test_support::kSampleCrc);
  frame.insert(frame.end(), crc.begin(), crc.end());
  // PDU and CRC go through one call because a second call would restart the sequence at the CRC.
  whiten(frame, 38);
  EXPECT_EQ(hex(frame), test_support::kSampleWhitened38);
}

TEST(DataWhitening, RepeatsEvery127BitsAndUndoesItself) {
  for (const std::uint8_t channel : {0, 1, 37, 38, 39}) {
    // 127 bytes hold the 127-bit period eight times over.
    const std::string bits = sequence(channel, 128);
    std::string flat;
    for (const char c : bits) {
      if (c != ' ') flat += c;
    }
    EXPECT_EQ(flat.substr(0, 127), flat.substr(127, 127)) << "channel " << int{channel};
    std::vector<std::uint8_t> data = bytes(test_support::kCapture);
    const std::vector<std::uint8_t> original = data;
    whiten(data, channel);
    // Without this check, a `whiten` that changed nothing would pass the round trip below.
    EXPECT_NE(data, original);
    whiten(data, channel);
    EXPECT_EQ(data, original);
  }
}

TEST(DataWhitening, DiffersBetweenTheAdvertisingChannels) {
  EXPECT_NE(sequence(37, 4), sequence(38, 4));
  EXPECT_NE(sequence(38, 4), sequence(39, 4));
}

}  // namespace
}  // namespace tevra_node::fake_ble::advertising
