// The worker thread over simulated parts: jobs in order, the open's
// failure, the receive window a slow consumer meets, close with jobs still
// queued, and the BLE receive mode that drops noise and failed CRCs on the
// worker thread.
#include "transceiver/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "ble/air_frame.h"
#include "test/native/transceiver/driver_fixture.h"

namespace tevra_node::transceiver::driver_test {
namespace {

// A CE line that counts its rising edges.
class CountingCe final : public OutputLine {
 public:
  CountingCe(std::shared_ptr<SimulatedPart> part, std::atomic<int>& rises)
      : inner_(std::move(part)), rises_(rises) {}
  IoResult set(bool high) override {
    if (high && !high_) rises_.fetch_add(1);
    high_ = high;
    return inner_.set(high);
  }

 private:
  simulator::SimulatedCeLine inner_;
  std::atomic<int>& rises_;
  bool high_ = false;
};

// Holds the worker inside a transfer until opened, so that jobs queue up.
class Gate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
};

class GatedBus final : public SpiBus {
 public:
  GatedBus(std::shared_ptr<SimulatedPart> part, Gate& gate)
      : inner_(std::move(part)), gate_(gate) {}
  IoResult transfer(std::span<const SpiTransfer> transfers) override {
    gate_.pass();
    return inner_.transfer(transfers);
  }
  const std::string& path() const override { return inner_.path(); }

 private:
  simulator::SimulatedSpiBus inner_;
  Gate& gate_;
};

// A worker over one simulated part, and everything it handed back.
class Harness {
 public:
  Harness(SimulatedAir& air, PartKind kind = PartKind::Later) : part_(air.add_part(kind)) {
    auto part = part_;
    worker_ = std::make_unique<Worker>(
        [part, this]() -> Outcome<Devices> {
          Devices devices;
          devices.bus = std::make_unique<GatedBus>(part, gate);
          devices.ce = std::make_unique<CountingCe>(part, ce_rises);
          devices.irq = std::move(std::get<0>(simulator::SimulatedIrqLine::open(part)));
          return devices;
        },
        [this] {
          std::lock_guard lock(mutex_);
          notified_ = true;
          changed_.notify_all();
        });
  }
  ~Harness() { worker_.reset(); }

  // Takes what the worker handed back until `done` holds (or two seconds).
  bool collect_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      Worker::Events events = worker_->take();
      for (JobResult& result : events.results) results.push_back(std::move(result));
      packets.insert(packets.end(), events.packets.begin(), events.packets.end());
      if (done()) return true;
      std::unique_lock lock(mutex_);
      if (!changed_.wait_until(lock, deadline, [this] { return notified_; })) return false;
      notified_ = false;
    }
  }
  const JobResult* result(std::int64_t id) const {
    for (const JobResult& result : results) {
      if (result.id == id) return &result;
    }
    return nullptr;
  }
  bool has(std::int64_t id) {
    return collect_until([&] { return result(id) != nullptr; });
  }

  Worker& worker() { return *worker_; }
  SimulatedPart& part() { return *part_; }
  std::vector<JobResult> results;
  std::vector<Packet> packets;
  std::atomic<int> ce_rises{0};
  Gate gate;

 private:
  std::shared_ptr<SimulatedPart> part_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool notified_ = false;
  std::unique_ptr<Worker> worker_;
};

Job job(std::int64_t id, JobKind kind) {
  Job made;
  made.id = id;
  made.kind = kind;
  return made;
}

Job configure(std::int64_t id, Settings settings) {
  Job made = job(id, JobKind::Configure);
  made.settings = settings;
  return made;
}

Job send(std::int64_t id, Bytes payload, bool ack = true) {
  Job made = job(id, JobKind::Send);
  made.payload = std::move(payload);
  made.ack = ack;
  return made;
}

class WorkerTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(violations_text(air), ""); }
  SimulatedAir air;
};

TEST_F(WorkerTest, RunsJobsInOrderAfterTheOpen) {
  Harness harness(air);
  harness.worker().submit(configure(1, talking()));
  harness.worker().submit(job(2, JobKind::Fifo));
  harness.worker().submit(job(3, JobKind::ReadRegisters));
  harness.worker().submit(job(4, JobKind::PowerDown));
  ASSERT_TRUE(harness.has(4));
  std::vector<std::int64_t> order;
  for (const JobResult& result : harness.results) order.push_back(result.id);
  EXPECT_EQ(order, (std::vector<std::int64_t>{kOpenJob, 1, 2, 3, 4}));
  for (const JobResult& result : harness.results) EXPECT_FALSE(result.failure.has_value());
  EXPECT_TRUE(std::get<PartInfo>(harness.result(kOpenJob)->value).later_part);
  EXPECT_EQ(std::get<std::vector<RegisterValue>>(harness.result(3)->value)[reg::kRfChannel].bytes,
            Bytes{40});
}

