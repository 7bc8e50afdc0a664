// The driver over simulated parts: its register sequences (what it writes,
// in what order, one transfer per batch), its errors, and that the part
// never sees anything the datasheet forbids.
#include "transceiver/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "test/native/transceiver/driver_fixture.h"

namespace tevra_node::transceiver::driver_test {
namespace {

// Keeps one air for all the parts a test makes, so that they can hear each other and one check
// covers them all.
class DriverTest : public ::testing::Test {
 protected:
  // Runs after every test of this fixture and of those derived from it, so even a test about
  // something else fails if a part saw a forbidden access. The text lists each violation with its
  // part.
  void TearDown() override { EXPECT_EQ(violations_text(air), ""); }

  // A part of `kind`, opened.
  std::unique_ptr<Station> opened(PartKind kind = PartKind::Later, bool with_irq = true) {
    auto station = std::make_unique<Station>(air, kind, with_irq);
    Outcome<PartInfo> info = station->driver->open();
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // cannot be used in a function that returns one.
    EXPECT_EQ(error_of(info), nullptr);
    // Forgets the transfers of open(), so that a test counts from its own first call.
    station->bus.calls.clear();
    return station;
  }

  // A member of the base fixture, so it is destroyed after the stations that TalkingTest keeps.
  SimulatedAir air;
  std::vector<Packet> earlier;  // what sends took from the receive FIFO
};

// Checks both what the reset sends and what it leaves behind: the recorded calls show the order
// and the batching, and peek() reads the part directly, without adding to those calls.
TEST_F(DriverTest, OpenResetsThePartInOneTransferAfterTheProbe) {
  Station station(air, PartKind::Later, true);
  Outcome<PartInfo> info = station.driver->open();
  ASSERT_EQ(error_of(info), nullptr);
  EXPECT_TRUE(info->later_part);
  ASSERT_EQ(station.bus.calls.size(), 2u);  // the probe, then the reset
  const Call& reset = station.bus.calls[1];
  // The configuration register has to come first in the batch; for the status write and the two
  // flushes below only their presence matters.
  EXPECT_EQ(reset.front(), (Bytes{cmd::kWriteRegister | reg::kConfig, reset::kConfig}));
  const Bytes commands = commands_of(reset);
  // The cast is needed because `|` yields an int, and the elements of a braced list in a range-for
  // must all have one type.
  for (std::uint8_t expected :
       {std::uint8_t(cmd::kWriteRegister | reg::kStatus), cmd::kFlushTx, cmd::kFlushRx}) {
    EXPECT_NE(std::find(commands.begin(), commands.end(), expected), commands.end());
  }
  // The reset must leave the range of test registers alone, so no write to any address in it may
  // appear.
  for (std::uint8_t address = reg::kTestFirst; address <= reg::kTestLast; ++address) {
    EXPECT_FALSE(writes_register(reset, address));
  }
  // The registers the probe changed are back at their reset values.
  EXPECT_EQ(station.peek(reg::kRfChannel), Bytes{reset::kRfChannel});
  EXPECT_EQ(station.peek(reg::kRfSetup), Bytes{reset::kRfSetupLater});
  EXPECT_EQ(station.peek(reg::kFeature), Bytes{0});
  EXPECT_EQ(station.peek(reg::kStatus), Bytes{reset::kStatus});
  EXPECT_EQ(station.peek(reg::kFifoStatus), Bytes{reset::kFifoStatus});
}

TEST_F(DriverTest, OpenTellsTheOlderPartAndActivatesItsFeatures) {
  Station station(air, PartKind::Older, true);
  Outcome<PartInfo> info = station.driver->open();
  ASSERT_EQ(error_of(info), nullptr);
  EXPECT_FALSE(info->later_part);
  const Call& reset = station.bus.calls[1];
  // The activation is a command followed by its key byte and has to be part of the same reset
  // transfer.
  EXPECT_NE(std::find(reset.begin(), reset.end(), Bytes{cmd::kActivate, cmd::kActivateKey}),
            reset.end());
  // Activated: the feature register now takes a write.
  Settings settings = talking();
  settings.data_rate = kRate1Mbps;
  settings.dynamic_payloads = true;
  settings.ask_no_ack = true;
  // A write to the feature register that the part ignored would not read back, so success here
  // together with the value below shows that the features were unlocked.
  EXPECT_FALSE(error_of(station.driver->configure(settings)));
  EXPECT_EQ(station.peek(reg::kFeature),
            Bytes{bits::kFeatureDynamicPayloads | bits::kFeatureAskNoAck});
}

struct DeadCase {
  PartKind kind;
  const char* message;
};

// Adds a parameter to DriverTest, so each dead part gets a fresh air and the violation check in
// TearDown too.
class DeadBusTest : public DriverTest, public ::testing::WithParamInterface<DeadCase> {};

TEST_P(DeadBusTest, NothingAnsweringIsNoTransceiver) {
  Station station(air, GetParam().kind, false);
  Outcome<PartInfo> info = station.driver->open();
  const Failure* failure = error_of(info);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, Failure::Kind::NoTransceiver);
  EXPECT_EQ(failure->message, GetParam().message);
  EXPECT_EQ(station.bus.calls.size(), 1u);  // nothing written after the probe
}

INSTANTIATE_TEST_SUITE_P(Dead, DeadBusTest,
                         ::testing::Values(DeadCase{PartKind::DeadLow, "every byte read 0x00"},
                                           DeadCase{PartKind::DeadHigh, "every byte read 0xFF"}));

// Whether every command of every call only reads (a register, or the NOP).
bool only_reads(const std::vector<Call>& calls) {
  // An empty list also gives true, so a caller has to check separately that something was
  // recorded.
  for (const Call& call : calls) {
    for (std::uint8_t command : commands_of(call)) {
      // The low five bits of a register command are the register's address and the top three tell
      // a read from a write. The mask drops the address, so a read of any register passes and a
      // write does not.
      if (command != cmd::kNop && (command & 0xE0) != cmd::kReadRegister) return false;
    }
  }
  return true;
}

TEST_F(DriverTest, OpenWithoutResetOnlyReadsAndShutDownLeavesThePartPowered) {
  auto station = opened();
  ASSERT_FALSE(error_of(station->driver->configure(talking())));
  // Drops the writes configure() made; what is recorded from here on comes from open(false) and
  // shut_down() alone.
  station->bus.calls.clear();
  Outcome<PartInfo> info = station->driver->open(false);
  ASSERT_EQ(error_of(info), nullptr);
  EXPECT_TRUE(info->later_part);
  ASSERT_FALSE(error_of(station->driver->shut_down()));
  // Without this check the next one would also pass if nothing had been transferred at all.
  EXPECT_FALSE(station->bus.calls.empty());
  EXPECT_TRUE(only_reads(station->bus.calls));
  // Channel 40 comes from talking(): had either call reset the part, the channel and the power bit
  // would be gone.
  EXPECT_EQ(station->peek(reg::kRfChannel), Bytes{40});
  EXPECT_NE(station->peek(reg::kConfig)[0] & bits::kPowerUp, 0);
}

TEST_F(DriverTest, OpenWithoutResetRefusesAStatusWithBitSevenSet) {
  Station station(air, PartKind::Later, false);
  station.bus.rewrite = [](std::span<const SpiTransfer> transfers) {
    // The transfer itself reaches the part; only the status byte, the first of each reply, is
    // replaced. 0x8E has bit 7 (0x80) set.
    for (const SpiTransfer& t : transfers) t.rx[0] = 0x8E;
  };
  Outcome<PartInfo> info = station.driver->open(false);
  const Failure* failure = error_of(info);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, Failure::Kind::NoTransceiver);
  EXPECT_EQ(failure->message, "no part answers (the status read 0x8E)");
}

