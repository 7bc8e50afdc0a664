// The SPI side of the part: one command per chip select period.
#include <algorithm>
#include <cstdio>

#include "transceiver/registers.h"
#include "transceiver/simulator/air_core.h"
#include "transceiver/simulator/radio.h"

namespace tevra_node::transceiver::simulator::detail {
namespace {

std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

}  // namespace

void Radio::transfer(std::uint64_t now, std::span<const std::uint8_t> tx,
                     std::span<std::uint8_t> rx) {
  // Bytes that no command fills read as zero, so the read functions may return early without
  // touching their output.
  std::ranges::fill(rx, std::uint8_t{0});
  if (kind_ == PartKind::DeadLow || kind_ == PartKind::DeadHigh) {
    std::ranges::fill(rx, kind_ == PartKind::DeadHigh ? std::uint8_t{0xFF} : std::uint8_t{0});
    return;
  }
  if (tx.empty()) return;
  // The status is taken before the command runs. A write that clears an event still returns that
  // event as set, and a payload read returns the pipe of the payload being read.
  if (!rx.empty()) rx[0] = status();
  const auto data_out = rx.empty() ? rx : rx.subspan(1);
  // The first byte carries the command, so a transfer of n bytes has room for n - 1 bytes of data:
  // with 6 sent and 10 to receive, the command may fill 5. The check for an empty tx above keeps
  // the subtraction from wrapping.
  run_command(now, tx, data_out.first(std::min(data_out.size(), tx.size() - 1)));
  update_irq();
}

void Radio::run_command(std::uint64_t now, std::span<const std::uint8_t> tx,
                        std::span<std::uint8_t> out) {
  const std::uint8_t command = tx[0];
  const auto data = tx.subspan(1);
  if (command < cmd::kWriteRegister) {
    read_register(command & cmd::kRegisterMask, out);
  } else if ((command & 0xE0) == cmd::kWriteRegister) {
    write_register(now, command & cmd::kRegisterMask, data);
  } else if (command == cmd::kReadRxPayload) {
    read_payload(now, out);
  } else if (command == cmd::kWriteTxPayload) {
    write_payload(now, data, false, -1);
  } else if (command == cmd::kFlushTx) {
    tx_fifo_.clear();
    reuse_ = false;
  } else if (command == cmd::kFlushRx) {
    flush_rx(now);
  } else if (command == cmd::kReuseTxPayload) {
    // This only sets the flag and starts nothing. From then on go_on_air() repeats the last
    // completed packet, under the same pid, until a new payload is written or the transmit FIFO is
    // flushed.
    reuse_ = true;
  } else if (command == cmd::kActivate) {
    if (kind_ == PartKind::Older && !data.empty() && data[0] == cmd::kActivateKey) {
      registers_.unlock_features();
    }
  } else if (registers_.features_unlocked()) {
    run_feature_command(now, command, data, out);
  }
  // Anything else is a no operation: the status only.
}

// The commands the older part ignores until activated.
void Radio::run_feature_command(std::uint64_t now, std::uint8_t command,
                                std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
  // The low three bits can name pipes 0 to 7, so the range check below is needed; a number out of
  // range is ignored without a violation.
  const int pipe = command & 7;
  if (command == cmd::kReadRxPayloadWidth) {
    read_payload_width(out);
  } else if (command == cmd::kWriteTxPayloadNoAck) {
    if (feature(bits::kFeatureAskNoAck)) {
      write_payload(now, data, true, -1);
    } else {
      violation(now, "no-acknowledgement payload written without the dynamic-ack feature");
    }
  } else if ((command & 0xF8) == cmd::kWriteAckPayload && pipe < kPipeCount) {
    if (feature(bits::kFeatureAckPayloads)) {
      write_payload(now, data, false, pipe);
    } else {
      violation(now, "acknowledgement payload written without the ack-payload feature");
    }
  }
}

void Radio::read_register(std::uint8_t address, std::span<std::uint8_t> out) const {
  // The register file supplies the stored bytes first, then the live values replace the first byte
  // for registers whose contents follow from the state machine. With the order reversed, the
  // stored values would hide them.
  registers_.read(address, out);
  if (out.empty()) return;
  if (address == reg::kStatus) out[0] = status();
  if (address == reg::kFifoStatus) out[0] = fifo_status();
  if (address == reg::kObserveTx) {
    // The shift binds tighter than the or. on_ack_timeout() stops lost_ at 15, so it fits in four
    // bits.
    out[0] = static_cast<std::uint8_t>(lost_ << bits::kLostShift | retransmits_);
  }
  if (address == reg::kReceivedPower) out[0] = received_power_ ? bits::kReceivedPower : 0;
}

void Radio::write_register(std::uint64_t now, std::uint8_t address,
                           std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  // The check only records violations and blocks nothing. It runs before the write because a
  // configuration write can change the mode it judges by.
  check_register_write(now, address, data);
  if (address >= reg::kTestFirst && address <= reg::kTestLast) return;
  if (address == reg::kStatus) {
    // A one clears its event and a zero leaves it, so the host can acknowledge one event without
    // losing another. Nothing is stored, as status() builds the value from live state.
    events_ &= static_cast<std::uint8_t>(~(data[0] & bits::kEvents));
    return;
  }
  // This has to be read before the write, since config_changed() finds the power and direction
  // changes by comparing the two values.
  const std::uint8_t config_before = registers_.get(reg::kConfig);
  registers_.write(address, data);
  // Any write to the channel register resets the count of lost packets, even one that repeats the
  // same channel.
  if (address == reg::kRfChannel) lost_ = 0;
  if (address == reg::kConfig) config_changed(now, config_before);
}

// The data must not be empty, which write_register() ensures. The status register is exempt from
// the mode rule, so events can be cleared while receiving or sending.
void Radio::check_register_write(std::uint64_t now, std::uint8_t address,
                                 std::span<const std::uint8_t> data) {
  if (address >= reg::kTestFirst && address <= reg::kTestLast) {
    violation(now, "write to test register " + hex(address));
  } else if (address != reg::kStatus && in_rx_or_tx()) {
    violation(now, "register " + hex(address) + " written in receive or transmit mode");
  }
  if (address == reg::kAddressWidth && (data[0] & 3) == 0) {
    violation(now, "address width code 00 is illegal");
  }
}

void Radio::write_payload(std::uint64_t now, std::span<const std::uint8_t> data, bool no_ack,
                          int ack_pipe) {
  if (data.empty()) return;
  // Bytes beyond the largest payload are dropped without a violation.
  const auto length = std::min(data.size(), static_cast<std::size_t>(kMaxPayload));
  TxEntry entry{
      {data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length)}, no_ack, ack_pipe};
  if (!tx_fifo_.push(std::move(entry))) return;  // a full FIFO ignores the write
  // An acknowledgement payload shares the transmit FIFO but waits there until take_ack_payload()
  // finds it for its pipe, so it neither ends reuse nor starts a send.
  if (ack_pipe >= 0) return;
  // Reuse ends only after the push succeeded; a write ignored by a full FIFO leaves it in force.
  reuse_ = false;
  // Standby-II with CE high goes on to transmit.
  if (mode_ == Mode::Standby && ce_ && !(registers_.get(reg::kConfig) & bits::kPrimaryRx)) {
    // CE has been high since before this write, so the send isn't tied to a pulse and a quick fall
    // of CE won't cancel it.
    start_tx(now, false);
  }
}

