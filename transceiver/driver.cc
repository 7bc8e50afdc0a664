#include "transceiver/driver.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "transceiver/batch.h"

namespace tevra_node::transceiver {
namespace {

using Clock = std::chrono::steady_clock;

// Integer promotion turns shifts and ors of bytes into int; this narrows the result back in one
// place.
constexpr std::uint8_t u8(int value) { return static_cast<std::uint8_t>(value); }

// The bytes open() writes to tell a part from an empty bus.
constexpr std::uint8_t kProbeChannel = 0x55;
// The 250 kbps bit sticks only on the later part, so reading this value back tells the two
// variants apart.
constexpr std::uint8_t kProbeRfSetup = 0x26;  // 250 kbps bit, 0 dBm

// io and retries keep their defaults here; send() fills in retries itself when no acknowledgement
// came.
Failure make_failure(Failure::Kind kind, std::string message) {
  Failure failure;
  failure.kind = kind;
  failure.message = std::move(message);
  return failure;
}

std::string hex(std::uint8_t byte) {
  // Room for "0x", two digits and the terminating zero: 0x55 gives "0x55".
  char text[5];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Whether every byte is `value`.
bool all_bytes(std::span<const std::uint8_t> bytes, std::uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [value](std::uint8_t b) { return b == value; });
}

std::uint8_t rf_setup_value(const Settings& settings, bool later_part) {
  int value = settings.pa_level << bits::kPowerShift;
  if (settings.data_rate == kRate2Mbps) value |= bits::kDataRateHigh;
  if (settings.data_rate == kRate250Kbps) value |= bits::kDataRateLow;
  if (!later_part && settings.lna_enable) value |= bits::kLnaEnable;
  return u8(value);
}

std::uint8_t retry_value(const Settings& settings) {
  return u8(settings.auto_retry_delay << bits::kRetryDelayShift | settings.auto_retry_count);
}

std::uint8_t feature_value(const Settings& settings) {
  return u8((settings.dynamic_payloads ? bits::kFeatureDynamicPayloads : 0) |
            (settings.ack_payloads ? bits::kFeatureAckPayloads : 0) |
            (settings.ask_no_ack ? bits::kFeatureAskNoAck : 0));
}

FifoState fifo_state(std::uint8_t status, std::uint8_t full, std::uint8_t empty) {
  // Full is tested first, so it wins if both bits are set; Occupied means neither full nor empty.
  if ((status & full) != 0) return FifoState::Full;
  return (status & empty) != 0 ? FifoState::Empty : FifoState::Occupied;
}

// The status byte carries the pipe number of the packet at the head of the receive FIFO, or
// kRxPipeEmpty when there is none. Callers must test for that value before using the result as a
// pipe.
std::uint8_t pipe_of(std::uint8_t status) {
  return u8((status & bits::kRxPipeMask) >> bits::kRxPipeShift);
}

// Steady-clock time: good for ordering and differences, but not a date, as its starting point is
// unspecified.
std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count());
}

// The config register for `settings` in the mode given.
std::uint8_t config_image(const Settings& settings, bool primary_rx, bool power_up) {
  int value = 0;
  if (!settings.rx_dr) value |= bits::kMaskRxDr;
  if (!settings.tx_ds) value |= bits::kMaskTxDs;
  if (!settings.tx_df) value |= bits::kMaskTxDf;
  if (settings.crc_length > 0) value |= bits::kCrcEnable;
  if (settings.crc_length > 1) value |= bits::kCrcTwoBytes;
  if (power_up) value |= bits::kPowerUp;
  if (primary_rx) value |= bits::kPrimaryRx;
  return u8(value);
}

// The settings after a reset, for the part found.
Settings reset_settings(bool later_part) {
  Settings settings;
  settings.lna_enable = !later_part;
  return settings;
}

}  // namespace

bool BlockingWaiter::wait_edge(EdgeLine& irq, std::chrono::microseconds timeout) {
  pollfd fd{irq.fd(), POLLIN, 0};
  // Rounds up to whole milliseconds, so 1500 us waits 2 ms and a short timeout does not become 0,
  // which would return at once.
  int ready = ::poll(&fd, 1, static_cast<int>((timeout.count() + 999) / 1000));
  // A timeout and a failed or interrupted poll() all count as no edge; the caller reads the status
  // register in each case.
  if (ready <= 0) return false;
  (void)irq.drain();
  return true;
}

// A wait shorter than the kernel's timer slack (50 us for a plain thread)
// is spun: sleeping would stretch a 15 us CE pulse to some 70 us.
void BlockingWaiter::sleep(std::chrono::microseconds duration) {
  if (duration > std::chrono::microseconds(50)) return std::this_thread::sleep_for(duration);
  const auto until = Clock::now() + duration;
  while (Clock::now() < until) {
  }
}

Failure system_failure(IoError error) {
  Failure failure;
  failure.kind = Failure::Kind::System;
  failure.io = std::move(error);
  return failure;
}

