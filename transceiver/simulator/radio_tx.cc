// Sending: a packet on the air, the wait for its acknowledgement, the
// retransmits, and the end of the transmission.
#include <algorithm>
#include <chrono>

#include "transceiver/registers.h"
#include "transceiver/simulator/air_core.h"
#include "transceiver/simulator/packet_framing.h"
#include "transceiver/simulator/radio.h"

namespace tevra_node::transceiver::simulator::detail {
// The settling time is over: the oldest payload (or the reused one) leaves.
void Radio::go_on_air(std::uint64_t now) {
  pulse_pending_ = false;
  if (reuse_ && last_sent_) {
    current_ = *last_sent_;
    current_from_fifo_ = false;
  } else if (!tx_fifo_.empty()) {
    current_ = tx_fifo_.front();
    current_from_fifo_ = true;
    pid_ = static_cast<std::uint8_t>((pid_ + 1) & 3);
  } else {
    mode_ = Mode::Standby;  // flushed meanwhile
    return;
  }
  const auto tx_address = registers_.bytes(reg::kTxAddress);
  on_air_ = frame({tx_address.begin(), tx_address.begin() + address_width()});
  on_air_.enhanced = auto_ack(0);
  on_air_.pid = pid_;
  on_air_.no_ack = current_.no_ack;
  on_air_.payload = current_.payload;
  retransmits_ = 0;
  send_current(now);
}

void Radio::send_current(std::uint64_t now) {
  air_.put_on_air(now, index_, on_air_);
  mode_ = Mode::TxOnAir;
  arm(now + air_time_ns(on_air_));
}

void Radio::on_air_end(std::uint64_t now) {
  if (!expects_ack()) {
    packet_done(now);
    return;
  }
  mode_ = Mode::AckWait;
  arm(now + ack_window_ns());
}

bool Radio::expects_ack() const { return on_air_.enhanced && !on_air_.no_ack; }

// The part listens 250 us (500 us at 250 kbps) for the acknowledgement, or
// until the retry delay ends when that is longer.
std::uint64_t Radio::ack_window_ns() const {
  const auto wait = on_air_.data_rate == kRate250Kbps ? kAckWait250Kbps : kAckWait;
  const int delay_code = registers_.get(reg::kRetry) >> bits::kRetryDelayShift;
  return std::max(ns(wait), ns(kRetryDelayStep) * static_cast<std::uint64_t>(delay_code + 1));
}

// With a 250 us retry delay an acknowledgement payload fits up to 15 bytes at
// 2 Mbps and 5 at 1 Mbps; from 500 us any length fits. At 250 kbps the wait
// for the acknowledgement alone decides.
bool Radio::ack_payload_fits(std::size_t length) const {
  constexpr std::size_t kFitAt2Mbps = 15;
  constexpr std::size_t kFitAt1Mbps = 5;
  const int delay_code = registers_.get(reg::kRetry) >> bits::kRetryDelayShift;
  if (delay_code > 0 || on_air_.data_rate == kRate250Kbps) return true;
  return length <= (on_air_.data_rate == kRate2Mbps ? kFitAt2Mbps : kFitAt1Mbps);
}

void Radio::on_ack_timeout(std::uint64_t now) {
  if (retransmits_ < (registers_.get(reg::kRetry) & bits::kRetryCountMask)) {
    ++retransmits_;
    send_current(now);
    return;
  }
  events_ |= bits::kMaxRetries;
  lost_ = std::min(lost_ + 1, 15);
  mode_ = Mode::Standby;  // the payload stays in the FIFO
}

// An acknowledgement is heard on pipe 0, at the transmit address. One whose
// payload does not fit is lost: the wait runs out and a retransmit follows.
void Radio::ack_heard(std::uint64_t now, const AirPacket& ack) {
  if (!ack_payload_fits(ack.payload.size())) return;
  disarm();
  if (!ack.payload.empty()) store(0, ack.payload);
  packet_done(now);
}

void Radio::packet_done(std::uint64_t now) {
  events_ |= bits::kTxDataSent;
  if (current_from_fifo_ && !tx_fifo_.empty()) tx_fifo_.pop();
  last_sent_ = current_;
  mode_ = Mode::Standby;
  if (ce_) start_tx(now, false);
}

}  // namespace tevra_node::transceiver::simulator::detail