TEST_F(DriverTest, ARegisterThatDoesNotReadBackIsNoTransceiver) {
  Station station(air, PartKind::Later, false);
  // A part that answers with its status but drops every register write.
  station.bus.rewrite = [](std::span<const SpiTransfer> transfers) {
    for (const SpiTransfer& t : transfers) {
      // Filling starts after the first byte, so the status stays the real one and the failure has
      // to come from comparing register values, not from a bus that looks dead.
      if ((t.tx[0] & 0xE0) == cmd::kReadRegister) std::fill(t.rx.begin() + 1, t.rx.end(), 0x12);
    }
  };
  Outcome<PartInfo> info = station.driver->open();
  const Failure* failure = error_of(info);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, Failure::Kind::NoTransceiver);
  EXPECT_NE(failure->message.find("did not read back"), std::string::npos) << failure->message;
}

// Refuses each transfer with a system error that carries the path, so a test can follow the
// number, the call's name and the path through the driver.
class FailingBus final : public SpiBus {
 public:
  IoResult transfer(std::span<const SpiTransfer>) override { return IoError{EIO, "ioctl", path_}; }
  const std::string& path() const override { return path_; }

 private:
  std::string path_ = "/dev/spidev0.0";
};

// Reports success for either level but passes it on to no part, so a CE pulse made through it has
// no effect.
class LowLine final : public OutputLine {
 public:
  IoResult set(bool) override { return {}; }
};

TEST(DriverErrors, ASystemErrorOfTheBusIsHandedBack) {
  // No simulated part is involved: the bus refuses the first transfer, and the driver must report
  // kind System and not take the error for a missing part.
  FailingBus bus;
  LowLine ce;
  BlockingWaiter waiter;
  Driver driver(bus, ce, nullptr, waiter);
  Outcome<PartInfo> info = driver.open();
  const Failure* failure = error_of(info);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, Failure::Kind::System);
  EXPECT_EQ(failure->io.error_number, EIO);
  EXPECT_STREQ(failure->io.syscall, "ioctl");
  EXPECT_EQ(failure->io.path, "/dev/spidev0.0");
}