TEST_F(WorkerTest, AFailedOpenIsPostedAndTheThreadEnds) {
  Harness harness(air, PartKind::DeadHigh);
  harness.worker().submit(job(1, JobKind::Fifo));
  ASSERT_TRUE(harness.has(kClosedJob));
  ASSERT_NE(harness.result(kOpenJob), nullptr);
  EXPECT_EQ(harness.result(kOpenJob)->failure->kind, Failure::Kind::NoTransceiver);
  EXPECT_EQ(harness.result(1), nullptr);
  harness.worker().join();
}

TEST_F(WorkerTest, ASlowConsumerMeetsTheWindowAndThenThePartsFifo) {
  Harness receiver(air);
  Harness sender(air);
  Settings settings = talking();
  settings.dynamic_payloads = true;
  settings.dynamic_ack = true;
  receiver.worker().submit(configure(1, settings));
  receiver.worker().submit(job(2, JobKind::Receive));
  receiver.worker().submit(job(3, JobKind::ReceivedPower));  // listening for 130 us
  sender.worker().submit(configure(1, settings));
  ASSERT_TRUE(receiver.has(3));
  // Three handed up; the five sent after them fill the part's FIFO, which
  // drops the last two.
  for (std::uint8_t n = 0; n < 8; ++n) {
    sender.worker().submit(send(10 + n, Bytes{n}, false));
    if (n == kReceiveWindow - 1) {
      ASSERT_TRUE(sender.has(10 + n));
      ASSERT_TRUE(
          receiver.collect_until([&] { return receiver.packets.size() == kReceiveWindow; }));
    }
  }
  ASSERT_TRUE(sender.has(17));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  (void)receiver.collect_until([] { return true; });
  EXPECT_EQ(receiver.packets.size(), std::size_t{kReceiveWindow});
  receiver.worker().consumed(kReceiveWindow);
  EXPECT_TRUE(receiver.collect_until([&] { return receiver.packets.size() == 6; }));
  receiver.worker().consumed(kReceiveWindow);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  (void)receiver.collect_until([] { return true; });
  ASSERT_EQ(receiver.packets.size(), 6u);
  for (std::uint8_t n = 0; n < 6; ++n) EXPECT_EQ(receiver.packets[n].bytes[0], n);
}

// Sends from a loop that nobody reads: what they take from the receive FIFO
// waits for the loop's window, and no more than the FIFO's depth of it.
TEST_F(WorkerTest, SendsWhileALoopGoesUnreadKeepToTheWindow) {
  Harness receiver(air);
  Harness sender(air);
  Settings settings = talking();
  settings.dynamic_payloads = true;
  settings.ack_payloads = true;
  settings.dynamic_ack = true;
  receiver.worker().submit(configure(1, settings));
  receiver.worker().submit(job(2, JobKind::Receive));
  receiver.worker().submit(job(3, JobKind::ReceivedPower));
  sender.worker().submit(configure(1, settings));
  ASSERT_TRUE(receiver.has(3));
  ASSERT_TRUE(sender.has(1));
  // Rounds of three packets in and one acknowledged send out (to nobody):
  // each send takes the FIFO's packets out.
  std::int64_t id = 10;
  for (std::uint8_t round = 0; round < 4; ++round) {
    for (std::uint8_t n = 0; n < 3; ++n) {
      sender.worker().submit(send(id, Bytes{static_cast<std::uint8_t>(3 * round + n)}, false));
      ASSERT_TRUE(sender.has(id++));
    }
    receiver.worker().submit(send(id, Bytes{0xEE}));
    ASSERT_TRUE(receiver.has(id++));
    (void)receiver.collect_until([] { return true; });
    EXPECT_LE(receiver.packets.size(), std::size_t{kReceiveWindow}) << "round " << int{round};
  }
  // The window's packets, then those the sends kept, in order.
  receiver.worker().consumed(kReceiveWindow);
  ASSERT_TRUE(receiver.collect_until([&] { return receiver.packets.size() == 6; }));
  for (std::uint8_t n = 0; n < 6; ++n) EXPECT_EQ(receiver.packets[n].bytes[0], n);
}

