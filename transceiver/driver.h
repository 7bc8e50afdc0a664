// The driver of the transceiver over its bus seams (transceiver/bus.h): the
// register sequences of reset, configuration, sending and receiving, with
// the datasheet's timings. The same code runs over Linux spidev and GPIO
// and over the simulated part. Not thread-safe: one thread (the worker)
// owns a driver. Every failure is a value.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "radio/enums.h"
#include "transceiver/bus.h"
#include "transceiver/registers.h"

namespace tevra_node::transceiver {

// What a RadioConfig holds, each under its RadioConfig name (in snake_case),
// as the numbers the registers take. The defaults are what the part holds
// after a reset.
struct Settings {
  std::uint8_t channel = reset::kRfChannel;
  std::uint8_t data_rate = kRate2Mbps;  // kRate1Mbps, kRate2Mbps, kRate250Kbps
  std::uint8_t pa_level = 3;            // 0 -18 dBm ... 3 0 dBm
  bool lna_enable = true;               // older part only
  std::uint8_t crc_length = 1;          // 0 off, 1 or 2 bytes
  std::uint8_t address_length = 5;      // 3 to 5
  std::uint8_t auto_ack = reset::kAutoAck;
  std::uint8_t auto_retry_delay = 0;  // 250 us x (code + 1)
  std::uint8_t auto_retry_count = 3;
  std::uint8_t payload_length = 0;  // the fixed width of every open pipe, 1 to 32
  std::uint8_t open_pipes = reset::kRxPipesEnabled;
  bool dynamic_payloads = false;
  bool ack_payloads = false;
  bool ask_no_ack = false;
  bool rx_dr = true;  // "data received" drives the interrupt pin
  bool tx_ds = true;
  bool tx_df = true;
  std::array<std::uint8_t, 5> tx_address = reset::kTxAddress;
  std::array<std::uint8_t, 5> pipe0_address = reset::kRxAddressPipe0;
  std::array<std::uint8_t, 5> pipe1_address = reset::kRxAddressPipe1;
  std::array<std::uint8_t, 4> pipe2_to_5 = reset::kRxAddressPipes2To5;
};

// Why a step failed, each kind with the name the script layer gives it:
// Failure::Kind and the module's failureKinds export are made from this
// list. System: the operating system refused (io holds errno, syscall,
// path). NoTransceiver: nothing answered on the bus, or a written register
// did not read back. NoAck: the retries ran out. Aborted: the transceiver
// was closed before the step ran. State: the step cannot run in the part's
// current state. Part: the part misbehaved (a transmission that never
// ended).
#define TEVRA_FAILURE_KINDS(X)      \
  X(System, "system")               \
  X(NoTransceiver, "noTransceiver") \
  X(NoAck, "noAck")                 \
  X(Aborted, "aborted")             \
  X(State, "state")                 \
  X(Part, "part")

struct Failure {
  enum class Kind : std::uint8_t {
#define TEVRA_FAILURE_KIND(enumerator, script_name) enumerator,
    TEVRA_FAILURE_KINDS(TEVRA_FAILURE_KIND)
#undef TEVRA_FAILURE_KIND
  };
  Kind kind = Kind::System;
  IoError io;
  const char* device = "";  // System: "spi", "ce" or "irq" when known
  std::string message;
  int retries = 0;  // NoAck: the retransmissions made
};

// A value or the failure that stopped the step producing it.
template <typename T>
using Outcome = Result<T, Failure>;
// No failure, or the failure.
using Status = Done<Failure>;

struct PartInfo {
  bool later_part = true;
};

struct SendResult {
  int retries = 0;
  std::optional<std::vector<std::uint8_t>> ack_payload;
};

// The script's FifoState numbers, which fifo() hands out as they are.
using FifoState = radio::config::FifoState;
struct FifoStatus {
  FifoState tx = FifoState::Empty;
  FifoState rx = FifoState::Empty;
};

struct RegisterValue {
  std::uint8_t address = 0;
  std::vector<std::uint8_t> bytes;
};

// One payload taken from the receive FIFO.
struct Packet {
  std::uint8_t pipe = 0;
  std::uint8_t length = 0;
  std::array<std::uint8_t, kMaxPayload> bytes{};
  std::uint64_t time_ns = 0;     // steady clock (CLOCK_MONOTONIC), when it was read
  std::uint8_t ble_channel = 0;  // a BLE receive: the advertising channel it was heard on
  // The acknowledgement payload the part sent back with it; 0 bytes: none.
  std::uint8_t ack_length = 0;
  std::array<std::uint8_t, kMaxPayload> ack{};
  std::span<const std::uint8_t> payload() const { return {bytes.data(), length}; }
  std::span<const std::uint8_t> ack_payload() const { return {ack.data(), ack_length}; }
};

// How the driver waits: for a falling edge of the interrupt line, or a while.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // True when an edge is pending on `irq` (taken), false after `timeout`.
  virtual bool wait_edge(EdgeLine& irq, std::chrono::microseconds timeout) = 0;
  virtual void sleep(std::chrono::microseconds duration) = 0;
};