TEST_F(DriverTest, ConfigureWritesAndReadsBackInOneTransfer) {
  auto station = opened();
  Settings settings = talking();
  settings.dynamic_payloads = true;
  settings.ack_payloads = true;
  settings.address_length = 4;
  settings.pa_level = 1;
  settings.rx_dr = false;
  ASSERT_FALSE(error_of(station->driver->configure(settings)));
  ASSERT_EQ(station->bus.calls.size(), 1u);
  // The expected images come from the same function the driver's registers are described by, so
  // this test is about the order and batching; the literal values further down check some of the
  // contents.
  const std::vector<RegisterValue> images = register_images(settings, true);
  const Call& call = station->bus.calls[0];
  // The config register and every image written, then each read back.
  ASSERT_EQ(call.size(), 2 * (images.size() + 1));
  // The mask bit is set because rx_dr is false: a set mask bit keeps that event off the interrupt
  // line. The receive bit is absent, since configure() does not start listening.
  EXPECT_EQ(call[0],
            (Bytes{cmd::kWriteRegister | reg::kConfig,
                   bits::kMaskRxDr | bits::kCrcEnable | bits::kCrcTwoBytes | bits::kPowerUp}));
  // The writes fill entries 0 to n for n images, so the reads start at n + 1. Image 0 is written
  // in call[1] and read back in call[n + 2].
  const std::size_t reads = images.size() + 1;
  EXPECT_EQ(call[reads], (Bytes{cmd::kReadRegister | reg::kConfig, cmd::kNop}));
  for (std::size_t i = 0; i < images.size(); ++i) {
    Bytes expected{static_cast<std::uint8_t>(cmd::kWriteRegister | images[i].address)};
    expected.insert(expected.end(), images[i].bytes.begin(), images[i].bytes.end());
    EXPECT_EQ(call[i + 1], expected);
    // A read sends its command and then one NOP for each byte it expects back.
    Bytes read_back(images[i].bytes.size() + 1, cmd::kNop);
    read_back[0] = static_cast<std::uint8_t>(cmd::kReadRegister | images[i].address);
    EXPECT_EQ(call[reads + i + 1], read_back);
  }
  EXPECT_EQ(station->peek(reg::kRfSetup), Bytes{bits::kDataRateHigh | 1 << bits::kPowerShift});
  // The register holds the address length less two, so a length of 4 is stored as 2.
  EXPECT_EQ(station->peek(reg::kAddressWidth), Bytes{2});
  // One bit for each of the six pipes.
  EXPECT_EQ(station->peek(reg::kDynamicPayload), Bytes{0x3F});
  // The address length is 4, yet all five bytes are written and kept; the length only says how
  // many are used on the air.
  EXPECT_EQ(station->peek(reg::kRxAddressPipe0), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55}));
}

TEST_F(DriverTest, ARegisterThatReadsBackWrongFailsConfigure) {
  auto station = opened();
  station->bus.rewrite = [](std::span<const SpiTransfer> transfers) {
    for (const SpiTransfer& t : transfers) {
      // Matches the read command alone, so the write of channel 40 goes through and only its
      // read-back is changed. rx[0] is the status, rx[1] the register's value.
      if (t.tx[0] == (cmd::kReadRegister | reg::kRfChannel)) t.rx[1] = 0x7F;
    }
  };
  auto failed = error_of(station->driver->configure(talking()));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->kind, Failure::Kind::NoTransceiver);
  EXPECT_NE(failed->message.find("register 0x05 read back 0x7F"), std::string::npos)
      << failed->message;
}

// A configure whose transfer failed changed nothing on the part: the driver
// goes on with the settings the part still holds (its CRC, its interrupt
// masks, its widths).
TEST_F(DriverTest, AFailedConfigureKeepsTheSettingsInForce) {
  auto station = opened();
  const Settings held = talking();
  ASSERT_FALSE(error_of(station->driver->configure(held)));
  // Differs from the held settings in the CRC length, the receive interrupt and the payload
  // length, so that each can be checked below for which settings are in force.
  Settings refused = talking();
  refused.crc_length = 1;
  refused.rx_dr = false;
  refused.payload_length = 8;
  // The rule fires once: it stops the first batch that writes the channel and lets the second
  // configure() with the same settings through.
  station->bus.fail = once([](const Call& call) { return writes_register(call, reg::kRfChannel); });
  auto failed = error_of(station->driver->configure(refused));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->io.error_number, EIO);
  EXPECT_EQ(station->driver->settings().payload_length, held.payload_length);
  EXPECT_TRUE(station->driver->irq_reports_rx());
  ASSERT_FALSE(error_of(station->driver->start_receive()));
  // kCrcTwoBytes and the missing receive mask belong to the held settings. With the refused ones,
  // start_receive() would have built a one-byte CRC with the mask set.
  EXPECT_EQ(station->peek(reg::kConfig),
            Bytes{bits::kCrcEnable | bits::kCrcTwoBytes | bits::kPowerUp | bits::kPrimaryRx});
  ASSERT_FALSE(error_of(station->driver->stop_receive()));
  // Once a batch goes through, the new settings are in force.
  ASSERT_FALSE(error_of(station->driver->configure(refused)));
  EXPECT_EQ(station->driver->settings().payload_length, 8);
  EXPECT_FALSE(station->driver->irq_reports_rx());
}