std::vector<RegisterValue> register_images(const Settings& s, bool later_part) {
  auto one = [](std::uint8_t address, std::uint8_t value) {
    return RegisterValue{address, {value}};
  };
  auto five = [](std::uint8_t address, const std::array<std::uint8_t, 5>& bytes) {
    return RegisterValue{address, {bytes.begin(), bytes.end()}};
  };
  std::vector<RegisterValue> images;
  images.push_back(one(reg::kAutoAck, u8(s.auto_ack & 0x3F)));
  images.push_back(one(reg::kRxPipesEnabled, u8(s.open_pipes & 0x3F)));
  images.push_back(one(reg::kAddressWidth, u8(s.address_length - 2)));
  images.push_back(one(reg::kRetry, retry_value(s)));
  images.push_back(one(reg::kRfChannel, s.channel));
  images.push_back(one(reg::kRfSetup, rf_setup_value(s, later_part)));
  images.push_back(five(reg::kRxAddressPipe0, s.pipe0_address));
  images.push_back(five(reg::kRxAddressPipe1, s.pipe1_address));
  for (int pipe = 2; pipe < kPipeCount; ++pipe) {
    images.push_back(one(reg::rx_address(pipe), s.pipe2_to_5[static_cast<std::size_t>(pipe - 2)]));
  }
  images.push_back(five(reg::kTxAddress, s.tx_address));
  for (int pipe = 0; pipe < kPipeCount; ++pipe) {
    const bool open = (s.open_pipes >> pipe & 1) != 0;
    images.push_back(one(reg::rx_payload_width(pipe), open ? s.payload_length : 0));
  }
  // The feature bits first: the dynamic-payload register needs them.
  images.push_back(one(reg::kFeature, feature_value(s)));
  images.push_back(one(reg::kDynamicPayload, s.dynamic_payloads ? 0x3F : 0));
  return images;
}

// Does no I/O; open() must run before the part is used. The bus and lines are kept by reference
// and must outlive the driver. irq may be null, and sends then poll on a timer.
Driver::Driver(SpiBus& bus, OutputLine& ce, EdgeLine* irq, Waiter& waiter)
    : bus_(bus), ce_(ce), irq_(irq), waiter_(waiter) {}

Status Driver::run(Batch& batch) {
  if (batch.contains(cmd::kFlushTx)) {
    for (auto& queue : ack_queue_) queue.clear();
  }
  if (auto error = error_of(batch.run(bus_))) return system_failure(std::move(*error));
  return {};
}

Status Driver::set_ce(bool high) {
  if (auto error = error_of(ce_.set(high))) return system_failure(std::move(*error));
  return {};
}

std::uint8_t Driver::config_value(bool primary_rx, bool power_up) const {
  return config_image(settings_, primary_rx, power_up);
}

// Waits out what remains of the start-up time since powered_at_, and returns at once if it has
// passed. Callers must set powered_at_ when they power the part up, and call this before raising
// CE.
void Driver::wait_start_up() {
  const auto ready = powered_at_ + kStartUpWait;
  const auto now = Clock::now();
  if (now < ready) {
    // The cast drops the fraction of a microsecond, so one is added to avoid waking early: 1499.7
    // us left becomes 1499, then 1500.
    waiter_.sleep(std::chrono::duration_cast<std::chrono::microseconds>(ready - now) +
                  std::chrono::microseconds(1));
  }
}

Outcome<PartInfo> Driver::open(bool with_reset) {
  receiving_ = false;
  leave_as_found_ = !with_reset;
  if (auto failure = error_of(set_ce(false))) return *failure;
  if (!with_reset) return find_part();
  Batch probe;
  const std::size_t nop = probe.add(cmd::kNop);
  probe.write_register(reg::kRfChannel, kProbeChannel);
  const std::size_t channel = probe.read_register(reg::kRfChannel);
  probe.write_register(reg::kRfSetup, kProbeRfSetup);
  const std::size_t rf_setup = probe.read_register(reg::kRfSetup);
  probe.write_register(reg::kFeature, bits::kFeatureAskNoAck);
  const std::size_t feature = probe.read_register(reg::kFeature);
  if (auto failure = error_of(run(probe))) return *failure;
  for (std::uint8_t stuck : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
    if (all_bytes(probe.all_replies(), stuck)) {
      return make_failure(Failure::Kind::NoTransceiver, "every byte read " + hex(stuck));
    }
  }
  if (probe.byte(channel) != kProbeChannel) {
    return make_failure(Failure::Kind::NoTransceiver,
                        "a written register did not read back (wrote " + hex(kProbeChannel) +
                            " to the RF channel, read " + hex(probe.byte(channel)) +
                            "; the status read " + hex(probe.status(nop)) + ")");
  }
  later_part_ = (probe.byte(rf_setup) & bits::kDataRateLow) != 0;
  const bool activate = !later_part_ && probe.byte(feature) == 0;

  settings_ = reset_settings(later_part_);
  Batch reset;
  reset.write_register(reg::kConfig, reset::kConfig);
  if (activate) reset.add(cmd::kActivate, {cmd::kActivateKey});
  for (const RegisterValue& image : register_images(settings_, later_part_)) {
    reset.write_register(image.address, image.bytes);
  }
  reset.write_register(reg::kStatus, bits::kEvents);
  reset.add(cmd::kFlushTx);
  reset.add(cmd::kFlushRx);
  const std::size_t config = reset.read_register(reg::kConfig);
  if (auto failure = error_of(run(reset))) return *failure;
  if (reset.byte(config) != reset::kConfig) {
    return make_failure(Failure::Kind::NoTransceiver,
                        "a written register did not read back (wrote " + hex(reset::kConfig) +
                            " to the config register, read " + hex(reset.byte(config)) + ")");
  }
  powered_ = false;
  primary_rx_ = false;
  pipe0_on_part_ = settings_.pipe0_address;
  return PartInfo{later_part_};
}

