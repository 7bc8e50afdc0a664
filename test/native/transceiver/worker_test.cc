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
  // `irq_of`: the part whose interrupt pin the line follows (a line not
  // wired to this part), this part's when null.
  explicit Harness(SimulatedAir& air, PartKind kind = PartKind::Later,
                   std::shared_ptr<SimulatedPart> irq_of = nullptr)
      : part_(air.add_part(kind)) {
    auto part = part_;
    auto irq_part = irq_of ? irq_of : part_;
    worker_ = std::make_unique<Worker>(
        [this, part, irq_part]() -> Outcome<Devices> {
          Devices devices;
          auto bus = std::make_unique<FaultyBus>(std::make_unique<GatedBus>(part, gate));
          bus_ = bus.get();
          devices.bus = std::move(bus);
          devices.ce = std::make_unique<CountingCe>(part, ce_rises);
          devices.irq = std::move(*simulator::SimulatedIrqLine::open(irq_part));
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
      if (events.advertised) advertised = *events.advertised;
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
  // The bus the worker drives (valid once the open's result came).
  FaultyBus& bus() { return *bus_; }
  std::vector<JobResult> results;
  std::vector<Packet> packets;
  std::uint64_t advertised = 0;  // the last count of advertising events
  std::atomic<int> ce_rises{0};
  Gate gate;

 private:
  std::shared_ptr<SimulatedPart> part_;
  FaultyBus* bus_ = nullptr;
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

// talking() with dynamic payload widths and sends that may ask for no
// acknowledgement.
Settings dynamic_talking() {
  Settings settings = talking();
  settings.dynamic_payloads = true;
  settings.ask_no_ack = true;
  return settings;
}

// Configures with `settings` (job 1), then `receive` (job 2) and a
// received-power read (job 3, once listening for 130 us): true once that came.
bool listen(Harness& harness, const Settings& settings, Job receive = job(2, JobKind::Receive)) {
  harness.worker().submit(configure(1, settings));
  harness.worker().submit(std::move(receive));
  harness.worker().submit(job(3, JobKind::ReceivedPower));
  return harness.has(3);
}

// The receiver listening and the sender configured, both with `settings`.
bool link(Harness& receiver, Harness& sender, const Settings& settings) {
  sender.worker().submit(configure(1, settings));
  return listen(receiver, settings) && sender.has(1);
}

class WorkerTest : public ::testing::Test {
 protected:
  // Runs after the test body, when its harnesses are already destroyed, so violations caused while
  // a worker shuts down are caught too.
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
  for (const JobResult& result : harness.results) EXPECT_FALSE(error_of(result.status));
  EXPECT_TRUE(std::get<PartInfo>(harness.result(kOpenJob)->value).later_part);
  EXPECT_EQ(std::get<std::vector<RegisterValue>>(harness.result(3)->value)[reg::kRfChannel].bytes,
            Bytes{40});
}

TEST_F(WorkerTest, AFailedOpenIsPostedAndTheThreadEnds) {
  Harness harness(air, PartKind::DeadHigh);
  harness.worker().submit(job(1, JobKind::Fifo));
  ASSERT_TRUE(harness.has(kClosedJob));
  ASSERT_NE(harness.result(kOpenJob), nullptr);
  EXPECT_EQ(error_of(harness.result(kOpenJob)->status)->kind, Failure::Kind::NoTransceiver);
  EXPECT_EQ(harness.result(1), nullptr);
  harness.worker().join();
}

TEST_F(WorkerTest, ASlowConsumerMeetsTheWindowAndThenThePartsFifo) {
  Harness receiver(air);
  Harness sender(air);
  ASSERT_TRUE(link(receiver, sender, dynamic_talking()));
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
  Settings settings = dynamic_talking();
  settings.ack_payloads = true;
  ASSERT_TRUE(link(receiver, sender, settings));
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
    ASSERT_TRUE(link(receiver, sender, dynamic_talking()));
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
      EXPECT_FALSE(error_of(result.status)) << error_of(result.status)->message;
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
  EXPECT_EQ(peek(harness.part(), reg::kConfig)[0] & bits::kPowerUp, 0);
}

// What deafened a receive loop that waits for edges: an event flag left set
// holds the interrupt pin low, so no edge comes again (a failed read, a
// failed last transfer of a send, "data sent" of an acknowledgement payload
// at the receiver), or the line is not the part's at all. Each case upsets
// loop A; then B sends three packets, which A must hand up.
struct DeafCase {
  const char* name;
  bool wrong_line;
  bool ack_payloads;
  std::function<void(Harness& a, SimulatedPart& part)> upset;
};

// The first command of take(): the status, with the dynamic width.
bool reads_width(const Call& call) { return call.front()[0] == cmd::kReadRxPayloadWidth; }

void send_failing(Harness& a, FaultyBus::Rule rule) {
  a.bus().set_rule(once(std::move(rule)));
  a.worker().submit(send(50, Bytes{0x50}));
  ASSERT_TRUE(a.has(50));
  ASSERT_TRUE(error_of(a.result(50)->status));
  EXPECT_EQ(error_of(a.result(50)->status)->io.error_number, EIO);
}

const DeafCase kDeafCases[] = {
    {"a status read fails while data received is set", false, false,
     [](Harness& a, SimulatedPart& part) {
       a.bus().set_rule(
           once([&part](const Call& call) { return reads_width(call) && part.irq_asserted(); }));
     }},
    {"the last transfer of a send fails", false, false,
     [](Harness& a, SimulatedPart&) {
       send_failing(a, [](const Call& call) {
         return writes_register(call, reg::kConfig) && writes_register(call, reg::kStatus) &&
                !has_command(call, cmd::kWriteTxPayload);
       });
     }},
    {"the first message of a send fails", false, true,
     [](Harness& a, SimulatedPart&) {
       send_failing(a, [](const Call& call) { return has_command(call, cmd::kWriteTxPayload); });
     }},
    {"an acknowledgement payload goes out", false, true,
     [](Harness& a, SimulatedPart&) {
       Job ack = job(50, JobKind::WriteAckPayload);
       ack.pipe = 1;
       ack.payload = {0xAC};
       a.worker().submit(ack);
       ASSERT_TRUE(a.has(50));
     }},
    {"the IRQ line is another part's", true, false, [](Harness&, SimulatedPart&) {}},
};

void hear_after(SimulatedAir& air, const DeafCase& c) {
  std::shared_ptr<SimulatedPart> idle = air.add_part();
  Harness a(air, PartKind::Later, c.wrong_line ? idle : nullptr);
  Harness b(air);
  Settings settings = talking();
  settings.dynamic_payloads = true;
  settings.ack_payloads = c.ack_payloads;
  for (Harness* h : {&a, &b}) ASSERT_TRUE(listen(*h, settings));
  c.upset(a, a.part());
  for (std::uint8_t n = 0; n < 3; ++n) {
    b.worker().submit(send(10 + n, Bytes{n}));
    ASSERT_TRUE(b.has(10 + n));
    ASSERT_FALSE(error_of(b.result(10 + n)->status)) << error_of(b.result(10 + n)->status)->message;
  }
  ASSERT_TRUE(a.collect_until([&] { return a.packets.size() >= 3; }));
  for (std::uint8_t n = 0; n < 3; ++n) EXPECT_EQ(a.packets[n].bytes[0], n);
}

TEST_F(WorkerTest, NothingLeavesTheReceiveLoopDeaf) {
  for (const DeafCase& c : kDeafCases) {
    SCOPED_TRACE(c.name);
    hear_after(air, c);
  }
}

// Close releases the devices whatever failed, and hands back the failure of
// the power-down write that left the part powered up.
TEST_F(WorkerTest, AFailedPowerDownIsTheFailureOfClose) {
  Harness harness(air);
  harness.worker().submit(configure(1, talking()));
  ASSERT_TRUE(harness.has(1));
  harness.bus().set_rule([](const Call& call) { return writes_register(call, reg::kConfig); });
  harness.worker().close();
  ASSERT_TRUE(harness.has(kClosedJob));
  harness.worker().join();
  const JobResult* closed = harness.result(kClosedJob);
  ASSERT_TRUE(error_of(closed->status));
  EXPECT_EQ(error_of(closed->status)->kind, Failure::Kind::System);
  EXPECT_EQ(error_of(closed->status)->io.error_number, EIO);
}

namespace advertising = fake_ble::advertising;

// A BLE frame on `ble_channel` as the radio receives it: 32 bytes.
Bytes radio_frame(Bytes pdu, std::uint8_t ble_channel = 38) {
  Bytes payload = advertising::to_radio_payload(pdu, ble_channel);
  payload.resize(32, 0x5A);
  return payload;
}

// The second byte is the length: 9 bytes after the two header bytes make the 11 bytes of this PDU.
const Bytes kSample{0x42, 0x09, 0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xC1, 0x01, 0x02, 0x03};

// kSample's frame on channel 38 with a bit of its CRC flipped.
Bytes corrupted_frame() {
  Bytes corrupted = radio_frame(kSample);
  corrupted[9] ^= 0x04;
  return corrupted;
}

TEST(UnframeBle, KeepsPdusAndCountsNoiseAndFailedCrcs) {
  Bytes too_long = radio_frame({0x42, 0xF0});
  struct Case {
    Bytes payload;
    std::size_t length;
    ReceiveCounts counts;
  } cases[] = {{radio_frame(kSample), kSample.size(), {0, 0}},
               {corrupted_frame(), 0, {0, 1}},
               {too_long, 0, {1, 0}}};
  for (const Case& c : cases) {
    ReceiveCounts counts;
    std::array<std::uint8_t, 32> pdu{};
    EXPECT_EQ(unframe_ble(c.payload, 38, pdu, counts), c.length);
    EXPECT_EQ(counts.noise, c.counts.noise);
    EXPECT_EQ(counts.crc_failures, c.counts.crc_failures);
    if (c.length != 0) {
      EXPECT_EQ(Bytes(pdu.begin(), pdu.begin() + 11), kSample);
    }
  }
}

// A receive of BLE frames on `ble_channel`.
Job ble_receive(std::int64_t id, std::uint8_t ble_channel) {
  Job receive = job(id, JobKind::Receive);
  receive.ble_channel = ble_channel;
  return receive;
}

TEST_F(WorkerTest, ABleReceiveHandsUpOnlyPdusAndCountsTheRest) {
  Harness scanner(air);
  ASSERT_TRUE(listen(scanner, ble_settings(26), ble_receive(2, 38)));
  air.transmit(ble_packet(26, radio_frame({0x42, 0xF0})));
  air.transmit(ble_packet(26, corrupted_frame()));
  air.transmit(ble_packet(26, radio_frame(kSample)));
  ASSERT_TRUE(scanner.collect_until([&] { return !scanner.packets.empty(); }));
  EXPECT_EQ(Bytes(scanner.packets[0].payload().begin(), scanner.packets[0].payload().end()),
            kSample);
  scanner.worker().submit(job(4, JobKind::StopReceive));
  ASSERT_TRUE(scanner.has(4));
  const ReceiveCounts counts = std::get<ReceiveCounts>(scanner.result(4)->value);
  EXPECT_EQ(counts.noise, 1u);
  EXPECT_EQ(counts.crc_failures, 1u);
  EXPECT_EQ(scanner.packets.size(), 1u);
}

TEST_F(WorkerTest, ABleReceiveLeavesNothingForTheNextChannel) {
  Harness scanner(air);
  ASSERT_TRUE(listen(scanner, ble_settings(26), ble_receive(2, 38)));
  const AirPacket packet = ble_packet(26, radio_frame(kSample));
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
  const ReceiveCounts first = std::get<ReceiveCounts>(scanner.result(4)->value);
  EXPECT_EQ(first.noise + first.crc_failures, 0u);
  scanner.worker().submit(configure(5, ble_settings(80)));
  scanner.worker().submit(ble_receive(6, 39));
  scanner.worker().submit(job(7, JobKind::ReceivedPower));
  ASSERT_TRUE(scanner.has(7));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  scanner.worker().submit(job(8, JobKind::StopReceive));
  ASSERT_TRUE(scanner.has(8));
  const ReceiveCounts second = std::get<ReceiveCounts>(scanner.result(8)->value);
  EXPECT_EQ(second.noise, 0u);
  EXPECT_EQ(second.crc_failures, 0u);
  EXPECT_EQ(scanner.packets.size(), 5u);
}

// The position of a result among those handed back, or -1.
std::ptrdiff_t position(const std::vector<JobResult>& results, std::int64_t id) {
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].id == id) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

TEST_F(WorkerTest, AdvertisesEachEventOnItsChannelsInTurnUntilStopped) {
  AirLog log(air);
  Harness advertiser(air);
  Job advertise = job(1, JobKind::Advertise);
  advertise.settings = ble_settings(2);
  const Bytes first(32, 0x11);
  const Bytes second(32, 0x22);
  advertise.advertising.interval = std::chrono::milliseconds(20);
  advertise.advertising.report_events = true;
  advertise.advertising.events = {{{2, first}, {26, first}, {80, first}},
                                  {{2, second}, {26, second}, {80, second}}};
  advertiser.worker().submit(advertise);
  ASSERT_TRUE(advertiser.collect_until([&] { return advertiser.advertised >= 4; }));
  EXPECT_EQ(advertiser.result(1), nullptr) << "the job's result comes at its end";
  advertiser.worker().submit(job(2, JobKind::StopAdvertise));
  ASSERT_TRUE(advertiser.has(2));
  ASSERT_NE(advertiser.result(1), nullptr);
  EXPECT_FALSE(error_of(advertiser.result(1)->status));
  EXPECT_FALSE(error_of(advertiser.result(2)->status));
  EXPECT_LT(position(advertiser.results, 1), position(advertiser.results, 2));

  const std::vector<AirPacket> sent = log.packets();
  ASSERT_GE(sent.size(), 12u);
  ASSERT_EQ(sent.size() % 3, 0u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const std::uint8_t channels[] = {2, 26, 80};
    EXPECT_EQ(sent[i].channel, channels[i % 3]) << "packet " << i;
    EXPECT_EQ(sent[i].payload, (i / 3) % 2 == 0 ? first : second) << "packet " << i;
  }
  // Standby in transmit mode, the events cleared.
  EXPECT_EQ(peek(advertiser.part(), reg::kConfig)[0] & (bits::kPowerUp | bits::kPrimaryRx),
            bits::kPowerUp);
  EXPECT_EQ(peek(advertiser.part(), reg::kStatus)[0] & bits::kEvents, 0);
}

TEST_F(WorkerTest, RefusesToAdvertiseBesideAPlainReceiveAndToScanWhileAdvertising) {
  Harness harness(air);
  Job advertise = job(1, JobKind::Advertise);
  advertise.settings = ble_settings(2);
  advertise.advertising.interval = std::chrono::milliseconds(20);
  advertise.advertising.events = {{{2, Bytes(32, 1)}}};
  Job scan = job(2, JobKind::Scan);
  scan.settings = ble_settings(2);
  scan.scan.channels = {37, 38};
  scan.scan.dwell = std::chrono::milliseconds(5);
  harness.worker().submit(advertise);
  harness.worker().submit(scan);
  ASSERT_TRUE(harness.has(2));
  ASSERT_TRUE(error_of(harness.result(2)->status));
  EXPECT_EQ(error_of(harness.result(2)->status)->kind, Failure::Kind::State);
  harness.worker().submit(job(3, JobKind::StopAdvertise));
  harness.worker().submit(job(4, JobKind::Receive));
  advertise.id = 5;
  harness.worker().submit(advertise);
  ASSERT_TRUE(harness.has(5));
  EXPECT_FALSE(error_of(harness.result(4)->status));
  ASSERT_TRUE(error_of(harness.result(5)->status));
  EXPECT_EQ(error_of(harness.result(5)->status)->kind, Failure::Kind::State);
}

// A frame of kSample on a BLE channel, whitened for it.
AirPacket ble_frame(std::uint8_t rf_channel, std::uint8_t ble_channel) {
  return ble_packet(rf_channel, radio_frame(kSample, ble_channel));
}

// A scan of BLE channels 37 and 39, 3 ms on each, from the BLE settings on
// radio channel `rf_channel`.
Job scan_job(std::int64_t id, std::uint8_t rf_channel) {
  Job scan = job(id, JobKind::Scan);
  scan.settings = ble_settings(rf_channel);
  scan.scan.channels = {37, 39};
  scan.scan.dwell = std::chrono::milliseconds(3);
  return scan;
}

// A frame on each of the two scanned channels, whitened for it, every half
// millisecond until stopped.
class FrameStream {
 public:
  explicit FrameStream(SimulatedAir& air)
      : thread_([this, &air] {
          while (sending_) {
            air.transmit(ble_frame(2, 37));
            air.transmit(ble_frame(80, 39));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
          }
        }) {}
  ~FrameStream() { stop(); }
  void stop() {
    sending_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> sending_{true};
  std::thread thread_;
};

// Whether a packet from the `from`th on was heard on BLE channel `channel`.
bool heard_on(const std::vector<Packet>& packets, std::uint8_t channel, std::size_t from = 0) {
  return std::any_of(packets.begin() + static_cast<std::ptrdiff_t>(from), packets.end(),
                     [&](const Packet& packet) { return packet.ble_channel == channel; });
}

TEST_F(WorkerTest, AdvertisesBetweenTheHopsOfAScanThatKeepsHearing) {
  AirLog log(air);
  Harness radio(air);
  radio.worker().submit(scan_job(1, 2));
  ASSERT_TRUE(radio.has(1));
  ASSERT_FALSE(error_of(radio.result(1)->status));
  Job advertise = job(2, JobKind::Advertise);
  const Bytes ours(32, 0x33);
  advertise.advertising.interval = std::chrono::milliseconds(20);
  advertise.advertising.report_events = true;
  advertise.advertising.events = {{{2, ours}, {26, ours}, {80, ours}}};
  radio.worker().submit(advertise);

  FrameStream frames(air);
  std::size_t given = 0;  // packets consumed
  const auto consume = [&] {
    radio.worker().consumed(static_cast<int>(radio.packets.size() - given));
    given = radio.packets.size();
  };
  std::size_t from = 0;  // the first packet heard since the advertising started
  const bool alternated = radio.collect_until([&] {
    consume();
    if (radio.advertised == 0) from = radio.packets.size();
    return radio.advertised >= 4 && heard_on(radio.packets, 37, from) &&
           heard_on(radio.packets, 39, from);
  });
  EXPECT_TRUE(alternated) << "events sent: " << radio.advertised;
  EXPECT_EQ(radio.result(2), nullptr) << "the advertising runs until stopped";
  radio.worker().submit(job(3, JobKind::StopAdvertise));
  ASSERT_TRUE(radio.has(3));
  EXPECT_FALSE(error_of(radio.result(2)->status));
  EXPECT_FALSE(error_of(radio.result(3)->status));
  from = radio.packets.size();
  const bool still_scanning = radio.collect_until([&] {
    consume();
    return heard_on(radio.packets, 37, from) && heard_on(radio.packets, 39, from);
  });
  frames.stop();
  EXPECT_TRUE(still_scanning) << "the scan goes on once the advertising stopped";
  radio.worker().submit(job(4, JobKind::StopReceive));
  ASSERT_TRUE(radio.has(4));
  const ReceiveCounts counts = std::get<ReceiveCounts>(radio.result(4)->value);
  EXPECT_EQ(counts.crc_failures, 0u) << "each frame un-framed with its channel's whitening";
  EXPECT_EQ(counts.noise, 0u);

  std::vector<std::uint8_t> channels;
  for (const AirPacket& packet : log.packets()) {
    if (packet.payload == ours) channels.push_back(packet.channel);
  }
  ASSERT_GE(channels.size(), 12u);
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const std::uint8_t order[] = {2, 26, 80};
    EXPECT_EQ(channels[i], order[i % 3]) << "frame " << i;
  }
}

TEST_F(WorkerTest, AScanHopsAcrossItsChannelsAndSaysWhereEachPduWasHeard) {
  Harness scanner(air);
  scanner.worker().submit(scan_job(1, 40));
  ASSERT_TRUE(scanner.has(1));
  ASSERT_FALSE(error_of(scanner.result(1)->status));
  FrameStream frames(air);  // until both were heard
  const bool both = scanner.collect_until([&] {
    scanner.worker().consumed(static_cast<int>(scanner.packets.size()));
    return heard_on(scanner.packets, 37) && heard_on(scanner.packets, 39);
  });
  frames.stop();
  EXPECT_TRUE(both);
  scanner.worker().submit(job(2, JobKind::StopReceive));
  ASSERT_TRUE(scanner.has(2));
  for (const Packet& packet : scanner.packets) {
    EXPECT_EQ(Bytes(packet.payload().begin(), packet.payload().end()), kSample);
  }
  const ReceiveCounts counts = std::get<ReceiveCounts>(scanner.result(2)->value);
  EXPECT_EQ(counts.crc_failures, 0u) << "every frame un-framed with its own channel's whitening";
  EXPECT_EQ(counts.noise, 0u);
}

}  // namespace
}  // namespace tevra_node::transceiver::driver_test