// Two opened, configured parts: a sender and a receiver listening.
class TalkingTest : public DriverTest {
 protected:
  // Both parts get the same settings, and so the same addresses: what either sends arrives on the
  // other's pipe 1. The receiver listens only once it is configured, and the calls are cleared
  // last so that tests count from zero. Calling this again replaces both stations.
  void talk(Settings settings, bool with_irq = true) {
    sender = opened(PartKind::Later, with_irq);
    receiver = opened(PartKind::Later, with_irq);
    ASSERT_FALSE(error_of(sender->driver->configure(settings)));
    ASSERT_FALSE(error_of(receiver->driver->configure(settings)));
    ASSERT_FALSE(error_of(receiver->driver->start_receive()));
    sender->bus.calls.clear();
    receiver->bus.calls.clear();
  }

  // Waits for one packet in the receiver's FIFO and takes it.
  std::vector<Packet> received(std::size_t count = 1) {
    std::vector<Packet> packets;
    EXPECT_TRUE(wait_until([&] {
      // Packets add up over the polls, and each poll asks only for those still lacking. An error
      // counts as not yet, so it shows up as the two-second timeout; the vector can then be
      // shorter than `count`.
      Outcome<bool> more = receiver->driver->take(packets, count - packets.size());
      return error_of(more) == nullptr && packets.size() >= count;
    }));
    return packets;
  }

  std::unique_ptr<Station> sender;
  std::unique_ptr<Station> receiver;
};

TEST_F(TalkingTest, AnAcknowledgedSendTakesTwoTransfersAndRestoresPipe0) {
  talk(talking());
  const Bytes payload{1, 2, 3, 4};
  // Without dynamic payloads the payload is as long as the settings say, 32 bytes, so the four
  // bytes are padded with zeros.
  Bytes padded(32, 0);
  std::copy(payload.begin(), payload.end(), padded.begin());
  Outcome<SendResult> sent = sender->driver->send(padded, true, false, earlier);
  ASSERT_EQ(error_of(sent), nullptr) << error_of(sent)->message;
  EXPECT_EQ(sent->retries, 0);
  EXPECT_FALSE(sent->ack_payload.has_value());
  // The load before the CE pulse, and after it one transfer that reads the
  // status and puts the receive side back.
  ASSERT_EQ(sender->bus.calls.size(), 2u);
  // The transmit address on pipe 0 for the acknowledgement, then the
  // configured address again.
  const Bytes to_pipe0{cmd::kWriteRegister | reg::kRxAddressPipe0, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
  const Bytes restored{cmd::kWriteRegister | reg::kRxAddressPipe0, 0x11, 0x22, 0x33, 0x44, 0x55};
  const Call& load = sender->bus.calls[0];
  EXPECT_NE(std::find(load.begin(), load.end(), to_pipe0), load.end());
  // The payload comes last in the batch, after the registers the transmission depends on, such as
  // the pipe 0 address that the acknowledgement will come to.
  EXPECT_EQ(load.back()[0], cmd::kWriteTxPayload);
  const Call& finish = sender->bus.calls[1];
  // Writing ones to the event bits clears them, and the same command clocks out the status from
  // before the clearing. One command so both reads and acknowledges the outcome.
  EXPECT_EQ(finish[0], (Bytes{cmd::kWriteRegister | reg::kStatus, bits::kEvents}));
  EXPECT_NE(std::find(finish.begin(), finish.end(), restored), finish.end());
  EXPECT_EQ(sender->peek(reg::kRxAddressPipe0), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55}));

  std::vector<Packet> packets = received();
  EXPECT_EQ(packets[0].pipe, 1);
  EXPECT_EQ(Bytes(packets[0].payload().begin(), packets[0].payload().end()), padded);
}

