// The part's state machine: its registers and FIFOs, the SPI commands, the
// modes and their timings, and what it sends and hears on the air. Every
// call runs under the air's lock, at `now` (steady clock, nanoseconds).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transceiver/simulator/fifo.h"
#include "transceiver/simulator/register_file.h"
#include "transceiver/simulator/simulated_air.h"

namespace tevra_node::transceiver::simulator::detail {

class AirCore;

// A duration of the datasheet in the simulator's unit, nanoseconds.
constexpr std::uint64_t ns(std::chrono::microseconds time) {
  return static_cast<std::uint64_t>(std::chrono::nanoseconds(time).count());
}

class Radio {
 public:
  Radio(AirCore& air, int index, PartKind kind);

  // The pins.
  void transfer(std::uint64_t now, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx);
  void configure_spi(std::uint64_t now, std::uint8_t mode, std::uint32_t speed_hz,
                     std::uint8_t bits);
  // `edge` is when the pin changed, at or before now.
  void set_ce(std::uint64_t now, std::uint64_t edge, bool high);
  bool irq_asserted() const;

  // The air.
  void on_timer(std::uint64_t now, std::uint64_t epoch);
  void hear(std::uint64_t start, std::uint64_t end, const AirPacket& packet);
  // Noise on the channel of a listener with the CRC off.
  bool hears_noise(std::uint64_t now) const;
  void hear_noise();

 private:
  enum class Mode {
    PowerDown,
    StartingUp,     // 1.5 ms after power up
    Standby,        // standby-I, or standby-II with CE high in transmit mode
    Listening,      // receive mode (hears nothing before listen_from_)
    AckTurnaround,  // receive mode, 130 us before sending an acknowledgement
    AckOnAir,       // receive mode, sending an acknowledgement
    TxSettling,     // 130 us before going on air
    TxOnAir,
    AckWait,  // listening for the acknowledgement
  };
  struct TxEntry {
    std::vector<std::uint8_t> payload;
    bool no_ack = false;
    int ack_pipe = -1;  // an acknowledgement payload for that pipe
  };
  struct RxEntry {
    int pipe = 0;
    std::vector<std::uint8_t> payload;
  };
  struct LastPacket {
    std::uint8_t pid = 0;
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> ack_payload;  // what its acknowledgement carried
  };

  // SPI commands (radio_commands.cc).
  void run_command(std::uint64_t now, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx);
  void run_feature_command(std::uint64_t now, std::uint8_t command,
                           std::span<const std::uint8_t> data, std::span<std::uint8_t> out);
  void read_register(std::uint8_t address, std::span<std::uint8_t> out) const;
  void write_register(std::uint64_t now, std::uint8_t address, std::span<const std::uint8_t> data);
  void check_register_write(std::uint64_t now, std::uint8_t address,
                            std::span<const std::uint8_t> data);
  void write_payload(std::uint64_t now, std::span<const std::uint8_t> data, bool no_ack,
                     int ack_pipe);
  void read_payload(std::uint64_t now, std::span<std::uint8_t> out);
  void read_payload_width(std::span<std::uint8_t> out) const;
  void flush_rx(std::uint64_t now);
  bool feature(std::uint8_t bit) const;
  std::uint8_t status() const;
  std::uint8_t fifo_status() const;

  // Modes and timings (radio.cc).
  void config_changed(std::uint64_t now, std::uint8_t before);
  void settle(std::uint64_t now);
  void enter_active_mode(std::uint64_t now);
  void start_rx(std::uint64_t now);
  void start_tx(std::uint64_t now, bool from_pulse);
  void ce_fell(std::uint64_t now, std::uint64_t edge);
  void arm(std::uint64_t at);
  void disarm() { ++epoch_; }
  bool in_rx_or_tx() const;
  void violation(std::uint64_t now, std::string what);
  void update_irq();

  // Sending (radio_tx.cc).
  void go_on_air(std::uint64_t now);
  void send_current(std::uint64_t now);
  void on_air_end(std::uint64_t now);
  void on_ack_timeout(std::uint64_t now);
  void ack_heard(std::uint64_t now, const AirPacket& ack);
  void packet_done(std::uint64_t now);
  bool expects_ack() const;
  std::uint64_t ack_window_ns() const;
  bool ack_payload_fits(std::size_t length) const;

  // Receiving (radio_rx.cc).
  std::optional<int> matching_pipe(const AirPacket& packet) const;
  bool hears_signal(std::uint64_t start, const AirPacket& packet) const;
  void receive(std::uint64_t end, int pipe, const AirPacket& packet);
  std::optional<std::vector<std::uint8_t>> accept_payload(int pipe, const AirPacket& packet) const;
  std::vector<std::uint8_t> raw_payload(int pipe, const AirPacket& packet) const;
  bool duplicate(int pipe, const AirPacket& packet);
  void store(int pipe, std::vector<std::uint8_t> payload);
  void start_ack(std::uint64_t end, int pipe, const AirPacket& packet, bool again);
  std::vector<std::uint8_t> take_ack_payload(int pipe);
  void send_ack(std::uint64_t now);
  void ack_sent(std::uint64_t now);

  // Settings read from the registers.
  AirPacket frame(const std::vector<std::uint8_t>& address) const;
  int address_width() const;
  std::vector<std::uint8_t> pipe_address(int pipe) const;
  std::uint8_t channel() const;
  std::uint8_t data_rate() const;
  std::uint8_t crc_length() const;
  bool auto_ack(int pipe) const;
  bool dynamic_payload(int pipe) const;
  int payload_width(int pipe) const;

  AirCore& air_;
  int index_;
  PartKind kind_;
  RegisterFile registers_;
  Fifo<TxEntry> tx_fifo_;
  Fifo<RxEntry> rx_fifo_;
  std::uint8_t events_ = 0;  // the status register's event bits

  Mode mode_ = Mode::PowerDown;
  std::uint64_t epoch_ = 0;  // a timer armed under another epoch is stale
  bool ce_ = false;
  std::uint64_t ce_rose_at_ = 0;
  bool pulse_pending_ = false;  // transmit started by a CE rise, not yet long enough
  bool send_blocked_ = false;   // CE rose to send before the part settled
  std::uint64_t listen_from_ = 0;
  bool received_power_ = false;
  bool irq_low_ = false;

  // The packet being sent.
  TxEntry current_;
  bool current_from_fifo_ = false;
  AirPacket on_air_;
  std::uint8_t pid_ = 0;
  int retransmits_ = 0;
  int lost_ = 0;
  bool reuse_ = false;
  std::optional<TxEntry> last_sent_;

  // The acknowledgement being sent, and the last packet of each pipe.
  AirPacket ack_;
  std::array<std::optional<LastPacket>, kPipeCount> last_received_;
};

}  // namespace tevra_node::transceiver::simulator::detail
