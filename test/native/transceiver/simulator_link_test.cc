// Two simulated parts on one air: auto-ack, retransmits to nobody, duplicate
// suppression, acknowledgement payloads, dynamic payloads, the no-ack bit,
// settings that must agree, the received-power bit, and what a receiver with
// the CRC off hands back.
#include <gtest/gtest.h>

#include <functional>

#include "test/native/transceiver/simulator_fixture.h"

namespace tevra_node::transceiver::simulator::sim_test {
namespace {

// Byte 0 (0xA1) is the one that pipes 2 to 5 replace with their own; the pipe 3 test relies on
// this by changing only that byte.
const Bytes kLinkAddress = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
constexpr std::uint8_t kCrc16 = bits::kCrcEnable | bits::kCrcTwoBytes;

// Status 0x0E gives 7, which stands for an empty receive FIFO; status 0x40 gives pipe 0.
std::uint8_t pipe_of(std::uint8_t status) {
  return (status & bits::kRxPipeMask) >> bits::kRxPipeShift;
}

// A sender (transmit address and pipe 0 at kLinkAddress) and a receiver (pipe 1
// at kLinkAddress, 5-byte payloads), channel 40, 1 Mbps, auto-ack, 3 retransmits.
class SimulatedLink : public ::testing::Test {
 protected:
  SimulatedLink() : tx_(air_.add_part()), rx_(air_.add_part()) {
    for (Pins* part : {&tx_, &rx_}) {
      part->write(reg::kRfChannel, 40);
      part->write(reg::kRfSetup, 0x06);
    }
    tx_.write(reg::kTxAddress, kLinkAddress);
    tx_.write(reg::kRxAddressPipe0, kLinkAddress);
    rx_.write(reg::kRxAddressPipe1, kLinkAddress);
    rx_.write(reg::rx_payload_width(1), 5);
  }
  void TearDown() override {
    for (const Violation& violation : air_.violations()) ADD_FAILURE() << violation.what;
  }
  // Powers both up, the receiver listening.
  void start(std::uint8_t feature = 0, std::uint8_t dynamic = 0) {
    for (Pins* part : {&tx_, &rx_}) {
      part->write(reg::kFeature, feature);
      part->write(reg::kDynamicPayload, dynamic);
    }
    tx_.write(reg::kConfig, kCrc16 | bits::kPowerUp);
    rx_.write(reg::kConfig, kCrc16 | bits::kPowerUp | bits::kPrimaryRx);
    sleep_us(1600);
    rx_.ce(true);
    sleep_us(200);
  }
  // Sends one payload; the sender's status once the transmission ended.
  std::uint8_t send(Bytes payload, std::uint8_t command = cmd::kWriteTxPayload) {
    tx_.send_command(command, std::move(payload));
    tx_.pulse();
    EXPECT_TRUE(tx_.wait_status(bits::kTxDataSent | bits::kMaxRetries));
    const std::uint8_t status = tx_.status();
    tx_.write(reg::kStatus, bits::kEvents);
    return status;
  }
  // The receiver's next payload, its pipe and width, or nothing.
  std::optional<std::pair<int, Bytes>> take(std::size_t width) {
    const std::uint8_t status = rx_.status();
    if (pipe_of(status) == bits::kRxPipeEmpty) return std::nullopt;
    rx_.write(reg::kStatus, bits::kRxDataReady);
    return std::pair{int{pipe_of(status)}, rx_.take_payload(width)};
  }