TEST_F(TalkingTest, ASendToNobodyFailsAfterTheRetriesWithThePayloadFlushed) {
  talk(talking());
  // Nobody can answer: the receiver has stopped and the sender's new address is not the
  // receiver's.
  ASSERT_FALSE(error_of(receiver->driver->stop_receive()));
  Settings lonely = talking({0x0F, 0x1E, 0x2D, 0x3C, 0x4B});
  lonely.auto_retry_count = 4;
  ASSERT_FALSE(error_of(sender->driver->configure(lonely)));
  AirLog log(air);
  Outcome<SendResult> sent = sender->driver->send(Bytes(32, 7), true, false, earlier);
  const Failure* failure = error_of(sent);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, Failure::Kind::NoAck);
  // All four retries are used up, which with the first transmission makes the five packets in the
  // log.
  EXPECT_EQ(failure->retries, 4);
  EXPECT_EQ(log.data().size(), 5u);  // the first transmission and four retries
  Outcome<FifoStatus> fifo = sender->driver->fifo();
  ASSERT_EQ(error_of(fifo), nullptr);
  EXPECT_EQ(fifo->tx, FifoState::Empty);
  EXPECT_EQ(sender->peek(reg::kStatus)[0] & bits::kEvents, 0);
  // Ready for the next send: it goes out again.
  EXPECT_TRUE(error_of(sender->driver->send(Bytes(32, 8), true, false, earlier)));
  // Five more packets: neither a leftover event nor an old payload got in the way of the second
  // send.
  EXPECT_EQ(log.data().size(), 10u);
}

TEST_F(TalkingTest, DynamicPayloadsCarryAcknowledgementPayloads) {
  Settings settings = talking();
  settings.dynamic_payloads = true;
  settings.ack_payloads = true;
  talk(settings);
  // Has to be queued before the send, because it travels with the acknowledgement of the next
  // packet on that pipe.
  ASSERT_FALSE(error_of(receiver->driver->write_ack_payload(1, Bytes{9, 8, 7})));
  Outcome<SendResult> sent = sender->driver->send(Bytes{5, 6}, true, false, earlier);
  ASSERT_EQ(error_of(sent), nullptr) << error_of(sent)->message;
  EXPECT_EQ(sent->ack_payload, (Bytes{9, 8, 7}));
  // At most one transfer more than the two of a send without an acknowledgement payload.
  EXPECT_LE(sender->bus.calls.size(), 3u);
  std::vector<Packet> packets = received();
  EXPECT_EQ(Bytes(packets[0].payload().begin(), packets[0].payload().end()), (Bytes{5, 6}));
  // send() took the acknowledgement payload out of the FIFO, so a later receive cannot mistake it
  // for a packet.
  EXPECT_EQ(sender->driver->fifo()->rx, FifoState::Empty);
}

// The part holds three acknowledgement payloads and ignores a fourth; the
// status clocked out with the command says its transmit FIFO was full.
TEST_F(TalkingTest, AFourthAcknowledgementPayloadIsRefused) {
  Settings settings = talking();
  settings.dynamic_payloads = true;
  settings.ack_payloads = true;
  talk(settings);
  for (std::uint8_t n = 1; n <= 3; ++n) {
    ASSERT_FALSE(error_of(receiver->driver->write_ack_payload(1, Bytes{n})));
  }
  auto refused = error_of(receiver->driver->write_ack_payload(1, Bytes{4}));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->kind, Failure::Kind::State);
  EXPECT_NE(refused->message.find("three"), std::string::npos) << refused->message;
  for (std::uint8_t n = 1; n <= 4; ++n) {
    Outcome<SendResult> sent = sender->driver->send(Bytes{n}, true, false, earlier);
    ASSERT_EQ(error_of(sent), nullptr);
    const auto& ack = sent->ack_payload;
    // The first three sends bring back 1, 2 and 3 in the order they were queued. The fourth is
    // acknowledged with no payload, which shows that the refused one was not stored.
    EXPECT_EQ(ack, n <= 3 ? std::optional<Bytes>(Bytes{n}) : std::nullopt) << int{n};
    received();  // room in the receiver's FIFO for the next
  }
}

TEST_F(TalkingTest, ASendWithoutAcknowledgementUsesTheNoAckCommand) {
  Settings settings = talking();
  settings.dynamic_payloads = true;
  settings.ask_no_ack = true;
  talk(settings);
  AirLog log(air);
  Outcome<SendResult> sent = sender->driver->send(Bytes{1}, false, false, earlier);
  ASSERT_EQ(error_of(sent), nullptr);
  EXPECT_EQ(sender->bus.calls[0].back(), (Bytes{cmd::kWriteTxPayloadNoAck, 1}));
  // With no acknowledgement to wait for, pipe 0 can keep its own address and does not need to be
  // rewritten.
  EXPECT_FALSE(writes_register(sender->bus.calls[0], reg::kRxAddressPipe0));
  // Waits for the delivery before the log is read.
  received();
  const std::vector<AirPacket> packets = log.packets();
  ASSERT_FALSE(packets.empty());
  EXPECT_TRUE(packets[0].no_ack);
  EXPECT_EQ(std::count_if(packets.begin(), packets.end(), [](auto& p) { return p.is_ack; }), 0);
}