Status Driver::configure(const Settings& settings) {
  if (receiving_) return make_failure(Failure::Kind::State, "configure while receiving");
  const std::vector<RegisterValue> images = register_images(settings, later_part_);
  const std::uint8_t config_written = config_image(settings, false, true);
  // The writes, then the reads that check them, in one transfer. The part
  // keeps its registers when the transfer fails, and so do the settings.
  Batch batch;
  batch.write_register(reg::kConfig, config_written);
  for (const RegisterValue& image : images) batch.write_register(image.address, image.bytes);
  const std::size_t config = batch.read_register(reg::kConfig);
  for (const RegisterValue& image : images) batch.read_register(image.address, image.bytes.size());
  if (auto failure = error_of(run(batch))) return *failure;
  settings_ = settings;
  if (!powered_) powered_at_ = Clock::now();
  powered_ = true;
  primary_rx_ = false;
  pipe0_on_part_ = settings_.pipe0_address;

  if (batch.byte(config) != config_written) {
    return make_failure(Failure::Kind::NoTransceiver, "the config register read back " +
                                                          hex(batch.byte(config)) +
                                                          " after writing " + hex(config_written));
  }
  for (std::size_t i = 0; i < images.size(); ++i) {
    std::span<const std::uint8_t> got = batch.reply(config + 1 + i);
    if (!std::equal(got.begin(), got.end(), images[i].bytes.begin())) {
      return make_failure(Failure::Kind::NoTransceiver,
                          "register " + hex(images[i].address) + " read back " + hex(got[0]) +
                              " after writing " + hex(images[i].bytes[0]));
    }
  }
  return {};
}

namespace {

// What comes back while nothing drives MISO, or no part does: bit 7 set, or
// "data sent" with "maximum retries", which a part never reports together.
bool impossible_status(std::uint8_t status) {
  return (status & bits::kStatusUnused) != 0 ||
         (status & (bits::kTxDataSent | bits::kMaxRetries)) ==
             (bits::kTxDataSent | bits::kMaxRetries);
}

Failure stopped_answering(std::uint8_t status) {
  return make_failure(Failure::Kind::NoTransceiver,
                      "the part stopped answering (the status read " + hex(status) + ")");
}

// The first impossible status among the replies of `batch`'s commands.
std::optional<std::uint8_t> first_impossible(const Batch& batch) {
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (impossible_status(batch.status(i))) return batch.status(i);
  }
  return std::nullopt;
}

}  // namespace

// The check of open() without reset: reads only. What the part holds is not
// known, so the settings are taken as after a reset and the part as powered
// down (a power up waits the start-up time).
Outcome<PartInfo> Driver::find_part() {
  Batch look;
  const std::size_t nop = look.add(cmd::kNop);
  look.read_register(reg::kRfSetup);
  if (auto failure = error_of(run(look))) return *failure;
  for (std::uint8_t stuck : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
    if (all_bytes(look.all_replies(), stuck)) {
      return make_failure(Failure::Kind::NoTransceiver, "every byte read " + hex(stuck));
    }
  }
  // A status of 0x00 alone is a part holding a pipe-0 packet with no event
  // pending; with the RF setup also 0x00 it is the bus reading low (above).
  const std::uint8_t status = look.status(nop);
  if (impossible_status(status)) {
    return make_failure(Failure::Kind::NoTransceiver,
                        "no part answers (the status read " + hex(status) + ")");
  }
  later_part_ = true;
  settings_ = reset_settings(later_part_);
  powered_ = false;
  primary_rx_ = false;
  pipe0_on_part_ = settings_.pipe0_address;
  return PartInfo{later_part_};
}

// Waits until the transmission has ended: "data sent" or "maximum retries"
// in `status`. With the interrupt line the edge says so (and `status` is
// left for the caller to read); else the status is polled.
Status Driver::wait_for_end(std::uint8_t& status, bool& by_edge) {
  const bool edges = irq_ != nullptr && settings_.tx_ds && settings_.tx_df;
  by_edge = edges && waiter_.wait_edge(*irq_, std::chrono::milliseconds(10));
  if (by_edge) return {};
  edges_may_wait_ = true;  // an edge may still come, or one of an event not waited for
  if (!edges) waiter_.sleep(kSendPollInterval);
  const auto deadline = Clock::now() + kSendDeadline;
  for (;;) {
    Batch poll;
    poll.add(cmd::kNop);
    if (auto failure = error_of(run(poll))) return *failure;
    status = poll.status(0);
    if (impossible_status(status)) return stopped_answering(status);
    if ((status & (bits::kTxDataSent | bits::kMaxRetries)) != 0) return {};
    if (Clock::now() > deadline) {
      if (status == 0x00) return stopped_answering(status);
      return make_failure(Failure::Kind::Part,
                          "the transmission did not end within 250 ms: check that CE is wired to "
                          "the line given");
    }
    if (edges) {
      (void)waiter_.wait_edge(*irq_, std::chrono::milliseconds(10));
    } else {
      waiter_.sleep(kSendPollInterval);
    }
  }
}