// Queued sends that wait for no acknowledgement go as one stream with CE
// held high; an acknowledged send between them takes its own pulse.
TEST_F(WorkerTest, QueuedSendsWithoutAcknowledgementShareOneCeHigh) {
  struct Case {
    std::vector<bool> acks;
    int ce_rises;
  };
  for (const Case& c : {Case{{false, false, false, false, false, false}, 1},
                        Case{{false, false, true, false, false}, 3}, Case{{false}, 1}}) {
    SCOPED_TRACE(c.acks.size());
    SimulatedAir one_air;
    Harness receiver(one_air);
    Harness sender(one_air);
    Settings settings = talking();
    settings.dynamic_payloads = true;
    settings.dynamic_ack = true;
    receiver.worker().submit(configure(1, settings));
    receiver.worker().submit(job(2, JobKind::Receive));
    receiver.worker().submit(job(3, JobKind::ReceivedPower));
    sender.worker().submit(configure(1, settings));
    ASSERT_TRUE(receiver.has(3));
    ASSERT_TRUE(sender.has(1));
    const int rises_before = sender.ce_rises.load();
    AirLog log(one_air);
    const std::int64_t last = 10 + static_cast<std::int64_t>(c.acks.size()) - 1;
    // Every send queued before the worker gets to the first.
    sender.gate.close();
    sender.worker().submit(job(4, JobKind::Fifo));
    for (std::size_t n = 0; n < c.acks.size(); ++n) {
      sender.worker().submit(
          send(10 + static_cast<std::int64_t>(n), Bytes{static_cast<std::uint8_t>(n)}, c.acks[n]));
    }
    sender.gate.open();
    ASSERT_TRUE(sender.has(last));
    std::vector<std::int64_t> order;
    for (const JobResult& result : sender.results) {
      if (result.id < 10) continue;
      order.push_back(result.id);
      EXPECT_FALSE(result.failure.has_value()) << result.failure->message;
      EXPECT_TRUE(std::holds_alternative<SendResult>(result.value));
    }
    std::vector<std::int64_t> expected(c.acks.size());
    for (std::size_t n = 0; n < expected.size(); ++n) {
      expected[n] = 10 + static_cast<std::int64_t>(n);
    }
    EXPECT_EQ(order, expected);
    EXPECT_EQ(sender.ce_rises.load() - rises_before, c.ce_rises);
    // Every payload went on the air once, in order (what the receiver keeps
    // up with depends on its thread, so the air tells).
    Bytes aired;
    for (const AirPacket& packet : log.packets()) {
      if (!packet.is_ack && packet.payload.size() == 1) aired.push_back(packet.payload[0]);
    }
    Bytes in_order(c.acks.size());
    for (std::size_t n = 0; n < in_order.size(); ++n) in_order[n] = static_cast<std::uint8_t>(n);
    EXPECT_EQ(aired, in_order);
    EXPECT_EQ(violations_text(one_air), "");
  }
}

TEST_F(WorkerTest, CloseDropsQueuedJobsAndPowersThePartDown) {
  Harness harness(air);
  harness.worker().submit(configure(1, talking()));
  harness.worker().submit(job(2, JobKind::Receive));
  ASSERT_TRUE(harness.has(2));
  for (int id = 3; id < 50; ++id) harness.worker().submit(send(id, Bytes(32, 1)));
  harness.worker().close();
  ASSERT_TRUE(harness.has(kClosedJob));
  harness.worker().join();
  EXPECT_LT(harness.results.size(), 50u);
  Bytes tx{cmd::kReadRegister | reg::kConfig, cmd::kNop};
  Bytes rx(2);
  harness.part().transfer(tx, rx);
  EXPECT_EQ(rx[1] & bits::kPowerUp, 0);
}

namespace advertising = fake_ble::advertising;

// A BLE frame on channel 38 as the radio receives it: 32 bytes.
Bytes radio_frame(Bytes pdu) {
  Bytes payload = advertising::to_radio_payload(pdu, 38);
  payload.resize(32, 0x5A);
  return payload;
}

const Bytes kSample{0x42, 0x09, 0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xC1, 0x01, 0x02, 0x03};

TEST(UnframeBle, KeepsPdusAndCountsNoiseAndFailedCrcs) {
  Bytes corrupted = radio_frame(kSample);
  corrupted[9] ^= 0x04;
  Bytes too_long = radio_frame({0x42, 0xF0});
  struct Case {
    Bytes payload;
    std::size_t length;
    BleCounts counts;
  } cases[] = {{radio_frame(kSample), kSample.size(), {0, 0}},
               {corrupted, 0, {0, 1}},
               {too_long, 0, {1, 0}}};
  for (const Case& c : cases) {
    BleCounts counts;
    std::array<std::uint8_t, 32> pdu{};
    EXPECT_EQ(unframe_ble(c.payload, 38, pdu, counts), c.length);
    EXPECT_EQ(counts.noise, c.counts.noise);
    EXPECT_EQ(counts.crc_failures, c.counts.crc_failures);
    if (c.length != 0) {
      EXPECT_EQ(Bytes(pdu.begin(), pdu.begin() + 11), kSample);
    }
  }
}