TEST_F(TalkingTest, ADynamicPacketTakesTwoTransfersAndStaysInOrder) {
  Settings settings = talking();
  settings.dynamic_payloads = true;
  talk(settings);
  for (std::uint8_t n = 1; n <= 3; ++n) {
    // Packet n is n bytes of value n, so the lengths alone show whether the order was kept.
    ASSERT_FALSE(error_of(sender->driver->send(Bytes(n, n), true, false, earlier)));
  }
  receiver->bus.calls.clear();
  std::vector<Packet> packets;
  Outcome<bool> more = receiver->driver->take(packets, 3);
  ASSERT_EQ(error_of(more), nullptr);
  ASSERT_EQ(packets.size(), 3u);
  // Two for each of the three packets: the first asks for the width, because a dynamic packet can
  // only be read once its length is known, and the second reads it.
  EXPECT_EQ(receiver->bus.calls.size(), 6u);
  for (std::uint8_t n = 1; n <= 3; ++n) EXPECT_EQ(packets[n - 1].length, n);
  // Each read is the payload, the cleared event and the FIFO status.
  EXPECT_EQ(commands_of(receiver->bus.calls[1]),
            (Bytes{cmd::kReadRxPayload, cmd::kWriteRegister | reg::kStatus, reg::kFifoStatus}));
}

TEST_F(TalkingTest, SendingWorksWithoutAnInterruptLine) {
  // Neither station gets an interrupt line, so the driver has to learn the end of the transmission
  // from the part's status.
  talk(talking(), false);
  Outcome<SendResult> sent = sender->driver->send(Bytes(32, 3), true, false, earlier);
  ASSERT_EQ(error_of(sent), nullptr);
  EXPECT_EQ(received().size(), 1u);
}

TEST_F(TalkingTest, ASendCanResumeReceiving) {
  talk(talking());
  ASSERT_FALSE(error_of(receiver->driver->stop_receive()));
  // The receiver sends (to nobody listening: the sender is not receiving),
  // then listens again.
  Outcome<SendResult> back = receiver->driver->send(Bytes(32, 1), true, true, earlier);
  ASSERT_NE(error_of(back), nullptr);
  EXPECT_EQ(error_of(back)->kind, Failure::Kind::NoAck);
  EXPECT_TRUE(receiver->driver->receiving());
  EXPECT_NE(receiver->peek(reg::kConfig)[0] & bits::kPrimaryRx, 0);
  // The register bit alone would not prove that the part hears anything, so a packet is sent to it
  // as well.
  ASSERT_FALSE(error_of(sender->driver->send(Bytes(32, 2), true, false, earlier)));
  EXPECT_EQ(received().size(), 1u);
}

// After a receive loop that left packets in the part, an acknowledged send
// hands them back in order and takes as its acknowledgement payload only
// what came with its own acknowledgement.
TEST_F(TalkingTest, PacketsLeftInTheFifoAreNoAcknowledgementPayload) {
  Settings settings = talking();
  settings.dynamic_payloads = true;
  settings.ack_payloads = true;
  struct Case {
    std::size_t left;
    Bytes ack;  // empty: the partner has none queued
  };
  // From an empty receive FIFO to a full one of three packets, with and without an acknowledgement
  // payload. The two payloads differ in length and content from the packets left behind, so a
  // mix-up would be seen.
  for (const Case& c : {Case{3, {}}, Case{2, {0xAC, 0x4B}}, Case{0, {}}, Case{1, {7}}}) {
    SCOPED_TRACE(c.left);
    talk(settings);
    // The receiver hears `left` packets and stops listening with them in
    // its FIFO; then it sends to the sender, which now listens.
    for (std::uint8_t n = 1; n <= c.left; ++n) {
      ASSERT_FALSE(error_of(sender->driver->send(Bytes{0x01, n}, true, false, earlier)));
    }
    // With nothing left there is no packet to wait for; otherwise the receiver must not stop
    // before something has arrived.
    ASSERT_TRUE(wait_until(
        [&] { return c.left == 0 || receiver->driver->fifo()->rx != FifoState::Empty; }));
    ASSERT_FALSE(error_of(receiver->driver->stop_receive()));
    ASSERT_FALSE(error_of(sender->driver->start_receive()));
    if (!c.ack.empty()) {
      ASSERT_FALSE(error_of(sender->driver->write_ack_payload(1, c.ack)));
    }
    std::vector<Packet> held;
    // Uses its own vector, so the packets this send takes out of the FIFO are kept apart from
    // `earlier`, which the setup sends use.
    Outcome<SendResult> sent = receiver->driver->send(Bytes{0x02}, true, false, held);
    ASSERT_EQ(error_of(sent), nullptr) << error_of(sent)->message;
    const auto& ack_payload = sent->ack_payload;
    if (c.ack.empty()) {
      EXPECT_FALSE(ack_payload.has_value());
    } else {
      EXPECT_EQ(ack_payload, c.ack);
    }
    ASSERT_EQ(held.size(), c.left);
    for (std::uint8_t n = 1; n <= c.left; ++n) {
      // The second byte is the number of the packet, so this checks the order as well as the
      // content.
      EXPECT_EQ(Bytes(held[n - 1].payload().begin(), held[n - 1].payload().end()),
                (Bytes{0x01, n}));
    }
    EXPECT_EQ(receiver->driver->fifo()->rx, FifoState::Empty);
    EXPECT_TRUE(earlier.empty());
    // Now neither station listens when talk() puts two new parts on the same air.
    ASSERT_FALSE(error_of(sender->driver->stop_receive()));
  }
}

