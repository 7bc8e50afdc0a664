// The simulated part's modes on the steady clock: start-up, CE pulses, the
// receiver's settling time, the IRQ pin and its masks, and the bus settings
// and register writes the datasheet forbids.
#include <gtest/gtest.h>

#include <poll.h>

#include "test/native/transceiver/simulator_fixture.h"
#include "transceiver/simulator/simulated_bus.h"

namespace tevra_node::transceiver::simulator::sim_test {
namespace {

// Drives one simulated part through power-up, CE edges and register writes, then checks what went
// on air, which events rose and which violations were recorded. The fixture shares a SimulatedAir,
// a log of its packets and a part that already holds a payload, so a test mostly has to power up
// and raise CE. Time is the real steady clock, so tests that need a short gap measure it
// themselves and retry when the scheduler stretched it. The remaining tests build their own air,
// to cover its lifetime, the SPI settings and register writes outside standby.
constexpr std::uint64_t kSettlingNs = 130'000;

// A transmitter without auto-ack, a payload in its FIFO.
class SimulatedTiming : public ::testing::Test {
 protected:
  // With auto-ack off a send completes without any receiver, so the data-sent event follows from
  // the part alone. The payload is queued while the part is still powered down.
  SimulatedTiming() : part_(air_.add_part()) {
    part_.write(reg::kAutoAck, 0x00);
    part_.send_command(cmd::kWriteTxPayload, {1, 2, 3});
  }
  // The texts keep the order of recording, so back() is the latest violation.
  std::vector<std::string> violations() const {
    std::vector<std::string> texts;
    for (const Violation& violation : air_.violations()) texts.push_back(violation.what);
    return texts;
  }

