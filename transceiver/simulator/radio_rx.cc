// Receiving: address match, the CRC and width checks, duplicates, the
// receive FIFO, and the acknowledgement sent back.
#include <algorithm>
#include <chrono>

#include "transceiver/registers.h"
#include "transceiver/simulator/air_core.h"
#include "transceiver/simulator/packet_framing.h"
#include "transceiver/simulator/radio.h"

namespace tevra_node::transceiver::simulator::detail {
void Radio::hear(std::uint64_t start, std::uint64_t end, const AirPacket& packet) {
  const bool signal = hears_signal(start, packet);
  if (signal) received_power_ = true;
  if (packet.is_ack) {
    const bool for_me = mode_ == Mode::AckWait && packet.channel == channel() &&
                        packet.data_rate == data_rate() && packet.crc_length == crc_length() &&
                        packet.address == pipe_address(0);
    if (for_me) ack_heard(end, packet);
  } else if (signal && packet.data_rate == data_rate()) {
    if (const auto pipe = matching_pipe(packet)) receive(end, *pipe, packet);
  }
  update_irq();
}

// Any signal on the channel, whatever its data rate, address or kind: what
// the received-power bit answers.
bool Radio::hears_signal(std::uint64_t start, const AirPacket& packet) const {
  return mode_ == Mode::Listening && listen_from_ <= start && packet.channel == channel();
}

std::optional<int> Radio::matching_pipe(const AirPacket& packet) const {
  const std::uint8_t enabled = registers_.get(reg::kRxPipesEnabled);
  for (int pipe = 0; pipe < kPipeCount; ++pipe) {
    // The shift binds tighter than the mask, so enabled = 0x05 selects pipes 0 and 2. When two
    // enabled pipes share an address, the lower number wins.
    if ((enabled >> pipe & 1) && packet.address == pipe_address(pipe)) return pipe;
  }
  return std::nullopt;
}

void Radio::receive(std::uint64_t end, int pipe, const AirPacket& packet) {
  auto payload = accept_payload(pipe, packet);
  if (!payload) return;
  const bool ack = packet.enhanced && auto_ack(pipe) && !packet.no_ack;
  if (packet.enhanced && duplicate(pipe, packet)) {
    if (ack) start_ack(end, pipe, packet, true);  // the acknowledgement was lost: send it again
    return;
  }
  if (rx_fifo_.full()) return;  // dropped, and not acknowledged
  if (packet.enhanced)
    last_received_[static_cast<std::size_t>(pipe)] = {packet.pid, packet.payload, {}};
  store(pipe, std::move(*payload));
  if (ack) start_ack(end, pipe, packet, false);
}

// The payload the part keeps, or none when the CRC or the width fails.
std::optional<std::vector<std::uint8_t>> Radio::accept_payload(int pipe,
                                                               const AirPacket& packet) const {
  // Without a CRC nothing about the packet's format can be rejected; the pipe's fixed width alone
  // decides how many bytes are kept.
  if (crc_length() == 0) {
    if (payload_width(pipe) == 0) return std::nullopt;
    return raw_payload(pipe, packet);
  }
  // A different CRC length or packet format fails the CRC.
  if (packet.crc_length != crc_length() || packet.enhanced != auto_ack(pipe)) return std::nullopt;
  if (packet.payload.size() > static_cast<std::size_t>(kMaxPayload)) return std::nullopt;
  if (dynamic_payload(pipe)) return packet.payload;
  const auto width = static_cast<std::size_t>(payload_width(pipe));
  if (width == 0 || packet.payload.size() != width) return std::nullopt;
  return packet.payload;
}

// With the CRC off the part hands back the pipe's width of whatever followed
// the address: control field, payload and CRC as sent, then noise.
std::vector<std::uint8_t> Radio::raw_payload(int pipe, const AirPacket& packet) const {
  auto bytes = bits_after_address(packet);
  const auto width = static_cast<std::size_t>(payload_width(pipe));
  // This only ever shortens. With a width of 32, 40 bytes are cut to 32, while 20 bytes stay and
  // the loop adds 12 random ones.
  bytes.resize(std::min(bytes.size(), width));
  while (bytes.size() < width) bytes.push_back(air_.random_byte());
  return bytes;
}

// The packet id alone is not enough: the sender counts it modulo 4, so it comes round after four
// new payloads. A retransmit repeats both id and payload. Before the first enhanced packet on a
// pipe nothing is a duplicate.
bool Radio::duplicate(int pipe, const AirPacket& packet) {
  const auto& last = last_received_[static_cast<std::size_t>(pipe)];
  return last && last->pid == packet.pid && last->payload == packet.payload;
}

// The data-ready event is raised only when the push succeeds, so a full FIFO loses the payload
// without an event.
void Radio::store(int pipe, std::vector<std::uint8_t> payload) {
  if (rx_fifo_.push(RxEntry{pipe, std::move(payload)})) events_ |= bits::kRxDataReady;
}

// A new packet's acknowledgement takes the pipe's next acknowledgement
// payload; `again` (a copy of the last packet) repeats what the last one
// carried.
void Radio::start_ack(std::uint64_t end, int pipe, const AirPacket& packet, bool again) {
  auto& last = *last_received_[static_cast<std::size_t>(pipe)];
  if (!again) last.ack_payload = take_ack_payload(pipe);
  ack_ = frame(pipe_address(pipe));
  ack_.enhanced = true;
  ack_.pid = packet.pid;
  ack_.is_ack = true;
  ack_.payload = last.ack_payload;
  mode_ = Mode::AckTurnaround;
  arm(end + ns(kSettlingTime));
}

std::vector<std::uint8_t> Radio::take_ack_payload(int pipe) {
  if (!feature(bits::kFeatureAckPayloads)) return {};
  const auto found = std::ranges::find(tx_fifo_, pipe, &TxEntry::ack_pipe);
  if (found == tx_fifo_.end()) return {};
  auto payload = std::move(found->payload);
  tx_fifo_.erase(found);
  return payload;
}

void Radio::send_ack(std::uint64_t now) {
  air_.put_on_air(now, index_, ack_);
  mode_ = Mode::AckOnAir;
  arm(now + air_time_ns(ack_));
}

// An acknowledgement that carried a payload raises "data sent" here too: the
// payload has left the transmit FIFO.
void Radio::ack_sent(std::uint64_t now) {
  if (!ack_.payload.empty()) events_ |= bits::kTxDataSent;
  mode_ = ce_ ? Mode::Listening : Mode::Standby;
  listen_from_ = now;
}

// Noise gets through only with the CRC off, and needs an enabled pipe with a nonzero width.
bool Radio::hears_noise(std::uint64_t now) const {
  if (mode_ != Mode::Listening || listen_from_ > now || crc_length() != 0) return false;
  const std::uint8_t enabled = registers_.get(reg::kRxPipesEnabled);
  for (int pipe = 0; pipe < kPipeCount; ++pipe) {
    if ((enabled >> pipe & 1) && payload_width(pipe) > 0) return true;
  }
  return false;
}

// Noise that matched an address: a payload of random bytes on the first
// pipe that takes one.
void Radio::hear_noise() {
  // Neither mode nor CRC is checked here; hears_noise has to have said yes first.
  received_power_ = true;
  const std::uint8_t enabled = registers_.get(reg::kRxPipesEnabled);
  for (int pipe = 0; pipe < kPipeCount; ++pipe) {
    if (!(enabled >> pipe & 1) || payload_width(pipe) == 0) continue;
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(payload_width(pipe)));
    for (auto& byte : payload) byte = air_.random_byte();
    store(pipe, std::move(payload));
    break;
  }
  update_irq();
}

}  // namespace tevra_node::transceiver::simulator::detail
