// The radio configuration record's register encodings, clamps and address
// rules, checked on the register images themselves.
#include "radio/config.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tevra_node::radio::config::Address;
using tevra_node::radio::config::CrcLength;
using tevra_node::radio::config::DataRate;
using tevra_node::radio::config::PaLevel;
using tevra_node::radio::config::RadioConfig;

// Each test builds its own record, changes it through the setters and compares the register bytes
// or addresses it then reports, so no radio or bus takes part. Some tests keep one record through
// several calls, and there each expected value depends on the calls before it. This helper turns a
// braced list into a vector for the setters that take a run of address bytes.
std::vector<std::uint8_t> bytes(std::initializer_list<std::uint8_t> list) { return list; }

TEST(RadioConfigRecord, DefaultRegisterImages) {
  RadioConfig rc;
  EXPECT_EQ(rc.config_register(), 0x0C);
  // The high four bits hold the delay and the low four the count, so the default is delay 5 with
  // 15 retries.
  EXPECT_EQ(rc.retry_register(), 0x5F);
  // 0xC7 is address width code 3 (five bytes) in bits 7 and 6, both power bits set, bit 0 set, and
  // rate bits 5 and 3 clear.
  EXPECT_EQ(rc.setup_register(), 0xC7);
  EXPECT_EQ(rc.feature_register(), 0x00);
  EXPECT_EQ(rc.open_pipes(), 0x02);
  EXPECT_EQ(rc.channel(), 76);
  EXPECT_EQ(rc.payload_length(), 32);
  EXPECT_EQ(rc.auto_ack(), 0x3F);
  EXPECT_EQ(rc.tx_address(), (Address{0xE7, 0xE7, 0xE7, 0xE7, 0xE7}));
  // Pipes from 2 up own just their first byte, 0xC3 for pipe 2 up to 0xC8 for pipe 7. The other
  // four bytes are those of pipe 1.
  for (std::uint8_t pipe = 2; pipe < 8; ++pipe) {
    EXPECT_EQ(rc.rx_address(pipe),
              (Address{static_cast<std::uint8_t>(0xC1 + pipe), 0xC2, 0xC2, 0xC2, 0xC2}));
  }
}

TEST(RadioConfigRecord, BlePresetRegisterImages) {
  RadioConfig rc = RadioConfig::ble_preset();
  EXPECT_EQ(rc.config_register(), 0x00);
  EXPECT_EQ(rc.retry_register(), 0x00);
  EXPECT_EQ(rc.setup_register(), 0x87);
  EXPECT_EQ(rc.feature_register(), 0x00);
  EXPECT_EQ(rc.open_pipes(), 0x02);
  EXPECT_EQ(rc.channel(), 2);
  EXPECT_EQ(rc.auto_ack(), 0x00);
  EXPECT_EQ(rc.address_length(), 4);
  // The preset uses four address bytes, yet the record still reports five. The last one keeps its
  // default, 0xE7 here and 0xC2 on pipe 1.
  EXPECT_EQ(rc.tx_address(), (Address{0x71, 0x91, 0x7D, 0x6B, 0xE7}));
  EXPECT_EQ(rc.rx_address(1), (Address{0x71, 0x91, 0x7D, 0x6B, 0xC2}));
  EXPECT_EQ(rc.rx_address(0), (Address{0xE7, 0xE7, 0xE7, 0xE7, 0xE7}));
}

struct ClampCase {
  std::uint8_t in;
  std::uint8_t channel;
  std::uint8_t width_code;
};

TEST(RadioConfigRecord, ClampsChannelAndAddressWidth) {
  // One input feeds both setters. Channels stop at 125, and widths are held to 2 through 5 and
  // stored less 2, so 6 becomes width 5, code 3, and the setup register reads 0xC7.
  const ClampCase cases[] = {{0, 0, 0},     {1, 1, 0},     {2, 2, 0},    {3, 3, 1},
                             {4, 4, 2},     {5, 5, 3},     {6, 6, 3},    {125, 125, 3},
                             {126, 125, 3}, {200, 125, 3}, {255, 125, 3}};
  for (const ClampCase& c : cases) {
    RadioConfig rc;
    rc.set_channel(c.in);
    rc.set_address_length(c.in);
    EXPECT_EQ(rc.channel(), c.channel) << int(c.in);
    EXPECT_EQ(rc.setup_register(), (c.width_code << 6) | 0x07) << int(c.in);
  }
}

TEST(RadioConfigRecord, RetryRegister) {
  RadioConfig rc;
  rc.set_auto_retries(20, 3);
  EXPECT_EQ(rc.retry_register(), 0xF3);
  rc.set_auto_retries(0, 0);
  EXPECT_EQ(rc.retry_register(), 0x00);
  rc.set_auto_retries(4, 255);
  EXPECT_EQ(rc.retry_register(), 0x4F);
}

struct EnumCase {
  DataRate rate;
  std::uint8_t rate_bits;  // setup bits 5 and 3
};

TEST(RadioConfigRecord, DataRateAndPowerBitsKeepTheirNeighbours) {
  const EnumCase cases[] = {
      {DataRate::Kbps250, 0x20}, {DataRate::Mbps2, 0x08}, {DataRate::Mbps1, 0x00}};
  RadioConfig rc;
  // The record is reused on purpose: a setter that only set bits would keep 0x20 from the first
  // case and fail the second. The last case leaves both rate bits clear, which the power loop's
  // 0xC1 relies on.
  for (const EnumCase& c : cases) {
    rc.set_data_rate(c.rate);
    EXPECT_EQ(rc.setup_register() & 0x28, c.rate_bits);
    EXPECT_EQ(rc.setup_register() & ~0x28 & 0xFF, 0xC7);
    EXPECT_EQ(rc.data_rate(), c.rate);
  }
  for (PaLevel level : {PaLevel::Min, PaLevel::Low, PaLevel::High, PaLevel::Max}) {
    rc.set_pa_level(level);
    EXPECT_EQ((rc.setup_register() >> 1) & 0x3, static_cast<int>(level));
    EXPECT_EQ(rc.setup_register() & ~0x06 & 0xFF, 0xC1);
  }
}