void Radio::read_payload(std::uint64_t now, std::span<std::uint8_t> out) {
  if (rx_fifo_.empty()) {
    violation(now, "payload read from an empty receive FIFO");
    return;
  }
  // This refers to the entry inside the FIFO, so the pop has to come after the copy. The whole
  // entry goes even if fewer bytes were read: reading 5 bytes of an 8-byte payload loses the other
  // 3.
  const auto& payload = rx_fifo_.front().payload;
  std::copy_n(payload.begin(), std::min(out.size(), payload.size()), out.begin());
  rx_fifo_.pop();
}

void Radio::read_payload_width(std::span<std::uint8_t> out) const {
  // With nothing received the output keeps the zero that transfer() put there.
  if (out.empty() || rx_fifo_.empty()) return;
  out[0] = static_cast<std::uint8_t>(rx_fifo_.front().payload.size());
}

void Radio::flush_rx(std::uint64_t now) {
  // The violation is only recorded, and the flush goes ahead.
  if (mode_ == Mode::AckTurnaround || mode_ == Mode::AckOnAir) {
    violation(now, "receive FIFO flushed while an acknowledgement is sent");
  }
  rx_fifo_.clear();
}

bool Radio::feature(std::uint8_t bit) const {
  return registers_.features_unlocked() && (registers_.get(reg::kFeature) & bit) != 0;
}

std::uint8_t Radio::status() const {
  // The pipe is that of the oldest payload, the one the next read returns, and not of the latest
  // arrival.
  const int pipe = rx_fifo_.empty() ? bits::kRxPipeEmpty : rx_fifo_.front().pipe;
  return static_cast<std::uint8_t>(events_ | pipe << bits::kRxPipeShift |
                                   (tx_fifo_.full() ? bits::kStatusTxFull : 0));
}

std::uint8_t Radio::fifo_status() const {
  std::uint8_t value = 0;
  if (reuse_) value |= bits::kFifoReuse;
  // Acknowledgement payloads count here too, so a receiver can report its transmit FIFO as full.
  if (tx_fifo_.full()) value |= bits::kFifoTxFull;
  if (tx_fifo_.empty()) value |= bits::kFifoTxEmpty;
  if (rx_fifo_.full()) value |= bits::kFifoRxFull;
  if (rx_fifo_.empty()) value |= bits::kFifoRxEmpty;
  return value;
}

}  // namespace tevra_node::transceiver::simulator::detail