// A waiter that blocks in poll() and nanosleep.
class BlockingWaiter final : public Waiter {
 public:
  bool wait_edge(EdgeLine& irq, std::chrono::microseconds timeout) override;
  void sleep(std::chrono::microseconds duration) override;
};

// The CE pulse that sends a payload: more than the 10 us minimum.
inline constexpr std::chrono::microseconds kCePulse{15};
// The wait after power up before CE may rise (the datasheet's 1.5 ms, and
// a margin).
inline constexpr std::chrono::microseconds kStartUpWait{1600};
// Without an interrupt line (or with its event masked) the status register
// is polled: every 100 us while a send is in flight, every 1 ms while
// receiving (the receive FIFO's three packets take at least 0.5 ms at
// 2 Mbps).
inline constexpr std::chrono::microseconds kSendPollInterval{100};
inline constexpr std::chrono::microseconds kReceivePollInterval{1000};
// With an interrupt line the status is read this often as well: an edge
// that never comes (a line not wired to the part) costs at most as long.
inline constexpr std::chrono::milliseconds kEdgeCheckInterval{100};
// The longest a send may take before the part is deemed stuck: 16 attempts
// of the longest packet, acknowledgement wait and retry delay, doubled.
inline constexpr std::chrono::milliseconds kSendDeadline{250};
// How long check_irq waits for the line to fall: the packet and its
// acknowledgement wait take under 2 ms at any data rate.
inline constexpr std::chrono::milliseconds kIrqCheckWait{10};

class Driver {
 public:
  // `irq` may be null: the driver then polls the status register.
  Driver(SpiBus& bus, OutputLine& ce, EdgeLine* irq, Waiter& waiter);

  // CE low, then checks that a part answers and which one, then resets it:
  // powered down, registers at their reset values, both FIFOs flushed,
  // status bits cleared. Without `with_reset` no register is written: the status
  // and the RF setup register are read to check that a part answers, the
  // part is taken for the later one (reads alone cannot tell them apart), and
  // shut_down() leaves it powered as found.
  Outcome<PartInfo> open(bool with_reset = true);

  // Writes every register of `settings` and reads them back, in one
  // transfer, and powers the part up (standby). CE must be low.
  Status configure(const Settings& settings);

  // One packet. `ack`: wait for the acknowledgement when auto-ack is on for
  // pipe 0; false sends with the no-acknowledgement command. `resume_receive`
  // goes back to receive mode afterwards. With acknowledgement payloads, the
  // packets the receive FIFO held before the send are appended to `earlier`
  // (otherwise they stay in the part).
  Outcome<SendResult> send(std::span<const std::uint8_t> payload, bool ack, bool resume_receive,
                           std::vector<Packet>& earlier);

  // A stream of sends that wait for no acknowledgement: CE held high while
  // the transmit FIFO has payloads, so that each packet leaves as soon as the
  // one before it has (the datasheet's transmit mode with CE high). Whether
  // this send may go so (the later part, not receiving, no acknowledgement
  // awaited, a valid payload).
  bool can_stream(std::span<const std::uint8_t> payload, bool ack) const;
  Status stream_start(std::span<const std::uint8_t> payload, bool ack);
  // At most two payloads in flight: stream_wait() tells how many left.
  Status stream_add(std::span<const std::uint8_t> payload, bool ack);
  Outcome<int> stream_wait(int in_flight);
  Status stream_end(bool after_failure);