TEST(RadioConfigRecord, CrcBitsAndEventMasks) {
  RadioConfig rc;
  rc.set_crc_length(CrcLength::Disabled);
  EXPECT_EQ(rc.config_register(), 0x00);
  rc.set_crc_length(CrcLength::Bit8);
  EXPECT_EQ(rc.config_register(), 0x08);
  EXPECT_EQ(rc.crc_length(), CrcLength::Bit8);
  rc.set_rx_dr(false);
  // The mask bits are inverted: passing false sets the bit. Here 0x08 gains 0x40, and the next two
  // calls add 0x20 and 0x10.
  EXPECT_EQ(rc.config_register(), 0x48);
  rc.set_tx_ds(false);
  rc.set_tx_df(false);
  EXPECT_EQ(rc.config_register(), 0x78);
  rc.set_crc_length(CrcLength::Bit16);
  EXPECT_EQ(rc.config_register(), 0x7C);
  rc.set_rx_dr(true);
  EXPECT_EQ(rc.config_register(), 0x3C);
}

TEST(RadioConfigRecord, FeatureCoupling) {
  RadioConfig rc;
  // Acknowledgement payloads (0x02) need dynamic payloads (0x04), so switching them on sets both.
  // Switching them off clears 0x02 alone.
  rc.set_ack_payloads(true);
  EXPECT_EQ(rc.feature_register(), 0x06);
  EXPECT_EQ(rc.auto_ack(), 0xFF);
  rc.set_ack_payloads(false);
  EXPECT_EQ(rc.feature_register(), 0x04);
  rc.set_ack_payloads(true);
  rc.set_ask_no_ack(true);
  // Switching dynamic payloads off takes acknowledgement payloads along and leaves 0x01. Switching
  // them on again does not bring 0x02 back.
  rc.set_dynamic_payloads(false);
  EXPECT_EQ(rc.feature_register(), 0x01);
  rc.set_dynamic_payloads(true);
  EXPECT_EQ(rc.feature_register(), 0x05);
}

TEST(RadioConfigRecord, ReceiveAddresses) {
  RadioConfig rc;
  // Pipe 2 keeps 0x11 and drops 0x22, since its remaining bytes belong to pipe 1. Setting an
  // address also opens the pipe: 0x02 becomes 0x06.
  rc.set_rx_address(2, bytes({0x11, 0x22}));
  EXPECT_EQ(rc.open_pipes(), 0x06);
  EXPECT_EQ(rc.rx_address(2), (Address{0x11, 0xC2, 0xC2, 0xC2, 0xC2}));
  rc.set_rx_address(1, bytes({1, 2, 3}));
  EXPECT_EQ(rc.rx_address(2), (Address{0x11, 2, 3, 0xC2, 0xC2}));
  rc.set_rx_address(0, bytes({0xAA}));
  EXPECT_EQ(rc.rx_address(0), (Address{0xAA, 0xE7, 0xE7, 0xE7, 0xE7}));
  EXPECT_EQ(rc.open_pipes(), 0x07);
  // Neither an empty address nor a pipe number past the last one opens anything.
  rc.set_rx_address(3, {});
  rc.set_rx_address(9, bytes({1, 2, 3}));
  EXPECT_EQ(rc.open_pipes(), 0x07);
  rc.close_rx_pipe(1);
  rc.close_rx_pipe(200);
  EXPECT_EQ(rc.open_pipes(), 0x05);
  EXPECT_FALSE(rc.is_rx_pipe_enabled(8));
}

TEST(RadioConfigRecord, PipesTheRadioDoesNotHaveReadByteZeroAsZero) {
  RadioConfig rc;
  EXPECT_EQ(rc.rx_address(8), (Address{0x00, 0xC2, 0xC2, 0xC2, 0xC2}));
  // No earlier read leaks into byte 0 through the scratch.
  EXPECT_EQ(rc.rx_address(5)[0], 0xC6);
  EXPECT_EQ(rc.rx_address(8), (Address{0x00, 0xC2, 0xC2, 0xC2, 0xC2}));
  EXPECT_EQ(rc.tx_address()[0], 0xE7);
  EXPECT_EQ(rc.rx_address(255)[0], 0x00);
  EXPECT_EQ(rc.rx_address(0)[0], 0xE7);
  EXPECT_EQ(rc.rx_address(9)[0], 0x00);
}

TEST(RadioConfigRecord, TransmitAddressLeadingBytes) {
  RadioConfig rc;
  rc.set_tx_address(bytes({1, 2, 3}));
  EXPECT_EQ(rc.tx_address(), (Address{1, 2, 3, 0xE7, 0xE7}));
  rc.set_tx_address(bytes({9, 8, 7, 6, 5, 4, 3}));
  EXPECT_EQ(rc.tx_address(), (Address{9, 8, 7, 6, 5}));
  rc.set_tx_address({});
  EXPECT_EQ(rc.tx_address(), (Address{9, 8, 7, 6, 5}));
  EXPECT_EQ(rc.rx_address(0), (Address{0xE7, 0xE7, 0xE7, 0xE7, 0xE7}));
}

}  // namespace