// The settings that receive BLE advertisements on radio channel `channel`.
Settings ble_settings(std::uint8_t channel) {
  Settings ble;
  ble.channel = channel;
  ble.data_rate = kRate1Mbps;
  ble.crc_length = 0;
  ble.auto_ack = 0;
  ble.retry_count = 0;
  ble.address_width = 4;
  ble.payload_length = 32;
  ble.open_pipes = 0x01;
  ble.pipe0_address = {0x71, 0x91, 0x7D, 0x6B, 0x00};
  return ble;
}

TEST_F(WorkerTest, ABleReceiveHandsUpOnlyPdusAndCountsTheRest) {
  Harness scanner(air);
  Settings ble = ble_settings(26);
  scanner.worker().submit(configure(1, ble));
  Job receive = job(2, JobKind::Receive);
  receive.ble_channel = 38;
  scanner.worker().submit(receive);
  scanner.worker().submit(job(3, JobKind::ReceivedPower));
  ASSERT_TRUE(scanner.has(3));
  auto frame = [](Bytes payload) {
    AirPacket packet;
    packet.channel = 26;
    packet.address = {0x71, 0x91, 0x7D, 0x6B};
    packet.payload = std::move(payload);
    return packet;
  };
  Bytes corrupted = radio_frame(kSample);
  corrupted[9] ^= 0x04;
  air.transmit(frame(radio_frame({0x42, 0xF0})));
  air.transmit(frame(corrupted));
  air.transmit(frame(radio_frame(kSample)));
  ASSERT_TRUE(scanner.collect_until([&] { return !scanner.packets.empty(); }));
  EXPECT_EQ(Bytes(scanner.packets[0].payload().begin(), scanner.packets[0].payload().end()),
            kSample);
  scanner.worker().submit(job(4, JobKind::StopReceive));
  ASSERT_TRUE(scanner.has(4));
  const BleCounts counts = std::get<BleCounts>(scanner.result(4)->value);
  EXPECT_EQ(counts.noise, 1u);
  EXPECT_EQ(counts.crc_failures, 1u);
  EXPECT_EQ(scanner.packets.size(), 1u);
}

TEST_F(WorkerTest, ABleReceiveLeavesNothingForTheNextChannel) {
  Harness scanner(air);
  Settings ble = ble_settings(26);
  scanner.worker().submit(configure(1, ble));
  Job receive = job(2, JobKind::Receive);
  receive.ble_channel = 38;
  scanner.worker().submit(receive);
  scanner.worker().submit(job(3, JobKind::ReceivedPower));
  ASSERT_TRUE(scanner.has(3));
  AirPacket packet;
  packet.channel = 26;
  packet.address = {0x71, 0x91, 0x7D, 0x6B};
  packet.payload = radio_frame(kSample);
  // The window takes three; the two sent once it is full wait in the part's
  // FIFO, however late the thread emptied it.
  const auto send = [&](int count) {
    for (int n = 0; n < count; ++n) {
      air.transmit(packet);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  send(kReceiveWindow);
  ASSERT_TRUE(scanner.collect_until([&] { return scanner.packets.size() == kReceiveWindow; }));
  send(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  scanner.worker().submit(job(4, JobKind::StopReceive));
  ASSERT_TRUE(scanner.has(4));
  const BleCounts first = std::get<BleCounts>(scanner.result(4)->value);
  EXPECT_EQ(first.noise + first.crc_failures, 0u);
  scanner.worker().submit(configure(5, ble_settings(80)));
  Job next = job(6, JobKind::Receive);
  next.ble_channel = 39;
  scanner.worker().submit(next);
  scanner.worker().submit(job(7, JobKind::ReceivedPower));
  ASSERT_TRUE(scanner.has(7));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  scanner.worker().submit(job(8, JobKind::StopReceive));
  ASSERT_TRUE(scanner.has(8));
  const BleCounts second = std::get<BleCounts>(scanner.result(8)->value);
  EXPECT_EQ(second.noise, 0u);
  EXPECT_EQ(second.crc_failures, 0u);
  EXPECT_EQ(scanner.packets.size(), 5u);
}

}  // namespace
}  // namespace tevra_node::transceiver::driver_test