// One message loads the payload (with the address and pipe changes the
// acknowledgement needs); CE pulses; after the end one message reads the
// status and the retries, clears the events, flushes what is left and puts
// the receive side back. An acknowledgement payload takes one more.
Outcome<SendResult> Driver::send(std::span<const std::uint8_t> payload, bool ack,
                                 bool resume_receive, std::vector<Packet>& earlier) {
  if (receiving_) return make_failure(Failure::Kind::State, "send while receiving");
  if (payload.empty() || payload.size() > kMaxPayload) {
    return make_failure(Failure::Kind::State, "a payload must hold 1 to 32 bytes");
  }
  const bool auto_ack = (settings_.auto_ack & 1) != 0;
  const bool waits_for_ack = ack && auto_ack;
  const bool no_ack_command = !ack && auto_ack;
  if (no_ack_command && !settings_.ask_no_ack) {
    return make_failure(Failure::Kind::State,
                        "a send without acknowledgement needs dynamic acknowledgement");
  }
  // The acknowledgement is heard on pipe 0 at the transmit address only.
  const bool swap_address = waits_for_ack && pipe0_on_part_ != settings_.tx_address;
  const bool open_pipe0 = waits_for_ack && (settings_.open_pipes & 1) == 0;
  const bool reads_ack_payload = waits_for_ack && settings_.ack_payloads;

  Batch load;
  const std::size_t before = load.add(cmd::kFlushTx);
  if (swap_address) load.write_register(reg::kRxAddressPipe0, settings_.tx_address);
  if (open_pipe0) load.write_register(reg::kRxPipesEnabled, u8(settings_.open_pipes | 1));
  load.write_register(reg::kStatus, bits::kEvents);
  const bool was_powered = powered_;
  if (primary_rx_ || !powered_) load.write_register(reg::kConfig, config_value(false, true));
  load.add(no_ack_command ? cmd::kWriteTxPayloadNoAck : cmd::kWriteTxPayload, payload);
  if (auto failure = error_of(run(load))) return *failure;
  if (std::optional<std::uint8_t> bad = first_impossible(load)) return stopped_answering(*bad);
  if (swap_address) pipe0_on_part_ = settings_.tx_address;
  if (!was_powered) powered_at_ = Clock::now();
  powered_ = true;
  primary_rx_ = false;
  // What the receive FIFO held before: an acknowledgement payload is told
  // from it by coming first, so the old packets are taken out and handed
  // back. Without acknowledgement payloads they stay in the part.
  if (reads_ack_payload && pipe_of(load.status(before)) != bits::kRxPipeEmpty) {
    Outcome<bool> taken = take(earlier, kFifoDepth);
    if (const Failure* failure = error_of(taken)) return *failure;
  }
  wait_start_up();

  if (auto failure = error_of(pulse_ce())) return *failure;

  std::uint8_t status = 0;
  bool by_edge = false;
  if (auto failure = error_of(wait_for_end(status, by_edge))) {
    shut_down_send(open_pipe0, resume_receive);
    return *failure;
  }
  Batch finish;
  const std::size_t cleared = finish.write_register(reg::kStatus, bits::kEvents);
  const std::size_t observe = finish.read_register(reg::kObserveTx);
  const std::size_t width = reads_ack_payload ? finish.add_read(cmd::kReadRxPayloadWidth, 1) : 0;
  finish.add(cmd::kFlushTx);
  add_receive_side(finish, open_pipe0, resume_receive);
  if (auto failure = error_of(run(finish))) return *failure;
  pipe0_on_part_ = settings_.pipe0_address;
  if (by_edge) status = finish.status(cleared);
  if (std::optional<std::uint8_t> bad = first_impossible(finish)) return stopped_answering(*bad);
  if ((status & (bits::kTxDataSent | bits::kMaxRetries)) == 0) {
    // The line fell, yet the status names no end: no part drives MISO.
    if (status == 0x00) return stopped_answering(status);
    return make_failure(Failure::Kind::Part, "the interrupt line fell before the send ended");
  }

  SendResult result;
  result.retries = finish.byte(observe) & bits::kRetransmitMask;
  // An acknowledgement payload raises "data received" with "data sent", on
  // pipe 0.
  const bool sent = (status & bits::kTxDataSent) != 0;
  const bool with_payload = (status & bits::kRxDataReady) != 0 && pipe_of(status) == 0;
  if (sent && reads_ack_payload && with_payload) {
    Outcome<std::optional<std::vector<std::uint8_t>>> read = read_ack_payload(finish.byte(width));
    if (const Failure* failure = error_of(read)) return *failure;
    result.ack_payload = std::move(*read);
  }
  if (resume_receive) {
    if (auto failure = error_of(enter_receive())) return *failure;
  }
  if (!sent) {
    Failure failure = make_failure(Failure::Kind::NoAck, "the payload was flushed");
    failure.retries = result.retries;
    return failure;
  }
  return result;
}

bool Driver::can_stream(std::span<const std::uint8_t> payload, bool ack) const {
  const bool auto_ack = (settings_.auto_ack & 1) != 0;
  const bool no_ack_command = !ack && auto_ack;
  // The older part may not stay transmitting for long without auto-ack.
  return later_part_ && !receiving_ && !(ack && auto_ack) &&
         (!no_ack_command || settings_.ask_no_ack) && !payload.empty() &&
         payload.size() <= kMaxPayload;
}

// The first payload of a stream: loaded as send() loads it, then CE rises
// and stays high.
Status Driver::stream_start(std::span<const std::uint8_t> payload, bool ack) {
  Batch load;
  load.add(cmd::kFlushTx);
  load.write_register(reg::kStatus, bits::kEvents);
  const bool was_powered = powered_;
  if (primary_rx_ || !powered_) load.write_register(reg::kConfig, config_value(false, true));
  load.add(payload_command(ack), payload);
  if (auto failure = error_of(run(load))) return *failure;
  if (std::optional<std::uint8_t> bad = first_impossible(load)) return stopped_answering(*bad);
  if (!was_powered) powered_at_ = Clock::now();
  powered_ = true;
  primary_rx_ = false;
  wait_start_up();
  drain_stale_edges();
  return set_ce(true);
}

