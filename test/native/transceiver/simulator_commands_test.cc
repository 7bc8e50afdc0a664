// The simulated part's SPI commands, byte by byte: the status on every
// transfer, the FIFOs and their flags, payload reads and widths, reuse, and
// the commands that need a feature bit.
#include <gtest/gtest.h>

#include "test/native/transceiver/simulator_fixture.h"

namespace tevra_node::transceiver::simulator::sim_test {
namespace {

const Bytes kAddress = {0x11, 0x22, 0x33, 0x44, 0x55};

// A plain packet (CRC of two bytes) for a receiver without auto-ack.
AirPacket plain(Bytes payload) {
  AirPacket packet;
  packet.channel = 2;
  packet.data_rate = kRate2Mbps;  // the reset setting
  packet.address = kAddress;
  packet.payload = std::move(payload);
  packet.crc_length = 2;
  return packet;
}

// A receiver of 4-byte payloads at kAddress on pipe 0, without auto-ack.
class SimulatedCommands : public ::testing::Test {
 protected:
  SimulatedCommands() : part_(air_.add_part()) {
    part_.write(reg::kAutoAck, 0x00);
    part_.write(reg::kRxPipesEnabled, 0x01);
    part_.write(reg::kRxAddressPipe0, kAddress);
    part_.write(reg::rx_payload_width(0), 4);
    part_.power_up(bits::kCrcEnable | bits::kCrcTwoBytes | bits::kPrimaryRx);
    part_.ce(true);
    sleep_us(200);
  }
  // Sends a packet and waits until the part's FIFO holds `count`.
  void receive(Bytes payload, std::size_t count) {
    air_.transmit(plain(std::move(payload)));
    wait_for([&] { return entries() == count; });
  }
  // 0, 3, or 1 for one or two entries: what the FIFO status tells.
  std::size_t entries() {
    const std::uint8_t fifo = part_.read(reg::kFifoStatus);
    if (fifo & bits::kFifoRxEmpty) return 0;
    return (fifo & bits::kFifoRxFull) ? 3 : 1;
  }