// A bus that stops answering after a good open: replies rewritten from a
// point on. No such status may pass for a sent packet.
TEST_F(TalkingTest, ABusThatStopsAnsweringFailsSendFifoAndReceivedPower) {
  struct Case {
    const char* what;
    std::function<void(std::span<const SpiTransfer>)> rewrite;
    const char* status;
  };
  auto every_byte = [](std::uint8_t value) {
    // The value is captured by copy because the returned function runs long after this call has
    // ended.
    return [value](std::span<const SpiTransfer> transfers) {
      for (const SpiTransfer& t : transfers) std::fill(t.rx.begin(), t.rx.end(), value);
    };
  };
  // "Data sent" and "maximum retries" together in every status byte.
  auto both_events = [](std::span<const SpiTransfer> transfers) {
    // 0x3E contains both 0x20, data sent, and 0x10, maximum retries. One transmission cannot end
    // both ways, so such a status has to count as no answer.
    for (const SpiTransfer& t : transfers) t.rx[0] = 0x3E;
  };
  for (const Case& c : {Case{"every byte 0xFF", every_byte(0xFF), "0xFF"},
                        Case{"both ends at once", both_events, "0x3E"},
                        Case{"every byte 0x00", every_byte(0x00), "0x00"}}) {
    SCOPED_TRACE(c.what);
    talk(talking());
    ASSERT_FALSE(error_of(receiver->driver->stop_receive()));  // nobody acknowledges
    // Set only after talk(), whose open and configure need real replies.
    sender->bus.rewrite = c.rewrite;
    const std::string expected =
        std::string("the part stopped answering (the status read ") + c.status + ")";
    Outcome<SendResult> sent = sender->driver->send(Bytes(32, 1), true, false, earlier);
    ASSERT_NE(error_of(sent), nullptr);
    EXPECT_EQ(error_of(sent)->kind, Failure::Kind::NoTransceiver);
    EXPECT_EQ(error_of(sent)->message, expected);
    // For 0x00 only the send is checked.
    if (std::string(c.status) != "0x00") {
      Outcome<FifoStatus> fifo = sender->driver->fifo();
      ASSERT_NE(error_of(fifo), nullptr);
      EXPECT_EQ(error_of(fifo)->kind, Failure::Kind::NoTransceiver);
      Outcome<bool> power = sender->driver->received_power();
      ASSERT_NE(error_of(power), nullptr);
      EXPECT_EQ(error_of(power)->message, expected);
    }
    // Real replies again before the driver is shut down and the next round replaces the station.
    sender->bus.rewrite = nullptr;
    (void)sender->driver->shut_down();
  }
}

// A scripted part for the corrupt-width case: the status names pipe 0 and
// the width command answers 33.
class CorruptWidthBus final : public SpiBus {
 public:
  IoResult transfer(std::span<const SpiTransfer> transfers) override {
    Call call;
    for (const SpiTransfer& t : transfers) {
      call.emplace_back(t.tx.begin(), t.tx.end());
      // The replies are zeroed first and the two scripted bytes are written over that, so every
      // register reads back 0.
      std::fill(t.rx.begin(), t.rx.end(), 0);
      t.rx[0] = bits::kRxDataReady;  // pipe 0
      // 33 is one more than the longest payload, 32.
      if (t.tx[0] == cmd::kReadRxPayloadWidth) t.rx[1] = 33;
    }
    calls.push_back(std::move(call));
    return {};
  }
  const std::string& path() const override { return path_; }
  std::vector<Call> calls;

 private:
  std::string path_ = "scripted";
};

TEST(DriverReceive, AWidthOver32FlushesTheReceiveFifo) {
  CorruptWidthBus bus;
  LowLine ce;
  BlockingWaiter waiter;
  Driver driver(bus, ce, nullptr, waiter);
  Settings settings;
  settings.dynamic_payloads = true;
  // The call is needed although it fails: its transfer went through, so dynamic payloads are in
  // force and take() asks for the width.
  ASSERT_TRUE(error_of(driver.configure(settings)));  // the scripted part reads back 0
  bus.calls.clear();
  std::vector<Packet> packets;
  Outcome<bool> more = driver.take(packets, 3);
  ASSERT_EQ(error_of(more), nullptr);
  EXPECT_TRUE(packets.empty());
  // One transfer for the width and one that flushes and clears the event. No payload is read, and
  // the caller sees an empty result, not an error.
  ASSERT_EQ(bus.calls.size(), 2u);
  EXPECT_EQ(commands_of(bus.calls[1]), (Bytes{cmd::kFlushRx, cmd::kWriteRegister | reg::kStatus}));
}