// One more payload into the transmit FIFO while CE stays high: the part
// sends it as soon as the one before has left.
Status Driver::stream_add(std::span<const std::uint8_t> payload, bool ack) {
  Batch load;
  load.add(payload_command(ack), payload);
  if (auto failure = error_of(run(load))) return *failure;
  if (std::optional<std::uint8_t> bad = first_impossible(load)) return stopped_answering(*bad);
  return {};
}

// Waits for "data sent" with `in_flight` (1 or 2) payloads in the FIFO;
// how many have left. The FIFO status is read before "data sent" is
// cleared: empty, all of them left (and no later one can raise "data
// sent" unseen); else one did if "data sent" was set.
Outcome<int> Driver::stream_wait(int in_flight) {
  const bool by_edge = irq_ != nullptr && settings_.tx_ds;
  const auto deadline = Clock::now() + kSendDeadline;
  for (;;) {
    if (by_edge) {
      if (!waiter_.wait_edge(*irq_, std::chrono::milliseconds(10))) edges_may_wait_ = true;
    } else {
      waiter_.sleep(kSendPollInterval);
    }
    Batch check;
    const std::size_t fifo = check.read_register(reg::kFifoStatus);
    const std::size_t cleared = check.write_register(reg::kStatus, bits::kTxDataSent);
    if (auto failure = error_of(run(check))) return *failure;
    const std::uint8_t status = check.status(cleared);
    if (std::optional<std::uint8_t> bad = first_impossible(check)) return stopped_answering(*bad);
    if ((check.byte(fifo) & bits::kFifoTxEmpty) != 0) return in_flight;
    if ((status & bits::kTxDataSent) != 0) return 1;
    if (Clock::now() > deadline) {
      if (status == 0x00) return stopped_answering(status);
      return make_failure(Failure::Kind::Part,
                          "the transmission did not end within 250 ms: check that CE is wired to "
                          "the line given");
    }
  }
}

// CE low. After a stream that ended well, stream_wait() cleared the last
// "data sent"; after a failure, what is left in the FIFO is flushed.
Status Driver::stream_end(bool after_failure) {
  edges_may_wait_ = true;  // the last two may have left one edge or two
  Status low = set_ce(false);
  if (!after_failure) return low;
  Batch flush;
  flush.add(cmd::kFlushTx);
  flush.write_register(reg::kStatus, bits::kTxDataSent);
  if (auto failure = error_of(run(flush))) return *failure;
  return low;
}

std::uint8_t Driver::payload_command(bool ack) const {
  const bool auto_ack = (settings_.auto_ack & 1) != 0;
  return !ack && auto_ack ? cmd::kWriteTxPayloadNoAck : cmd::kWriteTxPayload;
}

// Takes the edges that came before this transmission, when there may be
// any: while receiving, after an edge wait that ran out, after a stream.
// A send whose edge was taken leaves none.
void Driver::drain_stale_edges() {
  if (irq_ == nullptr || !edges_may_wait_) return;
  (void)irq_->drain();
  edges_may_wait_ = false;
}

// The receive side as configure left it (pipe 0 closed again if the send
// opened it), and receive mode when `resume`.
void Driver::add_receive_side(Batch& batch, bool pipe0_opened, bool resume) const {
  if (pipe0_on_part_ != settings_.pipe0_address) {
    batch.write_register(reg::kRxAddressPipe0, settings_.pipe0_address);
  }
  if (pipe0_opened) {
    batch.write_register(reg::kRxPipesEnabled, u8(settings_.open_pipes & 0x3F));
  }
  if (resume) batch.write_register(reg::kConfig, config_value(true, true));
}

Status Driver::enter_receive() {
  primary_rx_ = true;
  edges_may_wait_ = true;
  if (auto failure = error_of(set_ce(true))) return *failure;
  receiving_ = true;
  receiving_since_ = Clock::now();
  return {};
}

// After a send that did not end: the payload flushed, the receive side back.
void Driver::shut_down_send(bool pipe0_opened, bool resume) {
  Batch batch;
  batch.add(cmd::kFlushTx);
  batch.write_register(reg::kStatus, bits::kEvents);
  add_receive_side(batch, pipe0_opened, resume);
  if (error_of(batch.run(bus_))) return;
  pipe0_on_part_ = settings_.pipe0_address;
  if (resume) (void)enter_receive();
}

// The acknowledgement payload of `length` bytes, the oldest in the FIFO.
Outcome<std::optional<std::vector<std::uint8_t>>> Driver::read_ack_payload(std::uint8_t length) {
  Batch read;
  const bool valid = length >= 1 && length <= kMaxPayload;
  const std::size_t index =
      valid ? read.add_read(cmd::kReadRxPayload, length) : read.add(cmd::kFlushRx);
  if (auto failure = error_of(run(read))) return *failure;
  if (!valid) return std::optional<std::vector<std::uint8_t>>();
  std::span<const std::uint8_t> bytes = read.reply(index);
  return std::optional<std::vector<std::uint8_t>>(std::in_place, bytes.begin(), bytes.end());
}

