// The part's modes and their timings, and its settings as the registers hold
// them.
#include "transceiver/simulator/radio.h"

#include <chrono>

#include "transceiver/registers.h"
#include "transceiver/simulator/air_core.h"

namespace tevra_node::transceiver::simulator::detail {
Radio::Radio(AirCore& air, int index, PartKind kind)
    : air_(air), index_(index), kind_(kind), registers_(kind) {}

void Radio::configure_spi(std::uint64_t now, std::uint8_t mode, std::uint32_t speed_hz,
                          std::uint8_t bits) {
  if (mode != 0) violation(now, "SPI mode " + std::to_string(mode) + " (the part needs mode 0)");
  if (speed_hz > kMaxSpiSpeedHz) {
    violation(now, "SPI clock of " + std::to_string(speed_hz) + " Hz (over 10 MHz)");
  }
  if (bits != 8) violation(now, "SPI words of " + std::to_string(bits) + " bits (not 8)");
}

// Calls that don't change the level return early, so ce_rose_at_ keeps the time of the real rise.
// The rise is stamped with `edge` rather than `now`, because ce_fell() measures the pulse between
// pin changes and not between calls.
void Radio::set_ce(std::uint64_t now, std::uint64_t edge, bool high) {
  if (high == ce_ || kind_ == PartKind::DeadLow || kind_ == PartKind::DeadHigh) return;
  ce_ = high;
  if (!high) {
    ce_fell(now, edge);
  } else {
    ce_rose_at_ = edge;
    const bool transmit = !(registers_.get(reg::kConfig) & bits::kPrimaryRx);
    const bool has_payload = !tx_fifo_.empty() || reuse_;
    // Start-up can't be cut short by CE. If a payload is waiting, the early rise is recorded, and
    // the flag set here makes settle() stop in standby instead of sending.
    if ((mode_ == Mode::PowerDown || mode_ == Mode::StartingUp) && transmit && has_payload) {
      violation(now, "CE raised to send before the part was powered up and settled");
      send_blocked_ = true;
    } else if (mode_ == Mode::Standby) {
      // Only this path passes true, marking a send whose CE pulse still has to prove long enough.
      // A rise in the modes not handled here changes only ce_, which settle(), packet_done() and
      // ack_sent() read later.
      if (transmit) {
        start_tx(now, true);
      } else {
        start_rx(now);
      }
    }
  }
  update_irq();
}

// Listening has no timer armed, so leaving it needs no disarm(), while an abandoned settling does,
// or its timer would still be live.
void Radio::ce_fell(std::uint64_t now, std::uint64_t edge) {
  if (mode_ == Mode::Listening) {
    mode_ = Mode::Standby;
  } else if (mode_ == Mode::TxSettling && pulse_pending_ && edge - ce_rose_at_ <= ns(kMinCePulse)) {
    violation(now, "CE pulse of " + std::to_string((edge - ce_rose_at_) / 1000) +
                       " us (10 us or less): nothing sent");
    disarm();
    mode_ = Mode::Standby;
  } else if (mode_ == Mode::Standby) {
    send_blocked_ = false;
  }
  // A transmission under way, or an acknowledgement being sent, completes.
}

bool Radio::irq_asserted() const {
  const std::uint8_t masks = registers_.get(reg::kConfig);
  // The mask bits sit at the same positions as the events they silence. A masked event stays in
  // events_ and can be read in the status, but doesn't pull the pin low.
  return (events_ & ~masks & bits::kEvents) != 0;
}

// Only the change from high to low is reported. A second event while the pin is already low gives
// no new call, so every unmasked event has to be cleared before another edge can come.
void Radio::update_irq() {
  const bool low = irq_asserted();
  if (low && !irq_low_) air_.irq_fell(index_);
  irq_low_ = low;
}

void Radio::violation(std::uint64_t now, std::string what) {
  air_.record(now, index_, std::move(what));
}

// Raising the epoch makes any earlier timer stale, so at most one is live per radio. The timer
// carries no purpose of its own: on_timer() takes it from mode_, which therefore has to name the
// phase that is ending.
void Radio::arm(std::uint64_t at) {
  ++epoch_;
  air_.schedule_timer(at, index_, epoch_);
}

void Radio::on_timer(std::uint64_t now, std::uint64_t epoch) {
  if (epoch != epoch_) return;
  switch (mode_) {
    case Mode::StartingUp:
      settle(now);
      break;
    case Mode::TxSettling:
      go_on_air(now);
      break;
    case Mode::TxOnAir:
      on_air_end(now);
      break;
    case Mode::AckWait:
      on_ack_timeout(now);
      break;
    case Mode::AckTurnaround:
      send_ack(now);
      break;
    case Mode::AckOnAir:
      ack_sent(now);
      break;
    default:
      break;
  }
  update_irq();
}

bool Radio::in_rx_or_tx() const {
  return mode_ != Mode::PowerDown && mode_ != Mode::StartingUp && mode_ != Mode::Standby;
}

// The register already holds the new value, hence `before`. Writing the same power and receive
// bits again leaves the mode and its timer alone.
void Radio::config_changed(std::uint64_t now, std::uint8_t before) {
  const std::uint8_t after = registers_.get(reg::kConfig);
  if (!(after & bits::kPowerUp)) {
    disarm();
    mode_ = Mode::PowerDown;
  } else if (!(before & bits::kPowerUp)) {
    mode_ = Mode::StartingUp;
    send_blocked_ = false;
    arm(now + ns(kStartUpTime));
  } else if (((before ^ after) & bits::kPrimaryRx) && mode_ != Mode::StartingUp) {
    disarm();
    mode_ = Mode::Standby;
    enter_active_mode(now);
  }
}

void Radio::settle(std::uint64_t now) {
  mode_ = Mode::Standby;
  if (!send_blocked_) enter_active_mode(now);
}

// From standby with CE high: receive, or transmit what the FIFO holds.
void Radio::enter_active_mode(std::uint64_t now) {
  if (!ce_) return;
  if (registers_.get(reg::kConfig) & bits::kPrimaryRx) {
    start_rx(now);
  } else {
    start_tx(now, false);
  }
}

void Radio::start_rx(std::uint64_t now) {
  mode_ = Mode::Listening;
  // The mode changes at once, but hears_signal() compares this time with a packet's start, so a
  // packet that began during settling is missed even if it ends later.
  listen_from_ = now + ns(kSettlingTime);
  received_power_ = false;
}

void Radio::start_tx(std::uint64_t now, bool from_pulse) {
  // The mode stays as it is, and a later write_payload() finds standby with CE high and starts the
  // send. Reuse counts only once a packet has been completed, as last_sent_ is empty before that.
  if (tx_fifo_.empty() && !(reuse_ && last_sent_)) return;  // standby-II
  // Clearing the event through the status register doesn't restart the send by itself; another
  // trigger, such as a CE rise or a payload write, has to call this again.
  if (events_ & bits::kMaxRetries) {
    violation(now, "transmit while maximum retries is set");
    return;
  }
  mode_ = Mode::TxSettling;
  pulse_pending_ = from_pulse;
  arm(now + ns(kSettlingTime));
}

// The settings are copied when the packet is built, so retransmits of on_air_ keep its channel and
// rate. The callers fill in the pid, the payload and the flags.
AirPacket Radio::frame(const std::vector<std::uint8_t>& address) const {
  AirPacket packet;
  packet.channel = channel();
  packet.data_rate = data_rate();
  packet.address = address;
  packet.crc_length = crc_length();
  return packet;
}

int Radio::address_width() const {
  const int code = registers_.get(reg::kAddressWidth) & 3;
  // Codes 1, 2 and 3 give 3, 4 and 5 bytes. Code 0 is recorded as a violation when written, yet
  // still works as a width of 2.
  return code == 0 ? 2 : code + 2;
}

std::vector<std::uint8_t> Radio::pipe_address(int pipe) const {
  const auto width = static_cast<std::size_t>(address_width());
  const auto base = registers_.bytes(pipe == 0 ? reg::kRxAddressPipe0 : reg::kRxAddressPipe1);
  std::vector<std::uint8_t> address(base.begin(),
                                    base.begin() + static_cast<std::ptrdiff_t>(width));
  // Pipes from 2 up store one byte of their own and share the rest with pipe 1, so changing pipe
  // 1's address moves them too.
  if (pipe >= 2) address[0] = registers_.get(reg::rx_address(pipe));
  return address;
}

std::uint8_t Radio::channel() const { return registers_.get(reg::kRfChannel) & 0x7F; }

std::uint8_t Radio::data_rate() const {
  const std::uint8_t setup = registers_.get(reg::kRfSetup);
  // Other kinds ignore the low-rate bit, and the high-rate bit alone decides for them.
  if (kind_ == PartKind::Later && (setup & bits::kDataRateLow)) {
    return (setup & bits::kDataRateHigh) ? kRate1Mbps : kRate250Kbps;  // 11 is reserved
  }
  return (setup & bits::kDataRateHigh) ? kRate2Mbps : kRate1Mbps;
}

// The CRC is forced on while any pipe has auto-ack.
std::uint8_t Radio::crc_length() const {
  const std::uint8_t config = registers_.get(reg::kConfig);
  const bool on = (config & bits::kCrcEnable) || (registers_.get(reg::kAutoAck) & 0x3F);
  if (!on) return 0;
  // The length comes from the configuration even when auto-ack forces the CRC on: with the enable
  // bit clear and the two-byte bit set, the result is 2.
  return (config & bits::kCrcTwoBytes) ? 2 : 1;
}

bool Radio::auto_ack(int pipe) const { return (registers_.get(reg::kAutoAck) >> pipe & 1) != 0; }

bool Radio::dynamic_payload(int pipe) const {
  // All three settings have to agree; if one is missing, accept_payload() falls back to the pipe's
  // fixed width.
  return feature(bits::kFeatureDynamicPayloads) && auto_ack(pipe) &&
         (registers_.get(reg::kDynamicPayload) >> pipe & 1) != 0;
}

int Radio::payload_width(int pipe) const {
  // A width of 0 makes a pipe without dynamic payloads accept nothing.
  return registers_.get(reg::rx_payload_width(pipe)) & 0x3F;
}

}  // namespace tevra_node::transceiver::simulator::detail
