// What the worker's schedule needs of the driver and of the script layer:
// an advertising packet re-tuned in its payload's transfer, a scan's hop
// that writes the channel alone and keeps what the FIFO held, and the
// packed plans of advertising and scanning.
#include <gtest/gtest.h>

#include "ble/air_frame.h"
#include "test/native/transceiver/driver_fixture.h"
#include "transceiver/worker.h"

namespace tevra_node::transceiver::driver_test {
namespace {

// The two driver tests run a driver on a Station over a SimulatedAir and judge it by the SPI calls
// the bus recorded, the registers peeked afterwards and the packets themselves. Both open and
// configure the driver first, and empty the recorded calls just before the step under test, so
// that the counts cover that step alone. The plan tests need no device: le32 and join build the
// packed bytes, and the readers return either a whole plan or nothing.
TEST(DriverSchedule, SendsOnTheChannelGivenWithTheChannelInThePayloadsTransfer) {
  SimulatedAir air;
  AirLog log(air);
  Station station(air, PartKind::Later, true);
  ASSERT_FALSE(error_of(station.driver->open()));
  ASSERT_FALSE(error_of(station.driver->configure(ble_settings(2))));
  station.bus.calls.clear();
  const Bytes payload(32, 0xA5);
  // Both channels differ from the configured 2, so neither packet can go out right without a
  // re-tune.
  for (std::uint8_t channel : {26, 80})
    ASSERT_FALSE(error_of(station.driver->send_on_channel(channel, payload)));
  // Waiting for both packets also keeps the indexing of sent below within bounds.
  ASSERT_TRUE(wait_until([&] { return log.data().size() == 2; }));
  const std::vector<AirPacket> sent = log.packets();
  EXPECT_EQ(sent[0].channel, 26);
  EXPECT_EQ(sent[1].channel, 80);
  EXPECT_EQ(sent[1].payload, payload);
  // Each packet: one transfer that re-tunes and loads, then the status polls.
  std::size_t loads = 0;
  for (const Call& call : station.bus.calls) {
    EXPECT_FALSE(writes_register(call, reg::kRfSetup)) << "no full configure";
    const Bytes commands = commands_of(call);
    if (std::find(commands.begin(), commands.end(), cmd::kWriteTxPayload) == commands.end())
      continue;
    loads += 1;
    EXPECT_TRUE(writes_register(call, reg::kRfChannel));
  }
  // Without this count the loop would also pass if no call had loaded a payload.
  EXPECT_EQ(loads, 2u);
  EXPECT_EQ(station.peek(reg::kRfChannel), Bytes{80});
  ASSERT_FALSE(error_of(station.driver->clear_events()));
  EXPECT_EQ(station.peek(reg::kStatus)[0] & bits::kEvents, 0);
  EXPECT_EQ(violations_text(air), "");
}

TEST(DriverSchedule, AHopWritesTheChannelAloneAndKeepsWhatTheFifoHeld) {
  SimulatedAir air;
  Station station(air, PartKind::Later, true);
  ASSERT_FALSE(error_of(station.driver->open()));
  ASSERT_FALSE(error_of(station.driver->configure(ble_settings(26))));
  ASSERT_FALSE(error_of(station.driver->start_receive()));
  std::this_thread::sleep_for(std::chrono::microseconds(300));  // settled
  const Bytes heard(32, 0x3C);
  air.transmit(ble_packet(26, heard));
  // The packet has to be in the FIFO before the first hop, which is expected to hand it back.
  ASSERT_TRUE(
      wait_until([&] { return (station.peek(reg::kFifoStatus)[0] & bits::kFifoRxEmpty) == 0; }));

  // The order of the cases matters. The hop to 80 finds the packet heard on 26 and takes three
  // transfers; the hop to 2 then finds the FIFO drained, so the channel write is its only
  // transfer.
  struct Case {
    std::uint8_t channel;
    std::size_t left;   // packets handed back
    std::size_t calls;  // SPI transfers
  } cases[] = {{80, 1, 3}, {2, 0, 1}};
  for (const Case& c : cases) {
    station.bus.calls.clear();
    std::vector<Packet> left;
    ASSERT_FALSE(error_of(station.driver->hop(c.channel, left)));
    EXPECT_TRUE(station.driver->receiving());
    ASSERT_EQ(left.size(), c.left);
    if (c.left != 0) {
      EXPECT_EQ(Bytes(left[0].payload().begin(), left[0].payload().end()), heard);
    }
    ASSERT_FALSE(station.bus.calls.empty());
    // The channel write comes before anything is read from the FIFO.
    EXPECT_EQ(station.bus.calls[0], (Call{{cmd::kWriteRegister | reg::kRfChannel, c.channel}}));
    EXPECT_EQ(station.bus.calls.size(), c.calls);
    EXPECT_EQ(station.peek(reg::kRfChannel), Bytes{c.channel});
  }
  ASSERT_FALSE(error_of(station.driver->stop_receive()));
  std::vector<Packet> none;
  // A hop only moves a running receiver; once stopped, it is refused as a State failure.
  EXPECT_EQ(error_of(station.driver->hop(26, none))->kind, Failure::Kind::State);
  EXPECT_EQ(violations_text(air), "");
}

// Lowest byte first: 100'000 is 0x000186A0 and gives A0 86 01 00.
Bytes le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

TEST(SchedulePlans, ReadsAdvertisingPlansWholeOrNotAtAll) {
  // The interval in microseconds, the report flag (1) and the event count (2), then each event:
  // its number of frames, and for each frame the channel, the payload length and the payload.
  const Bytes two_events =
      join({le32(100'000), {1, 2}, {2, 37, 2, 0xAA, 0xBB, 39, 1, 0xCC}, {1, 38, 1, 0xDD}});
  const std::optional<AdvertisingPlan> plan = read_advertising_plan(two_events);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->interval, std::chrono::milliseconds(100));
  EXPECT_TRUE(plan->report_events);
  ASSERT_EQ(plan->events.size(), 2u);
  ASSERT_EQ(plan->events[0].size(), 2u);
  // Advertising channels 37, 38 and 39 become RF channels 2, 26 and 80 in the plan.
  EXPECT_EQ(plan->events[0][0].rf_channel, 2);
  EXPECT_EQ(plan->events[0][0].payload, (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(plan->events[0][1].rf_channel, 80);
  EXPECT_EQ(plan->events[1][0].rf_channel, 26);

  // The 33-byte payload is there in full, so its length alone is what gets it refused; the row cut
  // short promises two bytes and holds one.
  const Bytes refused[] = {
      {},
      join({le32(0), {0, 1, 1, 37, 1, 0xAA}}),                // no interval
      join({le32(20'000), {2, 1, 1, 37, 1, 0xAA}}),           // report neither 0 nor 1
      join({le32(20'000), {0, 0}}),                           // no event
      join({le32(20'000), {0, 1, 0}}),                        // an event without frames
      join({le32(20'000), {0, 1, 4}}),                        // more frames than channels
      join({le32(20'000), {0, 1, 1, 36, 1, 0xAA}}),           // not an advertising channel
      join({le32(20'000), {0, 1, 1, 37, 0}}),                 // an empty payload
      join({le32(20'000), {0, 1, 1, 37, 33}, Bytes(33, 0)}),  // longer than the FIFO
      join({le32(20'000), {0, 1, 1, 37, 2, 0xAA}}),           // cut short
      join({le32(20'000), {0, 1, 1, 37, 1, 0xAA, 0x00}}),     // bytes left over
  };
  for (const Bytes& bytes : refused)
    EXPECT_FALSE(read_advertising_plan(bytes)) << ::testing::PrintToString(bytes);
}

TEST(SchedulePlans, ReadsScanPlansWholeOrNotAtAll) {
  // The dwell in microseconds, the number of channels, then the channels.
  const std::optional<ScanPlan> plan = read_scan_plan(join({le32(1'000), {3, 39, 37, 38}}));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->dwell, std::chrono::milliseconds(1));
  // Unlike an advertising plan, a scan plan keeps the advertising channel numbers, in the order
  // given.
  EXPECT_EQ(plan->channels, (Bytes{39, 37, 38}));
  // In order: no channel count, no dwell, no channels, fewer channels than counted, a channel past
  // 39, and one more than counted.
  const Bytes refused[] = {
      le32(1'000),
      join({le32(0), {1, 37}}),
      join({le32(1'000), {0}}),
      join({le32(1'000), {2, 37}}),
      join({le32(1'000), {1, 40}}),
      join({le32(1'000), {1, 37, 38}}),
  };
  for (const Bytes& bytes : refused)
    EXPECT_FALSE(read_scan_plan(bytes)) << ::testing::PrintToString(bytes);
}

}  // namespace
}  // namespace tevra_node::transceiver::driver_test