// Every event flag is cleared on the way in: one left set (by a transfer
// that failed) would hold the interrupt pin low, and no edge would come.
Status Driver::start_receive() {
  if (receiving_) return {};
  Batch batch;
  if (!primary_rx_ || !powered_) batch.write_register(reg::kConfig, config_value(true, true));
  batch.write_register(reg::kStatus, bits::kEvents);
  if (auto failure = error_of(run(batch))) return *failure;
  if (!powered_) powered_at_ = Clock::now();
  powered_ = true;
  primary_rx_ = true;
  wait_start_up();
  if (auto failure = error_of(set_ce(true))) return *failure;
  receiving_ = true;
  receiving_since_ = Clock::now();
  edges_may_wait_ = true;
  return {};
}

// Sends the oldest payload: the edges of earlier events taken, then CE
// high for the datasheet's pulse.
Status Driver::pulse_ce() {
  drain_stale_edges();
  if (auto failure = error_of(set_ce(true))) return *failure;
  waiter_.sleep(kCePulse);
  return set_ce(false);
}

Status Driver::stop_receive() {
  if (!receiving_) return {};
  receiving_ = false;
  // The part acknowledges a packet 130 us after it, on the air for tens of
  // microseconds more, and only while CE is high: a send that answers the
  // packet just taken waits for that acknowledgement to leave first.
  if (settings_.auto_ack != 0) {
    const auto since = Clock::now() - last_taken_;
    const auto window = settings_.data_rate == kRate250Kbps ? kAckWait250Kbps : kAckWait;
    if (since < window)
      waiter_.sleep(std::chrono::duration_cast<std::chrono::microseconds>(window - since));
  }
  return set_ce(false);
}

// The datasheet's sequence: read the payload, clear "data received", read
// the FIFO status, again while the FIFO holds more. With fixed widths the
// status byte that comes back with the FIFO status read names the next
// packet's pipe, so each further packet takes one transfer; a dynamic width
// takes its own read first. "Data sent" is cleared with "data received": in
// receive mode it says an acknowledgement payload went out, and left set it
// would hold the interrupt pin low.
Outcome<bool> Driver::take(std::vector<Packet>& out, std::size_t max) {
  constexpr std::uint8_t kReceiveEvents = bits::kRxDataReady | bits::kTxDataSent;
  const bool dynamic = settings_.dynamic_payloads;
  std::optional<std::uint8_t> next_status;
  for (std::size_t taken = 0; taken < max; ++taken) {
    std::uint8_t status = 0;
    std::uint8_t length = settings_.payload_length;
    if (dynamic || !next_status) {
      Batch head;
      const std::size_t index =
          dynamic ? head.add_read(cmd::kReadRxPayloadWidth, 1) : head.add(cmd::kNop);
      if (auto failure = error_of(run(head))) return *failure;
      status = head.status(index);
      if (dynamic) length = head.byte(index);
    } else {
      status = *next_status;
    }
    if (pipe_of(status) == bits::kRxPipeEmpty) {
      if ((status & kReceiveEvents) != 0) {
        Batch clear;
        clear.write_register(reg::kStatus, kReceiveEvents);
        if (auto failure = error_of(run(clear))) return *failure;
      }
      return false;
    }
    if (length < 1 || length > kMaxPayload) {
      Batch flush;
      flush.add(cmd::kFlushRx);
      flush.write_register(reg::kStatus, kReceiveEvents);
      if (auto failure = error_of(run(flush))) return *failure;
      return false;
    }
    Batch read;
    const std::size_t payload = read.add_read(cmd::kReadRxPayload, length);
    const std::size_t clear = read.write_register(reg::kStatus, kReceiveEvents);
    const std::size_t fifo = read.read_register(reg::kFifoStatus);
    if (auto failure = error_of(run(read))) return *failure;
    Packet packet;
    packet.pipe = pipe_of(status);
    packet.length = length;
    std::span<const std::uint8_t> bytes = read.reply(payload);
    std::copy(bytes.begin(), bytes.end(), packet.bytes.begin());
    packet.time_ns = now_ns();
    const bool empty = (read.byte(fifo) & bits::kFifoRxEmpty) != 0;
    const bool seen = ((status | read.status(clear)) & bits::kTxDataSent) != 0 ||
                      (read.byte(fifo) & bits::kFifoTxEmpty) != 0;
    Outcome<bool> sent = ack_went_out(packet.pipe, seen, !empty);
    if (const Failure* failure = error_of(sent)) return *failure;
    attribute_ack(packet, *sent);
    // With the transmit FIFO empty and no packet left to take, what the
    // queues still hold went out with packets taken before.
    if (empty && (read.byte(fifo) & bits::kFifoTxEmpty) != 0) {
      for (auto& queue : ack_queue_) queue.clear();
    }
    last_taken_ = Clock::now();
    out.push_back(packet);
    if (empty) return false;
    next_status = read.status(fifo);
  }
  return true;
}