  SimulatedAir air_;
  Pins part_;
};

TEST_F(SimulatedCommands, ReceiveFifoFlagsAndStatusAtZeroOneAndThreeEntries) {
  EXPECT_EQ(part_.read(reg::kFifoStatus), 0x11);
  EXPECT_EQ(part_.status() & bits::kRxPipeMask, 0x0E);  // pipe 7: empty

  receive({1, 1, 1, 1}, 1);
  EXPECT_EQ(part_.read(reg::kFifoStatus), 0x10);
  // Byte 0 of any transfer is the status: data received, on pipe 0.
  EXPECT_EQ(part_.command({cmd::kReadRegister | reg::kConfig, 0})[0], 0x40);

  air_.transmit(plain({2, 2, 2, 2}));
  receive({3, 3, 3, 3}, 3);
  EXPECT_EQ(part_.read(reg::kFifoStatus), 0x12);
  air_.transmit(plain({4, 4, 4, 4}));  // a full FIFO drops it
  sleep_us(300);

  part_.write(reg::kStatus, bits::kRxDataReady);
  EXPECT_EQ(part_.status(), 0x00);
  EXPECT_FALSE(part_.part().irq_asserted());
  EXPECT_EQ(part_.take_payload(4), (Bytes{1, 1, 1, 1}));
  EXPECT_EQ(part_.take_payload(4), (Bytes{2, 2, 2, 2}));
  EXPECT_EQ(part_.take_payload(4), (Bytes{3, 3, 3, 3}));
  EXPECT_EQ(part_.read(reg::kFifoStatus), 0x11);
  EXPECT_TRUE(air_.violations().empty());

  part_.take_payload(4);
  ASSERT_EQ(air_.violations().size(), 1U);
  EXPECT_EQ(air_.violations()[0].what, "payload read from an empty receive FIFO");
}

TEST_F(SimulatedCommands, FlushReceiveFifo) {
  receive({1, 2, 3, 4}, 1);
  part_.command({cmd::kFlushRx});
  EXPECT_EQ(part_.read(reg::kFifoStatus) & bits::kFifoRxEmpty, bits::kFifoRxEmpty);
  EXPECT_EQ(part_.status() & bits::kRxPipeMask, 0x0E);
}

TEST(SimulatedTransmitFifo, FlagsAtZeroOneAndThreeEntries) {
  SimulatedAir air;
  Pins part(air.add_part());
  EXPECT_EQ(part.read(reg::kFifoStatus), 0x11);
  part.send_command(cmd::kWriteTxPayload, {1});
  EXPECT_EQ(part.read(reg::kFifoStatus), 0x01);
  EXPECT_EQ(part.status() & bits::kStatusTxFull, 0);
  part.send_command(cmd::kWriteTxPayload, {2});
  part.send_command(cmd::kWriteTxPayload, {3});
  EXPECT_EQ(part.read(reg::kFifoStatus), 0x21);
  EXPECT_EQ(part.status(), 0x0F);  // pipe 7 and transmit FIFO full
  part.command({cmd::kFlushTx});
  EXPECT_EQ(part.read(reg::kFifoStatus), 0x11);
  EXPECT_EQ(part.status(), 0x0E);
}

TEST(SimulatedTransmitFifo, ReuseSendsTheLastPayloadAgain) {
  SimulatedAir air;
  AirLog log(air);
  Pins part(air.add_part());
  part.write(reg::kAutoAck, 0x00);
  part.power_up(0);
  part.send_command(cmd::kWriteTxPayload, {0xAB, 0xCD});
  part.pulse();
  ASSERT_TRUE(part.wait_status(bits::kTxDataSent));
  part.write(reg::kStatus, bits::kTxDataSent);

  part.command({cmd::kReuseTxPayload});
  EXPECT_EQ(part.read(reg::kFifoStatus), 0x51);  // reuse, transmit empty, receive empty
  part.pulse();
  ASSERT_TRUE(part.wait_status(bits::kTxDataSent));
  // Again at every transmit: more than once if CE stayed high past the end.
  const auto data = log.data();
  ASSERT_GE(data.size(), 2U);
  for (const AirPacket& packet : data) {
    EXPECT_EQ(packet.payload, (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(packet.pid, data[0].pid);  // the same packet
  }

  part.command({cmd::kFlushTx});
  EXPECT_EQ(part.read(reg::kFifoStatus), 0x11);
  EXPECT_TRUE(air.violations().empty());
}

TEST(SimulatedFeatures, CommandsThatNeedAFeatureBit) {
  SimulatedAir air;
  Pins part(air.add_part());
  part.send_command(cmd::kWriteAckPayload | 1, {1, 2});
  part.send_command(cmd::kWriteTxPayloadNoAck, {1, 2});
  EXPECT_EQ(part.read(reg::kFifoStatus), 0x11);  // nothing stored
  ASSERT_EQ(air.violations().size(), 2U);

  part.write(reg::kFeature, bits::kFeatureAckPayloads | bits::kFeatureAskNoAck);
  part.send_command(cmd::kWriteAckPayload | 1, {1, 2});
  part.send_command(cmd::kWriteTxPayloadNoAck, {1, 2});
  EXPECT_EQ(part.read(reg::kFifoStatus), 0x01);
  EXPECT_EQ(air.violations().size(), 2U);

  // The older part ignores them, and the width command, until activated.
  Pins older(air.add_part(PartKind::Older));
  older.write(reg::kFeature, 0x07);
  older.send_command(cmd::kWriteTxPayloadNoAck, {1});
  EXPECT_EQ(older.read(reg::kFifoStatus), 0x11);
  EXPECT_EQ(air.violations().size(), 2U);
}

}  // namespace
}  // namespace tevra_node::transceiver::simulator::sim_test