TEST_F(DriverTest, ASendWhoseCeDoesNotReachThePartFailsAtTheDeadline) {
  auto part = air.add_part();
  simulator::SimulatedSpiBus bus(part);
  // The bus reaches the part but CE does not, so the payload is loaded and never transmitted.
  // Neither end event comes, and only the deadline ends the send.
  LowLine unwired;
  BlockingWaiter waiter;
  Driver driver(bus, unwired, nullptr, waiter);
  ASSERT_FALSE(error_of(driver.open()));
  ASSERT_FALSE(error_of(driver.configure(talking())));
  const auto start = std::chrono::steady_clock::now();
  Outcome<SendResult> sent = driver.send(Bytes(32, 1), true, false, earlier);
  ASSERT_NE(error_of(sent), nullptr);
  EXPECT_EQ(error_of(sent)->kind, Failure::Kind::Part);
  EXPECT_NE(error_of(sent)->message.find("CE"), std::string::npos);
  // Shows that the driver waited the whole deadline before it gave up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, kSendDeadline);
  // The payload that did not go out is flushed, so it cannot be sent by a later pulse.
  EXPECT_EQ(driver.fifo()->tx, FifoState::Empty);
}

TEST_F(DriverTest, ReadRegistersReadsEveryRegisterInOneTransfer) {
  auto station = opened();
  Outcome<std::vector<RegisterValue>> values = station->driver->read_registers();
  ASSERT_EQ(error_of(values), nullptr);
  const auto& registers = *values;
  // One entry for each address from 0 to the feature register, so an entry's index is its register
  // address.
  ASSERT_EQ(registers.size(), std::size_t{reg::kFeature} + 1);
  EXPECT_EQ(station->bus.calls.size(), 1u);
  EXPECT_EQ(registers[reg::kConfig].bytes, Bytes{reset::kConfig});
  EXPECT_EQ(registers[reg::kTxAddress].bytes,
            Bytes(reset::kTxAddress.begin(), reset::kTxAddress.end()));
}

// The check of the interrupt line: the part raises an event (one packet
// nobody acknowledges) and the line must fall. A line of another part's does
// not; with no line there is nothing to check.
TEST_F(DriverTest, CheckIrqSeesWhetherTheLineFollowsThePart) {
  std::shared_ptr<SimulatedPart> other = air.add_part();
  struct Case {
    const char* name;
    bool wired;
  } cases[] = {{"the part's line", true}, {"another part's line", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto part = air.add_part();
    simulator::SimulatedSpiBus bus(part);
    simulator::SimulatedCeLine ce(part);
    // In the second case the line belongs to a part that does nothing, so it stays high while the
    // driver's own part raises its event.
    auto irq = std::move(*simulator::SimulatedIrqLine::open(c.wired ? part : other));
    BlockingWaiter waiter;
    Driver driver(bus, ce, irq.get(), waiter);
    ASSERT_FALSE(error_of(driver.open()));
    ASSERT_FALSE(error_of(driver.configure(talking())));
    Outcome<bool> fell = driver.check_irq();
    ASSERT_EQ(error_of(fell), nullptr);
    EXPECT_EQ(*fell, c.wired);
    // The part as configure left it: no event pending, the FIFO empty.
    Outcome<std::vector<RegisterValue>> registers = driver.read_registers();
    const auto& values = *registers;
    EXPECT_EQ(values[reg::kStatus].bytes[0] & bits::kEvents, 0);
    // Delay step 1 and five retries are the values of talking(), so whatever the check used for
    // its own packet has been put back.
    EXPECT_EQ(values[reg::kRetry].bytes, Bytes{1 << bits::kRetryDelayShift | 5});
    EXPECT_EQ(values[reg::kFifoStatus].bytes[0] & bits::kFifoTxEmpty, bits::kFifoTxEmpty);
    // Neither the receive bit nor an interrupt mask is set, just as configure() wrote it.
    EXPECT_EQ(values[reg::kConfig].bytes,
              Bytes{bits::kCrcEnable | bits::kCrcTwoBytes | bits::kPowerUp});
  }
  auto station = opened(PartKind::Later, false);
  Outcome<bool> unchecked = station->driver->check_irq();
  const Failure* none = error_of(unchecked);
  ASSERT_NE(none, nullptr);
  // A missing line is reported as a failure of kind State, so it cannot be confused with a line
  // that was checked and did not fall.
  EXPECT_EQ(none->kind, Failure::Kind::State);
}

TEST_F(DriverTest, PowerDownAndStandbyMoveThePowerBit) {
  auto station = opened();
  ASSERT_FALSE(error_of(station->driver->standby()));
  // Standby keeps the part powered; the bit has to be seen set here for its clearing below to mean
  // anything.
  EXPECT_NE(station->peek(reg::kConfig)[0] & bits::kPowerUp, 0);
  ASSERT_FALSE(error_of(station->driver->power_down()));
  EXPECT_EQ(station->peek(reg::kConfig)[0] & bits::kPowerUp, 0);
}

}  // namespace
}  // namespace tevra_node::transceiver::driver_test