// Whether an acknowledgement payload went back with the packet just read on
// `pipe`. "Data sent" seen since the packet before says so, and so does an
// empty transmit FIFO: one event flag covers several acknowledgements when
// the part received more than one packet between two reads. Not seen yet,
// the acknowledgement may still be on the air (it leaves a turnaround after
// the packet landed) unless the FIFO already holds a later packet, which
// came after it: the status is read again once it must have gone.
Outcome<bool> Driver::ack_went_out(std::uint8_t pipe, bool seen, bool more) {
  const auto& queue = ack_queue_[pipe];
  if (seen || more || queue.empty()) return seen;
  const bool slow = settings_.data_rate == kRate250Kbps;
  // The payload's air time: 8 us a byte at 1 Mbps, 4 at 2 Mbps, 32 at 250 kbps.
  const int us_per_byte = slow ? 32 : settings_.data_rate == kRate2Mbps ? 4 : 8;
  const auto air = std::chrono::microseconds(static_cast<int>(queue.front().size()) * us_per_byte);
  waiter_.sleep((slow ? kAckWait250Kbps : kAckWait) + air);
  Batch check;
  const std::size_t fifo = check.read_register(reg::kFifoStatus);
  if (auto failure = error_of(run(check))) return *failure;
  if ((check.status(fifo) & bits::kTxDataSent) == 0 &&
      (check.byte(fifo) & bits::kFifoTxEmpty) == 0) {
    return false;
  }
  Batch clear;
  clear.write_register(reg::kStatus, bits::kTxDataSent);
  if (auto failure = error_of(run(clear))) return *failure;
  return true;
}

void Driver::attribute_ack(Packet& packet, bool sent) {
  auto& queue = ack_queue_[packet.pipe];
  if (!sent || queue.empty()) return;
  const std::vector<std::uint8_t>& ack = queue.front();
  std::copy(ack.begin(), ack.end(), packet.ack.begin());
  packet.ack_length = static_cast<std::uint8_t>(ack.size());
  queue.pop_front();
}

Status Driver::write_ack_payload(int pipe, std::span<const std::uint8_t> payload) {
  if (pipe < 0 || pipe >= kPipeCount || payload.empty() || payload.size() > kMaxPayload) {
    return make_failure(Failure::Kind::State,
                        "an acknowledgement payload of 1 to 32 bytes, pipe 0-5");
  }
  // The status clocked out with the command is from before it: a full
  // transmit FIFO ignored the payload.
  Batch batch;
  const std::size_t index = batch.add(u8(cmd::kWriteAckPayload | pipe), payload);
  if (auto failure = error_of(run(batch))) return *failure;
  if ((batch.status(index) & bits::kStatusTxFull) != 0) {
    return make_failure(Failure::Kind::State,
                        "the transmit FIFO is full: the part holds three acknowledgement payloads "
                        "until acknowledgements carry them");
  }
  ack_queue_[static_cast<std::size_t>(pipe)].emplace_back(payload.begin(), payload.end());
  return {};
}

Outcome<FifoStatus> Driver::fifo() {
  Batch batch;
  const std::size_t index = batch.read_register(reg::kFifoStatus);
  if (auto failure = error_of(run(batch))) return *failure;
  if (impossible_status(batch.status(index))) return stopped_answering(batch.status(index));
  const std::uint8_t value = batch.byte(index);
  return FifoStatus{fifo_state(value, bits::kFifoTxFull, bits::kFifoTxEmpty),
                    fifo_state(value, bits::kFifoRxFull, bits::kFifoRxEmpty)};
}

Outcome<bool> Driver::received_power() {
  if (receiving_) {
    const auto valid = receiving_since_ + kSettlingTime;
    const auto now = Clock::now();
    if (now < valid) {
      waiter_.sleep(std::chrono::duration_cast<std::chrono::microseconds>(valid - now) +
                    std::chrono::microseconds(1));
    }
  }
  Batch batch;
  const std::size_t index = batch.read_register(reg::kReceivedPower);
  if (auto failure = error_of(run(batch))) return *failure;
  if (impossible_status(batch.status(index))) return stopped_answering(batch.status(index));
  return (batch.byte(index) & bits::kReceivedPower) != 0;
}

Status Driver::standby() {
  if (receiving_) return make_failure(Failure::Kind::State, "standby while receiving");
  if (auto failure = error_of(set_ce(false))) return *failure;
  if (!powered_) {
    Batch batch;
    batch.write_register(reg::kConfig, config_value(primary_rx_, true));
    if (auto failure = error_of(run(batch))) return *failure;
    powered_ = true;
    powered_at_ = Clock::now();
  }
  wait_start_up();
  return {};
}

Status Driver::power_down() {
  if (receiving_) return make_failure(Failure::Kind::State, "power down while receiving");
  if (auto failure = error_of(set_ce(false))) return *failure;
  Batch batch;
  batch.write_register(reg::kConfig, config_value(primary_rx_, false));
  if (auto failure = error_of(run(batch))) return *failure;
  powered_ = false;
  return {};
}

Outcome<std::vector<RegisterValue>> Driver::read_registers() {
  Batch batch;
  for (int address = 0; address <= reg::kFeature; ++address) {
    batch.read_register(u8(address), static_cast<std::size_t>(reg::width(u8(address))));
  }
  if (auto failure = error_of(run(batch))) return *failure;
  std::vector<RegisterValue> values;
  for (int address = 0; address <= reg::kFeature; ++address) {
    std::span<const std::uint8_t> bytes = batch.reply(static_cast<std::size_t>(address));
    values.push_back({u8(address), {bytes.begin(), bytes.end()}});
  }
  return values;
}