  Status start_receive();  // receive mode: PRIM_RX, event flags cleared, CE high
  Status stop_receive();   // CE low: standby, still primary receiver
  // Reads up to `max` payloads from the receive FIFO into `out` (appended);
  // true when the FIFO may hold more. Each packet names the acknowledgement
  // payload that went back with it: the oldest written for its pipe when
  // "data sent" was raised since the packet before.
  Outcome<bool> take(std::vector<Packet>& out, std::size_t max);

  Status write_ack_payload(int pipe, std::span<const std::uint8_t> payload);
  Outcome<FifoStatus> fifo();
  Outcome<bool> received_power();
  Status standby();
  Status power_down();
  Outcome<std::vector<RegisterValue>> read_registers();
  // Whether the interrupt line follows the part: the part raises an event
  // (one packet, sent once, that nobody is expected to acknowledge) and the
  // line must fall within kIrqCheckWait. The registers are as before after.
  // A part that raised no event is a Part failure (CE not wired).
  Outcome<bool> check_irq();
  // CE low and the part powered down (left powered as found after an open
  // without reset), whatever failed before; the first of the two that failed.
  Status shut_down();

  // One packet on RF channel `channel`, acknowledged by nobody, as an
  // advertiser sends it: the channel, the cleared events and the payload in
  // one transfer, the CE pulse, the wait for "data sent". CE must be low;
  // "data sent" stays set until the next packet or clear_events().
  Status send_on_channel(std::uint8_t channel, std::span<const std::uint8_t> payload);
  // Clears every event bit, which releases the interrupt pin.
  Status clear_events();
  // While receiving, receive on RF channel `channel` instead: CE low, the
  // channel written (with the status, in one transfer), what the receive
  // FIFO still held appended to `left` (heard on the old channel), CE high.
  Status hop(std::uint8_t channel, std::vector<Packet>& left);
  // Out of receive mode, RF channel `channel` for the next receive or send.
  Status tune(std::uint8_t channel);

  bool later_part() const { return later_part_; }
  bool receiving() const { return receiving_; }
  const Settings& settings() const { return settings_; }
  // Whether the interrupt line reports this event (it is wired and unmasked).
  bool irq_reports_rx() const { return irq_ != nullptr && settings_.rx_dr; }

 private:
  Status run(class Batch& batch);
  Outcome<PartInfo> find_part();
  Status set_ce(bool high);
  std::uint8_t config_value(bool primary_rx, bool power_up) const;
  void wait_start_up();
  Status wait_for_end(std::uint8_t& status, bool& by_edge);
  std::uint8_t payload_command(bool ack) const;
  void drain_stale_edges();
  Status pulse_ce();
  void add_receive_side(class Batch& batch, bool pipe0_opened, bool resume) const;
  Status enter_receive();
  void shut_down_send(bool pipe0_opened, bool resume);
  Outcome<std::optional<std::vector<std::uint8_t>>> read_ack_payload(std::uint8_t length);
  Outcome<bool> ack_went_out(std::uint8_t pipe, bool seen, bool more);
  void attribute_ack(Packet& packet, bool sent);

  SpiBus& bus_;
  OutputLine& ce_;
  EdgeLine* irq_;
  Waiter& waiter_;
  Settings settings_;
  bool later_part_ = true;
  bool powered_ = false;
  bool leave_as_found_ = false;  // opened without reset: close powers nothing down
  bool primary_rx_ = false;
  bool receiving_ = false;
  bool edges_may_wait_ = true;  // an interrupt edge of an earlier event may be pending
  std::chrono::steady_clock::time_point powered_at_{};
  std::chrono::steady_clock::time_point receiving_since_{};
  std::chrono::steady_clock::time_point last_taken_{};  // the last packet take() read
  std::array<std::uint8_t, 5> pipe0_on_part_ = reset::kRxAddressPipe0;
  // The acknowledgement payloads in the transmit FIFO, per pipe, oldest first.
  std::array<std::deque<std::vector<std::uint8_t>>, kPipeCount> ack_queue_;
};

// A failure of the operating system, as a Failure.
Failure system_failure(IoError error);

// The register images of `settings`: (address, bytes) in the order
// configure writes them.
std::vector<RegisterValue> register_images(const Settings& settings, bool later_part);

}  // namespace tevra_node::transceiver