  // Members are built in this order: the log and the part both need the air, so it has to stay
  // first.
  SimulatedAir air_;
  AirLog log_{air_};
  Pins part_;
};

TEST_F(SimulatedTiming, SendBeforeStartUpIsAViolationAndSendsNothing) {
  // Retry should a stall delay the pulse past the start-up time.
  bool early = false;
  for (int attempt = 0; attempt < 5 && !early; ++attempt) {
    part_.write(reg::kConfig, 0);
    part_.write(reg::kStatus, bits::kEvents);
    log_.clear();
    const std::uint64_t before = SimulatedAir::now_ns();
    part_.write(reg::kConfig, bits::kPowerUp);
    part_.ce(true);
    early = SimulatedAir::now_ns() - before < 1'500'000;
    sleep_us(20);
    part_.ce(false);
    if (!early) part_.send_command(cmd::kWriteTxPayload, {1, 2, 3});
  }
  ASSERT_TRUE(early);
  sleep_us(2500);
  EXPECT_TRUE(log_.packets().empty());
  EXPECT_EQ(part_.status() & bits::kTxDataSent, 0);
  ASSERT_FALSE(violations().empty());
  EXPECT_EQ(violations().back(), "CE raised to send before the part was powered up and settled");

  part_.pulse();  // settled now
  ASSERT_TRUE(part_.wait_status(bits::kTxDataSent));
  EXPECT_EQ(log_.packets().size(), 1U);
}

TEST_F(SimulatedTiming, ShortCePulseIsAViolationAndSendsNothing) {
  part_.power_up(0);
  // Back-to-back calls make a pulse of a few microseconds, unless the
  // scheduler stalls in between: retry until the part saw a short one.
  bool rejected = false;
  bool any_short = false;
  for (int attempt = 0; attempt < 50 && !rejected; ++attempt) {
    const std::size_t sent = log_.packets().size();
    const std::size_t recorded = violations().size();
    const std::uint64_t before_rise = SimulatedAir::now_ns();
    part_.ce(true);
    part_.ce(false);
    const bool short_pulse = SimulatedAir::now_ns() - before_rise <= 10'000;
    any_short = any_short || short_pulse;
    rejected = violations().size() > recorded;
    if (short_pulse) {
      EXPECT_TRUE(rejected);
    }
    if (!rejected) {  // it went out: clear the event, queue another payload
      ASSERT_TRUE(part_.wait_status(bits::kTxDataSent));
      part_.write(reg::kStatus, bits::kTxDataSent);
      part_.send_command(cmd::kWriteTxPayload, {1, 2, 3});
      continue;
    }
    sleep_us(500);
    EXPECT_EQ(log_.packets().size(), sent);
  }
  if (!rejected && !any_short) {
    GTEST_SKIP() << "two calls always took over 10 us here (a sanitizer build?)";
  }
  ASSERT_TRUE(rejected);
  ASSERT_FALSE(violations().empty());
  EXPECT_NE(violations().back().find("(10 us or less): nothing sent"), std::string::npos);
  log_.clear();

  const std::uint64_t before_rise = SimulatedAir::now_ns();
  part_.pulse();
  ASSERT_TRUE(part_.wait_status(bits::kTxDataSent));
  const auto packets = log_.packets();
  ASSERT_EQ(packets.size(), 1U);
  EXPECT_GE(packets[0].time_ns, before_rise + kSettlingNs);
  EXPECT_EQ(packets[0].payload, (Bytes{1, 2, 3}));
  EXPECT_FALSE(packets[0].enhanced);
  EXPECT_EQ(packets[0].address, (Bytes{0xE7, 0xE7, 0xE7, 0xE7, 0xE7}));
  EXPECT_EQ(packets[0].crc_length, 0);
}

TEST_F(SimulatedTiming, WithCeHighEachPayloadWrittenIsSent) {
  part_.power_up(0);
  part_.ce(true);
  ASSERT_TRUE(part_.wait_status(bits::kTxDataSent));
  part_.send_command(cmd::kWriteTxPayload, {4});  // standby-II goes on air again
  ASSERT_TRUE(wait_for([&] { return log_.packets().size() == 2; }));
  part_.ce(false);
  EXPECT_TRUE(air_.violations().empty());
}

TEST_F(SimulatedTiming, ReceiverHearsNothingInItsFirst130Us) {
  Pins rx(air_.add_part());
  rx.write(reg::kAutoAck, 0x00);
  rx.write(reg::rx_payload_width(0), 3);
  rx.power_up(bits::kPrimaryRx);
  AirPacket packet;
  packet.address = {0xE7, 0xE7, 0xE7, 0xE7, 0xE7};
  packet.payload = {9, 9, 9};
  packet.data_rate = kRate2Mbps;
  packet.crc_length = 1;
  // A scheduler stall could stretch the gap past 130 us: retry until it did not.
  bool early = false;
  for (int attempt = 0; attempt < 20 && !early; ++attempt) {
    rx.ce(false);
    const std::uint64_t before_rise = SimulatedAir::now_ns();
    rx.ce(true);
    air_.transmit(packet);
    early = log_.packets().back().time_ns < before_rise + kSettlingNs;
  }
  ASSERT_TRUE(early);
  sleep_us(300);
  EXPECT_EQ(rx.read(reg::kFifoStatus) & bits::kFifoRxEmpty, bits::kFifoRxEmpty);

  air_.transmit(packet);  // settled now
  ASSERT_TRUE(rx.wait_status(bits::kRxDataReady));
  EXPECT_EQ(rx.take_payload(3), (Bytes{9, 9, 9}));
  EXPECT_EQ(rx.read(reg::kReceivedPower), 1);
}

TEST_F(SimulatedTiming, InterruptPinFollowsUnmaskedEvents) {
  part_.power_up(0);
  part_.pulse();
  ASSERT_TRUE(part_.wait_status(bits::kTxDataSent));
  EXPECT_TRUE(part_.part().irq_asserted());
  part_.write(reg::kConfig, bits::kPowerUp | bits::kMaskTxDs);
  EXPECT_FALSE(part_.part().irq_asserted());  // masked
  part_.write(reg::kConfig, bits::kPowerUp);
  EXPECT_TRUE(part_.part().irq_asserted());
  part_.write(reg::kStatus, bits::kTxDataSent);
  EXPECT_FALSE(part_.part().irq_asserted());
  EXPECT_TRUE(air_.violations().empty());
}

TEST_F(SimulatedTiming, IrqLineDescriptorBecomesReadableOnEachFallingEdge) {
  auto opened = SimulatedIrqLine::open(air_.add_part());
  ASSERT_EQ(error_of(opened), nullptr);
  auto irq = std::move(*opened);
  auto part = air_.add_part();
  auto line = (*SimulatedIrqLine::open(part));
  SimulatedSpiBus bus(part);
  SimulatedCeLine ce(part);
  const auto readable = [&] {
    pollfd descriptor{line->fd(), POLLIN, 0};
    return ::poll(&descriptor, 1, 0) == 1;
  };

  const std::uint8_t payload[] = {cmd::kWriteTxPayload, 7};
  const std::uint8_t setup[][2] = {{cmd::kWriteRegister | reg::kAutoAck, 0},
                                   {cmd::kWriteRegister | reg::kConfig, bits::kPowerUp}};
  std::uint8_t rx[3][2] = {};
  const SpiTransfer transfers[] = {{setup[0], rx[0]}, {setup[1], rx[1]}, {payload, rx[2]}};
  ASSERT_FALSE(error_of(bus.transfer(transfers)));
  EXPECT_EQ(rx[2][0], 0x0E);  // status before the payload went in
  sleep_us(1600);
  EXPECT_FALSE(readable());
  (void)ce.set(true);
  ASSERT_TRUE(wait_for(readable));
  ASSERT_FALSE(error_of(line->drain()));
  EXPECT_FALSE(readable());
  (void)ce.set(false);

  std::uint8_t short_rx[1];
  const SpiTransfer mismatched[] = {{payload, short_rx}};
  const auto error = error_of(bus.transfer(mismatched));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->error_number, EINVAL);
  EXPECT_EQ(bus.path(), "simulated:" + std::to_string(part->index()));
}

TEST(SimulatedAirLifetime, PartOutlivesItsAir) {
  auto air = std::make_unique<SimulatedAir>();
  Pins part(air->add_part());
  // Pins shares ownership of the part, so the part goes on after the air is gone and still
  // finishes a send.
  air.reset();
  part.write(reg::kAutoAck, 0x00);
  part.send_command(cmd::kWriteTxPayload, {1});
  part.power_up(0);
  part.pulse();
  EXPECT_TRUE(part.wait_status(bits::kTxDataSent));  // timed events run when it is called
}

// One SPI configuration and the number of violations it must cause, one for each setting out of
// range.
struct BusSettings {
  std::uint8_t mode;
  std::uint32_t speed_hz;
  std::uint8_t bits;
  std::size_t violations;
};

// The limit is inclusive: 10,000,000 Hz passes and 10,000,001 Hz does not. The last case breaks
// mode, speed and word length at once and so counts three.
TEST(SimulatedBusSettings, OnlyModeZeroEightBitsUpTo10MHz) {
  const BusSettings cases[] = {
      {0, 10'000'000, 8, 0}, {0, 1, 8, 0},          {1, 8'000'000, 8, 1},  {3, 8'000'000, 8, 1},
      {0, 10'000'001, 8, 1}, {0, 8'000'000, 16, 1}, {2, 20'000'000, 9, 3},
  };
  for (const BusSettings& settings : cases) {
    SimulatedAir air;
    air.add_part()->configure_spi(settings.mode, settings.speed_hz, settings.bits);
    EXPECT_EQ(air.violations().size(), settings.violations)
        << int{settings.mode} << " " << settings.speed_hz << " " << int{settings.bits};
  }
}

TEST(SimulatedModes, RegisterWritesOnlyInStandbyOrPowerDown) {
  SimulatedAir air;
  Pins part(air.add_part());
  part.power_up(bits::kPrimaryRx);
  part.write(reg::kRfChannel, 10);  // standby: fine
  part.ce(true);
  part.write(reg::kStatus, bits::kEvents);  // clearing status bits: fine
  // The one write that counts: CE is high and the part is receiving. The same register is accepted
  // before CE rises and after it falls.
  part.write(reg::kRfChannel, 20);
  part.ce(false);
  part.write(reg::kRfChannel, 30);
  const auto violations = air.violations();
  ASSERT_EQ(violations.size(), 1U);
  EXPECT_EQ(violations[0].what, "register 0x05 written in receive or transmit mode");
}

}  // namespace
}  // namespace tevra_node::transceiver::simulator::sim_test