Outcome<bool> Driver::check_irq() {
  if (irq_ == nullptr) return make_failure(Failure::Kind::State, "no interrupt line to check");
  if (receiving_) return make_failure(Failure::Kind::State, "the IRQ check while receiving");
  if (auto failure = error_of(set_ce(false))) return *failure;
  constexpr int kMasks = bits::kMaskRxDr | bits::kMaskTxDs | bits::kMaskTxDf;
  // No retransmit: "maximum retries" after one attempt, or "data sent".
  Batch raise;
  raise.add(cmd::kFlushTx);
  raise.write_register(reg::kStatus, bits::kEvents);
  raise.write_register(reg::kRetry, 0);
  raise.write_register(reg::kConfig, u8(config_value(false, true) & ~kMasks));
  raise.add(cmd::kWriteTxPayload, {0x00});
  if (auto failure = error_of(run(raise))) return *failure;
  if (!powered_) powered_at_ = Clock::now();
  powered_ = true;
  primary_rx_ = false;
  wait_start_up();
  (void)irq_->drain();
  if (auto failure = error_of(set_ce(true))) return *failure;
  waiter_.sleep(kCePulse);
  if (auto failure = error_of(set_ce(false))) return *failure;
  const bool fell = waiter_.wait_edge(*irq_, kIrqCheckWait);

  Batch restore;
  const std::size_t status = restore.add(cmd::kNop);
  restore.write_register(reg::kStatus, bits::kEvents);
  restore.add(cmd::kFlushTx);
  restore.write_register(reg::kRetry, retry_value(settings_));
  restore.write_register(reg::kConfig, config_value(false, true));
  if (auto failure = error_of(run(restore))) return *failure;
  if ((restore.status(status) & (bits::kTxDataSent | bits::kMaxRetries)) == 0) {
    return make_failure(Failure::Kind::Part,
                        "the part raised no event after a CE pulse: check that CE is wired to "
                        "the line given");
  }
  return fell;
}

Status Driver::shut_down() {
  receiving_ = false;
  Status ce_low = set_ce(false);
  if (leave_as_found_) return ce_low;
  Batch batch;
  batch.write_register(reg::kConfig, config_value(primary_rx_, false));
  Status powered_down = run(batch);
  if (!error_of(powered_down)) powered_ = false;
  return error_of(ce_low) ? ce_low : powered_down;
}

Status Driver::send_on_channel(std::uint8_t channel, std::span<const std::uint8_t> payload) {
  if (receiving_) return make_failure(Failure::Kind::State, "send while receiving");
  if (payload.empty() || payload.size() > kMaxPayload) {
    return make_failure(Failure::Kind::State, "a payload must hold 1 to 32 bytes");
  }
  const bool auto_ack = (settings_.auto_ack & 1) != 0;
  if (auto_ack && !settings_.ask_no_ack) {
    return make_failure(Failure::Kind::State,
                        "a send without acknowledgement needs dynamic acknowledgement");
  }
  Batch load;
  load.write_register(reg::kRfChannel, u8(channel & 0x7F));
  load.write_register(reg::kStatus, bits::kEvents);
  const bool was_powered = powered_;
  if (primary_rx_ || !powered_) load.write_register(reg::kConfig, config_value(false, true));
  load.add(auto_ack ? cmd::kWriteTxPayloadNoAck : cmd::kWriteTxPayload, payload);
  if (auto failure = error_of(run(load))) return *failure;
  settings_.channel = u8(channel & 0x7F);
  if (!was_powered) powered_at_ = Clock::now();
  powered_ = true;
  primary_rx_ = false;
  wait_start_up();

  if (auto failure = error_of(pulse_ce())) return *failure;
  std::uint8_t status = 0;
  bool by_edge = false;
  Status waited = wait_for_end(status, by_edge);
  const bool ended = error_of(waited) == nullptr;
  if (ended && by_edge) {
    Batch read;
    read.add(cmd::kNop);
    if (auto failure = error_of(run(read))) return *failure;
    status = read.status(0);
    if (impossible_status(status)) return stopped_answering(status);
  }
  if (ended && (status & bits::kTxDataSent) != 0) return {};
  Batch flush;
  flush.add(cmd::kFlushTx);
  flush.write_register(reg::kStatus, bits::kEvents);
  if (auto failure = error_of(run(flush))) return *failure;
  if (!ended) return waited;
  return make_failure(Failure::Kind::NoAck, "the payload was flushed");
}

Status Driver::clear_events() {
  Batch batch;
  batch.write_register(reg::kStatus, bits::kEvents);
  return run(batch);
}

Status Driver::hop(std::uint8_t channel, std::vector<Packet>& left) {
  if (!receiving_) return make_failure(Failure::Kind::State, "a hop while not receiving");
  receiving_ = false;
  if (auto failure = error_of(set_ce(false))) return *failure;
  Batch tune;
  const std::size_t write = tune.write_register(reg::kRfChannel, u8(channel & 0x7F));
  if (auto failure = error_of(run(tune))) return *failure;
  settings_.channel = u8(channel & 0x7F);
  if (pipe_of(tune.status(write)) != bits::kRxPipeEmpty) {
    Outcome<bool> taken = take(left, kFifoDepth);
    if (const Failure* failure = error_of(taken)) return *failure;
  }
  if (auto failure = error_of(set_ce(true))) return *failure;
  receiving_ = true;
  receiving_since_ = Clock::now();
  return {};
}

Status Driver::tune(std::uint8_t channel) {
  if (receiving_) return make_failure(Failure::Kind::State, "a channel change while receiving");
  Batch batch;
  batch.write_register(reg::kRfChannel, u8(channel & 0x7F));
  if (auto failure = error_of(run(batch))) return *failure;
  settings_.channel = u8(channel & 0x7F);
  return {};
}

}  // namespace tevra_node::transceiver