  SimulatedAir air_;
  // Declared after air_, so it is destroyed first and unsubscribes from an air that still exists.
  AirLog log_{air_};
  Pins tx_;
  Pins rx_;
};

TEST_F(SimulatedLink, AutoAckDeliversAndAcknowledges) {
  start();
  // 0x2E is 0x20, data sent, plus 0x0E, pipe 7: the acknowledgement left nothing in the sender's
  // own receive FIFO.
  EXPECT_EQ(send({1, 2, 3, 4, 5}), 0x2E);  // data sent, transmit FIFO empty
  EXPECT_EQ(tx_.read(reg::kObserveTx), 0x00);
  EXPECT_EQ(take(5), (std::pair{1, Bytes{1, 2, 3, 4, 5}}));

  EXPECT_EQ(send({1, 2, 3, 4, 5}), 0x2E);  // same payload, new packet id: delivered
  EXPECT_EQ(take(5), (std::pair{1, Bytes{1, 2, 3, 4, 5}}));
  EXPECT_EQ(take(5), std::nullopt);

  const auto data = log_.data();
  ASSERT_EQ(data.size(), 2U);
  EXPECT_TRUE(data[0].enhanced);
  EXPECT_EQ(data[0].crc_length, 2);
  EXPECT_EQ(data[0].channel, 40);
  EXPECT_EQ(data[0].address, kLinkAddress);
  // The packet id has two bits, so 3 is followed by 0.
  EXPECT_EQ(data[1].pid, (data[0].pid + 1) & 3);
  const auto acks = log_.acks();
  ASSERT_EQ(acks.size(), 2U);
  EXPECT_EQ(acks[0].address, kLinkAddress);
  EXPECT_TRUE(acks[0].payload.empty());
  EXPECT_GT(acks[0].time_ns, data[0].time_ns + 130'000);
}

TEST_F(SimulatedLink, PipesTwoToFiveShareThePipeOneUpperBytes) {
  // 0x0B opens pipes 0, 1 and 3. Pipe 3 is given just one byte, 0x77, and takes B2 C3 D4 E5 from
  // pipe 1, so the sender must use 77 B2 C3 D4 E5 both for transmitting and for hearing the
  // acknowledgement.
  rx_.write(reg::kRxPipesEnabled, 0x0B);
  rx_.write(reg::rx_address(3), 0x77);
  rx_.write(reg::rx_payload_width(3), 5);
  Bytes pipe3 = kLinkAddress;
  pipe3[0] = 0x77;
  tx_.write(reg::kTxAddress, pipe3);
  tx_.write(reg::kRxAddressPipe0, pipe3);
  start();
  EXPECT_EQ(send({9, 9, 9, 9, 9}) & bits::kTxDataSent, bits::kTxDataSent);
  EXPECT_EQ(take(5), (std::pair{3, Bytes{9, 9, 9, 9, 9}}));
}

TEST_F(SimulatedLink, RetriesToNobodyEndInMaxRetries) {
  start();
  rx_.ce(false);  // nobody listens
  // The low four bits of the retry register are the count, so 15 is the largest. The first
  // transmission is not a retry: a count of 15 puts 16 packets on the air.
  for (const std::uint8_t count : {0, 2, 15}) {
    SCOPED_TRACE(int{count});
    tx_.write(reg::kRetry, count);  // 250 us apart
    log_.clear();
    EXPECT_EQ(send({1, 2, 3, 4, 5}) & bits::kEvents, bits::kMaxRetries);
    const auto data = log_.data();
    ASSERT_EQ(data.size(), count + 1U);
    for (std::size_t i = 1; i < data.size(); ++i) {
      EXPECT_EQ(data[i].pid, data[0].pid);
      // 113 us on the air at 1 Mbps plus the 250 us delay: each start is 363 us after the one
      // before.
      EXPECT_EQ(data[i].time_ns - data[i - 1].time_ns, 113'000U + 250'000U);
    }
    EXPECT_EQ(tx_.read(reg::kObserveTx) & bits::kRetransmitMask, count);
    EXPECT_EQ(tx_.read(reg::kFifoStatus) & bits::kFifoTxEmpty, 0);  // the payload stays
    tx_.command({cmd::kFlushTx});
  }
  // One packet was lost in each of the three rounds. The upper half of the register counts them,
  // the lower half holds the retransmits of the last packet.
  EXPECT_EQ(tx_.read(reg::kObserveTx) >> bits::kLostShift, 3);
  tx_.write(reg::kRfChannel, 40);  // resets the lost-packet count
  // Writing the channel resets the upper half even though the value is the same; the 15
  // retransmits of the last round stay.
  EXPECT_EQ(tx_.read(reg::kObserveTx), 0x0F);
}

struct Timing {
  std::uint8_t rf_setup;
  std::uint8_t retry;
  std::uint64_t air_time_ns;   // of a 5-byte payload: 8 + 40 + 9 + 40 + 16 bits
  std::uint64_t retry_gap_ns;  // from one start to the next
};

// The model runs its events at their own time, so the gaps are exact.
TEST_F(SimulatedLink, AirTimeAckTurnaroundAndRetryDelay) {
  const Timing cases[] = {
      {0x06, 0x01, 113'000, 113'000 + 250'000},  // 1 Mbps, 250 us delay
      {0x0E, 0x21, 56'500, 56'500 + 750'000},    // 2 Mbps, 750 us delay
      {0x26, 0x01, 452'000, 452'000 + 500'000},  // 250 kbps: the 500 us ack wait
  };
  start();
  for (const Timing& timing : cases) {
    SCOPED_TRACE(int{timing.rf_setup});
    rx_.ce(false);
    tx_.write(reg::kRfSetup, timing.rf_setup);
    tx_.write(reg::kRetry, timing.retry);
    rx_.write(reg::kRfSetup, timing.rf_setup);
    rx_.ce(true);
    sleep_us(200);
    log_.clear();
    EXPECT_EQ(send({1, 2, 3, 4, 5}) & bits::kTxDataSent, bits::kTxDataSent);
    ASSERT_EQ(log_.packets().size(), 2U);
    EXPECT_EQ(log_.acks()[0].time_ns - log_.data()[0].time_ns, timing.air_time_ns + 130'000);
    ASSERT_TRUE(take(5).has_value());

    rx_.ce(false);
    log_.clear();
    EXPECT_EQ(send({1, 2, 3, 4, 5}) & bits::kMaxRetries, bits::kMaxRetries);
    const auto data = log_.data();
    ASSERT_EQ(data.size(), 2U);
    EXPECT_EQ(data[1].time_ns - data[0].time_ns, timing.retry_gap_ns);
    tx_.command({cmd::kFlushTx});
  }
}

TEST_F(SimulatedLink, AckHeardOnlyAtPipeZeroAndDuplicatesDropped) {
  // The acknowledgements go to kLinkAddress, which the sender no longer listens to, so it sends
  // all three copies although the first one arrived.
  tx_.write(reg::kRxAddressPipe0, Bytes{0x01, 0x02, 0x03, 0x04, 0x05});
  tx_.write(reg::kRetry, 0x02);
  start();
  EXPECT_EQ(send({7, 7, 7, 7, 7}) & bits::kEvents, bits::kMaxRetries);
  EXPECT_EQ(log_.data().size(), 3U);
  EXPECT_EQ(log_.acks().size(), 3U);  // every copy acknowledged, none heard
  EXPECT_EQ(take(5), (std::pair{1, Bytes{7, 7, 7, 7, 7}}));
  EXPECT_EQ(take(5), std::nullopt);  // the retransmits were the same packet
}

TEST_F(SimulatedLink, AckPayloadsReturnWithTheAcknowledgement) {
  start(bits::kFeatureDynamicPayloads | bits::kFeatureAckPayloads, 0x03);
  rx_.send_command(cmd::kWriteAckPayload | 1, {0xAA, 0xBB});
  EXPECT_EQ(rx_.read(reg::kFifoStatus) & bits::kFifoTxEmpty, 0);
  EXPECT_EQ(send({1, 2, 3}), 0x60);  // data sent and data received, on pipe 0
  EXPECT_EQ(tx_.command({cmd::kReadRxPayloadWidth, 0})[1], 2);
  EXPECT_EQ(tx_.take_payload(2), (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(rx_.read(reg::kFifoStatus) & bits::kFifoTxEmpty, bits::kFifoTxEmpty);

  EXPECT_EQ(send({4}), 0x2E);  // no acknowledgement payload left
  ASSERT_EQ(log_.acks().size(), 2U);
  EXPECT_EQ(log_.acks()[0].payload, (Bytes{0xAA, 0xBB}));
  EXPECT_TRUE(log_.acks()[1].payload.empty());
}

struct AckFit {
  std::uint8_t rf_setup;
  std::uint8_t retry;  // delay code in the high nibble, 3 retransmits
  std::size_t length;
  bool fits;
};

// With a 250 us retry delay an acknowledgement payload fits up to 15 bytes at
// 2 Mbps and 5 at 1 Mbps; from 500 us any length does. A longer one is lost
// at the transmitter, which retransmits until maximum retries, while the
// receiver delivers the packet once and answers every copy with the same
// acknowledgement.
TEST_F(SimulatedLink, AckPayloadsThatDoNotFitTheRetryDelayAreLost) {
  const AckFit cases[] = {
      {0x0E, 0x03, 15, true}, {0x0E, 0x03, 16, false}, {0x0E, 0x03, 20, false},
      {0x06, 0x03, 5, true},  {0x06, 0x03, 6, false},  {0x0E, 0x13, 32, true},
      {0x06, 0x13, 32, true}, {0x06, 0xF3, 32, true},
  };
  start(bits::kFeatureDynamicPayloads | bits::kFeatureAckPayloads, 0x03);
  for (const AckFit& fit : cases) {
    SCOPED_TRACE(testing::Message() << "RF setup " << int{fit.rf_setup} << ", retry "
                                    << int{fit.retry} << ", " << fit.length << " bytes");
    rx_.ce(false);
    sleep_us(300);  // a late acknowledgement has left
    for (Pins* part : {&tx_, &rx_}) part->write(reg::kRfSetup, fit.rf_setup);
    tx_.write(reg::kRetry, fit.retry);
    rx_.ce(true);
    sleep_us(200);
    const Bytes ack(fit.length, 0xA5);
    rx_.send_command(cmd::kWriteAckPayload | 1, ack);
    log_.clear();

    const std::uint8_t status = send({1, 2, 3});
    EXPECT_EQ(take(3), (std::pair{1, Bytes{1, 2, 3}}));
    EXPECT_EQ(take(3), std::nullopt);  // the retransmits were the same packet
    EXPECT_EQ(rx_.read(reg::kFifoStatus) & bits::kFifoTxEmpty, bits::kFifoTxEmpty);
    if (fit.fits) {
      EXPECT_EQ(status & bits::kEvents, bits::kTxDataSent | bits::kRxDataReady);
      EXPECT_EQ(tx_.take_payload(fit.length), ack);
      continue;
    }
    EXPECT_EQ(status & bits::kEvents, bits::kMaxRetries);
    EXPECT_EQ(tx_.read(reg::kFifoStatus) & bits::kFifoRxEmpty, bits::kFifoRxEmpty);
    EXPECT_EQ(log_.data().size(), 4U);
    const auto acks = log_.acks();
    ASSERT_FALSE(acks.empty());
    for (const AirPacket& sent : acks) EXPECT_EQ(sent.payload, ack);
    tx_.command({cmd::kFlushTx});
  }
}

// At the receiver, "data sent" says an acknowledgement payload went out; it
// holds the interrupt pin low until cleared. An empty acknowledgement
// raises nothing.
TEST_F(SimulatedLink, AnAcknowledgementPayloadSentRaisesDataSentAtTheReceiver) {
  start(bits::kFeatureDynamicPayloads | bits::kFeatureAckPayloads, 0x03);
  EXPECT_EQ(send({1}), 0x2E);
  ASSERT_TRUE(wait_for([&] { return log_.acks().size() == 1; }));
  sleep_us(100);
  EXPECT_EQ(rx_.status() & bits::kEvents, bits::kRxDataReady);
  rx_.take_payload(1);
  rx_.write(reg::kStatus, bits::kRxDataReady);
  EXPECT_FALSE(rx_.part().irq_asserted());

  rx_.send_command(cmd::kWriteAckPayload | 1, {0xAA});
  EXPECT_EQ(send({2}), 0x60);
  ASSERT_TRUE(wait_for([&] { return (rx_.status() & bits::kTxDataSent) != 0; }));
  rx_.take_payload(1);
  rx_.write(reg::kStatus, bits::kRxDataReady);
  EXPECT_TRUE(rx_.part().irq_asserted());
  rx_.write(reg::kStatus, bits::kTxDataSent);
  EXPECT_FALSE(rx_.part().irq_asserted());
}

TEST_F(SimulatedLink, DynamicPayloadsCarryTheirWidth) {
  start(bits::kFeatureDynamicPayloads, 0x03);
  for (const std::size_t width : {1U, 7U, 32U}) {
    const Bytes payload(width, static_cast<std::uint8_t>(width));
    EXPECT_EQ(send(payload) & bits::kTxDataSent, bits::kTxDataSent);
    EXPECT_EQ(rx_.command({cmd::kReadRxPayloadWidth, 0})[1], width);
    EXPECT_EQ(take(width), (std::pair{1, payload}));
  }
}

TEST_F(SimulatedLink, NoAckPacketsEndWhenTheyLeave) {
  start(bits::kFeatureAskNoAck);
  EXPECT_EQ(send({5, 4, 3, 2, 1}, cmd::kWriteTxPayloadNoAck), 0x2E);
  EXPECT_EQ(take(5), (std::pair{1, Bytes{5, 4, 3, 2, 1}}));
  ASSERT_EQ(log_.data().size(), 1U);
  EXPECT_TRUE(log_.data()[0].no_ack);
  EXPECT_TRUE(log_.acks().empty());
}

TEST_F(SimulatedLink, FullReceiveFifoDropsAndDoesNotAcknowledge) {
  tx_.write(reg::kRetry, 0x00);
  start();
  for (std::uint8_t i = 0; i < 3; ++i) {
    EXPECT_EQ(send(Bytes(5, i)) & bits::kTxDataSent, bits::kTxDataSent);
  }
  // The three payloads not yet taken fill the FIFO. With no retransmits the fourth fails after one
  // attempt, and the takes below show that it replaced none of the others.
  EXPECT_EQ(send(Bytes(5, 3)) & bits::kEvents, bits::kMaxRetries);
  for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(take(5), (std::pair{1, Bytes(5, i)}));
  EXPECT_EQ(take(5), std::nullopt);
}

struct Mismatch {
  const char* name;
  // Runs after the new part has been given the working settings, so what it writes overrides them.
  std::function<void(Pins&)> apply;  // to the receiver
};

TEST_F(SimulatedLink, SettingsThatDisagreeDeliverNothing) {
  const Mismatch cases[] = {
      {"channel", [](Pins& rx) { rx.write(reg::kRfChannel, 41); }},
      {"data rate", [](Pins& rx) { rx.write(reg::kRfSetup, 0x0E); }},
      {"CRC length", [](Pins& rx) { rx.write(reg::kConfig, bits::kCrcEnable | bits::kPrimaryRx); }},
      {"address width", [](Pins& rx) { rx.write(reg::kAddressWidth, 0x02); }},
      {"address", [](Pins& rx) { rx.write(reg::kRxAddressPipe1, 0xA2); }},
      {"pipe closed", [](Pins& rx) { rx.write(reg::kRxPipesEnabled, 0x01); }},
      {"fixed width", [](Pins& rx) { rx.write(reg::rx_payload_width(1), 6); }},
      {"no auto-ack on the pipe", [](Pins& rx) { rx.write(reg::kAutoAck, 0x01); }},
  };
  tx_.write(reg::kRetry, 0x00);
  start();
  EXPECT_EQ(send({1, 2, 3, 4, 5}) & bits::kTxDataSent, bits::kTxDataSent);  // agreeing
  ASSERT_TRUE(take(5).has_value());
  const std::uint8_t rx_config = rx_.read(reg::kConfig);
  for (const Mismatch& mismatch : cases) {
    SCOPED_TRACE(mismatch.name);
    Pins fresh(air_.add_part());
    for (std::uint8_t address : {reg::kRfChannel, reg::kRfSetup, reg::kRxPipesEnabled}) {
      fresh.write(address, rx_.read(address));
    }
    fresh.write(reg::kRxAddressPipe1, kLinkAddress);
    fresh.write(reg::rx_payload_width(1), 5);
    fresh.write(reg::kConfig, rx_config);
    mismatch.apply(fresh);
    sleep_us(1600);
    fresh.ce(true);
    sleep_us(200);
    rx_.ce(false);
    EXPECT_EQ(send({1, 2, 3, 4, 5}) & bits::kEvents, bits::kMaxRetries);
    EXPECT_EQ(pipe_of(fresh.status()), bits::kRxPipeEmpty);
    fresh.ce(false);
    tx_.command({cmd::kFlushTx});
  }
}

struct Signal {
  const char* name;
  AirPacket packet;
  std::uint8_t received_power;
};

AirPacket signal_at(std::uint8_t channel, std::uint8_t data_rate, bool is_ack = false) {
  AirPacket packet;
  packet.channel = channel;
  packet.data_rate = data_rate;
  packet.address = {0x10, 0x20, 0x30};
  packet.payload = {1, 2, 3, 4};
  packet.enhanced = is_ack;
  packet.is_ack = is_ack;
  packet.crc_length = 1;
  return packet;
}

// The received-power bit answers any signal on the listener's channel,
// whatever its data rate, address or kind; nothing on another channel.
TEST(SimulatedReceivedPower, AnySignalOnTheChannel) {
  const Signal cases[] = {
      {"2 Mbps, another address", signal_at(40, kRate2Mbps), 1},
      {"250 kbps", signal_at(40, kRate250Kbps), 1},
      {"1 Mbps, another address", signal_at(40, kRate1Mbps), 1},
      {"an acknowledgement", signal_at(40, kRate2Mbps, true), 1},
      {"another channel", signal_at(41, kRate1Mbps), 0},
  };
  SimulatedAir air;
  Pins rx(air.add_part());
  rx.write(reg::kRfChannel, 40);
  rx.write(reg::kRfSetup, 0x06);  // 1 Mbps
  rx.power_up(bits::kPrimaryRx | bits::kCrcEnable);
  for (const Signal& signal : cases) {
    SCOPED_TRACE(signal.name);
    rx.ce(false);
    rx.ce(true);
    sleep_us(200);
    EXPECT_EQ(rx.read(reg::kReceivedPower), 0);
    air.transmit(signal.packet);
    sleep_us(500);  // past its air time (320 us at 250 kbps)
    EXPECT_EQ(rx.read(reg::kReceivedPower), signal.received_power);
  }
  EXPECT_EQ(pipe_of(rx.status()), bits::kRxPipeEmpty);
  EXPECT_TRUE(air.violations().empty());
}

// A BLE-style receiver: no auto-ack, CRC off, 4-byte address, 32-byte width.
TEST(SimulatedCrcOff, FixedWidthIsFilledWithWhatFollowsTheAddress) {
  SimulatedAir air;
  Pins rx(air.add_part());
  const Bytes address = {0x71, 0x91, 0x7D, 0x6B};
  rx.write(reg::kAutoAck, 0x00);
  rx.write(reg::kAddressWidth, 0x02);
  rx.write(reg::kRxAddressPipe0, address);
  rx.write(reg::kRxPipesEnabled, 0x01);
  rx.write(reg::rx_payload_width(0), 32);
  rx.write(reg::kRfSetup, 0x06);
  rx.power_up(bits::kPrimaryRx);
  rx.ce(true);
  sleep_us(200);

  AirPacket packet;
  packet.address = address;
  const Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  packet.payload = payload;
  std::vector<Bytes> received;
  for (int i = 0; i < 2; ++i) {
    air.transmit(packet);
    ASSERT_TRUE(rx.wait_status(bits::kRxDataReady));
    rx.write(reg::kStatus, bits::kRxDataReady);
    received.push_back(rx.take_payload(32));
    EXPECT_EQ(Bytes(received.back().begin(), received.back().begin() + 10), payload);
  }
  EXPECT_NE(received[0], received[1]);  // the rest is noise, different each time

  // An enhanced packet: its 9-bit control field comes first.
  packet.enhanced = true;
  packet.payload = {0xFF, 0xFF, 0xFF};
  packet.pid = 1;
  air.transmit(packet);
  ASSERT_TRUE(rx.wait_status(bits::kRxDataReady));
  const Bytes raw = rx.take_payload(32);
  EXPECT_EQ(raw[0], 3 << 2 | 1);  // length 3, packet id 1
  EXPECT_EQ(raw[1], 0x7F);        // no-ack bit 0, then the payload's ones
  EXPECT_TRUE(air.violations().empty());
}

TEST(SimulatedNoise, HeardOnlyByListenersWithTheCrcOff) {
  SimulatedAir air({.noise_per_second = 20'000, .seed = 7});
  AirLog log(air);
  Pins open(air.add_part());
  Pins checked(air.add_part());
  for (Pins* part : {&open, &checked}) {
    part->write(reg::kAutoAck, 0x00);
    part->write(reg::rx_payload_width(0), 32);
  }
  open.power_up(bits::kPrimaryRx);
  checked.power_up(bits::kPrimaryRx | bits::kCrcEnable);
  open.ce(true);
  checked.ce(true);
  // Waiting for the open part first gives the check of the other one its meaning: by then there
  // has been noise to hear.
  ASSERT_TRUE(open.wait_status(bits::kRxDataReady));
  EXPECT_EQ(open.take_payload(32).size(), 32U);
  EXPECT_EQ(pipe_of(checked.status()), bits::kRxPipeEmpty);
  EXPECT_TRUE(log.packets().empty());  // noise is not a packet
}

}  // namespace
}  // namespace tevra_node::transceiver::simulator::sim_test
