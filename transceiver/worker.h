// The thread of one open transceiver: it opens the devices, owns the driver,
// runs the jobs in the order they were submitted, and between jobs waits
// for the part: poll() on the interrupt line's descriptor and on an eventfd
// that wakes it for a new job, a returned receive credit or close. Without
// an interrupt line, or after a failed read, it polls the status register
// every kReceivePollInterval while receiving; with one, it reads the status
// every kEdgeCheckInterval too. Otherwise it sleeps.
//
// What the thread hands back (job results, received packets, BLE counts)
// waits in an outbox; `notify` is called (on the worker thread) when the
// outbox gets something after being emptied, and take() empties it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <thread>
#include <variant>
#include <vector>

#include "transceiver/bus.h"
#include "transceiver/driver.h"

namespace tevra_node::transceiver {

// The devices of one transceiver, as the opener acquired them.
struct Devices {
  std::unique_ptr<SpiBus> bus;
  std::unique_ptr<OutputLine> ce;
  std::unique_ptr<EdgeLine> irq;  // null: no interrupt line
};

// Every kind of job, in its number's order, with the name the script layer
// gives it: the enumeration below and the module's jobKinds export are made
// from this one list. Advertise configures, then sends advertising events
// until StopAdvertise, which ends them (its job's result comes first) and
// leaves the part in standby; Scan configures, then receives BLE, hopping
// channels, until StopReceive.
#define TEVRA_JOB_KINDS(X)                \
  X(Configure, "CONFIGURE")               \
  X(Send, "SEND")                         \
  X(Receive, "RECEIVE")                   \
  X(StopReceive, "STOP_RECEIVE")          \
  X(WriteAckPayload, "WRITE_ACK_PAYLOAD") \
  X(Fifo, "FIFO")                         \
  X(ReceivedPower, "RECEIVED_POWER")      \
  X(Standby, "STANDBY")                   \
  X(PowerDown, "POWER_DOWN")              \
  X(ReadRegisters, "READ_REGISTERS")      \
  X(CheckIrq, "CHECK_IRQ")                \
  X(Advertise, "ADVERTISE")               \
  X(StopAdvertise, "STOP_ADVERTISE")      \
  X(Scan, "SCAN")

enum class JobKind : std::uint8_t {
#define TEVRA_JOB_KIND(enumerator, script_name) enumerator,
  TEVRA_JOB_KINDS(TEVRA_JOB_KIND)
#undef TEVRA_JOB_KIND
};

#define TEVRA_JOB_KIND(enumerator, script_name) +1
inline constexpr std::size_t kJobKindCount = 0 TEVRA_JOB_KINDS(TEVRA_JOB_KIND);
#undef TEVRA_JOB_KIND

// One packet of an advertising event.
struct AdvertisingFrame {
  std::uint8_t rf_channel = 0;
  std::vector<std::uint8_t> payload;
};

// What Advertise sends: each event's frames in turn, an event every
// `interval` plus a random 0 to 10 ms, as a BLE advertiser does.
struct AdvertisingPlan {
  std::vector<std::vector<AdvertisingFrame>> events;
  std::chrono::microseconds interval{0};
  bool report_events = false;  // hand up the count of events after each
};

// What Scan listens to: each BLE channel (37 to 39) in turn for `dwell`.
struct ScanPlan {
  std::vector<std::uint8_t> channels;
  std::chrono::microseconds dwell{0};
};

// The plans as the script layer packs them (a little-endian u32 of
// microseconds first); nothing for bytes that do not hold a whole plan.
//   advertise: interval, report (0/1), event count, then per event a frame
//              count and per frame the BLE channel, the length, the bytes
//   scan:      dwell, channel count, the BLE channels
std::optional<AdvertisingPlan> read_advertising_plan(std::span<const std::uint8_t> bytes);
std::optional<ScanPlan> read_scan_plan(std::span<const std::uint8_t> bytes);
// The RF channel of BLE advertising channel 37, 38 or 39; 0 for another.
std::uint8_t rf_channel_of(std::uint8_t ble_channel);

struct Job {
  std::int64_t id = 0;
  JobKind kind = JobKind::Fifo;
  Settings settings;                  // Configure
  std::vector<std::uint8_t> payload;  // Send, WriteAckPayload
  bool ack = true;                    // Send
  int pipe = 0;                       // WriteAckPayload
  std::uint8_t ble_channel = 0;       // Receive: 37 to 39 for a BLE scan, 0 plain
  AdvertisingPlan advertising;        // Advertise (with `settings`)
  ScanPlan scan;                      // Scan (with `settings`)
};

// What a receive loop dropped on the worker thread.
struct ReceiveCounts {
  std::uint64_t noise = 0;         // BLE: no PDU could fit what the header declares
  std::uint64_t crc_failures = 0;  // BLE: a PDU whose CRC-24 did not match
  std::uint64_t dropped = 0;       // taken out by sends beyond the packets held for the loop
};

using JobValue = std::variant<std::monostate, PartInfo, SendResult, FifoStatus, bool,
                              std::vector<RegisterValue>, ReceiveCounts>;

struct JobResult {
  std::int64_t id = 0;  // kOpenJob for the open, kClosedJob once closed
  Status status;        // the job's failure, if it failed
  JobValue value;
};

inline constexpr std::int64_t kOpenJob = 0;
inline constexpr std::int64_t kClosedJob = -1;

// Packets handed up and not yet consumed, at most: beyond them the worker
// leaves packets in the part, whose FIFO holds three more.
inline constexpr int kReceiveWindow = 3;
// Packets a send took out of the receive FIFO (to tell its acknowledgement
// payload) and not yet handed up, at most: as many as the FIFO holds.
inline constexpr std::size_t kHeldPackets = static_cast<std::size_t>(kFifoDepth);

class Worker {
 public:
  using Opener = std::function<Outcome<Devices>()>;

  struct Events {
    std::vector<JobResult> results;
    std::vector<Packet> packets;              // BLE receive: the PDUs that passed
    std::optional<ReceiveCounts> counts;      // a receive loop's counts, when they changed
    std::optional<std::uint64_t> advertised;  // the advertising events sent so far
  };

  // Starts the thread, which runs `open` and then the driver's open; their
  // outcome is the result of job kOpenJob. The eventfd is made here: a
  // failure to make it is the open's failure. `reset`: the driver's open
  // resets the part (else it leaves the registers as found).
  Worker(Opener open, std::function<void()> notify, bool reset = true);
  // close() and join().
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void submit(Job job);
  // The consumer took `count` packets.
  void consumed(int count);
  // Asks the thread to end: queued jobs are dropped, the job running ends
  // (a send waits for the part to finish it), then CE goes low, the part is
  // powered down (unless opened without reset), the devices are closed, and kClosedJob is posted,
  // with the failure of CE or the power-down write if one failed.
  void close();
  // Waits for the thread to end (after close(), or after a failed open).
  // Any thread may call it, also while another does (at process exit).
  void join();

  Events take();

 private:
  void run();
  bool open_part();
  std::optional<Job> next_job();
  void wait_for_part(bool listen);
  void service_receive();
  void run_job(const Job& job);
  JobResult receive_job(const Job& job);
  JobResult stop_receive_job(const Job& job);
  JobResult send_job(const Job& job);
  void stream_sends(const Job& first);
  std::optional<Job> next_stream_job();
  void hand_up(std::vector<Packet>& raw, bool respect_window);
  void post(JobResult result);
  void post_packets(std::vector<Packet>& packets);
  void post_counts();
  void wake();
  // The advertising and the scan's hops: what is due runs now (true then);
  // until_due() is how long until the next, if any.
  bool run_schedule();
  std::optional<std::chrono::steady_clock::duration> until_due() const;
  std::optional<JobResult> advertise_job(const Job& job);
  JobResult stop_advertise_job(const Job& job);
  JobResult scan_job(const Job& job);
  void advertising_event();
  void next_hop();
  void listen_again();

  Opener open_;
  bool reset_ = true;
  std::function<void()> notify_;
  int wake_fd_ = -1;
  std::optional<Failure> wake_failure_;

  std::mutex mutex_;
  std::deque<Job> jobs_;
  bool closing_ = false;
  int outstanding_ = 0;    // packets handed up, not consumed
  bool starved_ = false;   // the worker waits for a credit
  bool sleeping_ = false;  // the worker may block in poll(): submit() wakes it
  Events outbox_;
  bool notified_ = false;
  std::mutex join_mutex_;

  // Owned by the worker thread.
  Devices devices_;
  BlockingWaiter waiter_;
  std::unique_ptr<Driver> driver_;
  bool receiving_ = false;
  bool check_part_ = false;
  bool polling_ = false;      // a read failed: poll the status, do not wait for an edge
  std::vector<Packet> held_;  // taken from the part by a send, oldest first
  std::uint8_t ble_channel_ = 0;
  ReceiveCounts counts_;
  struct Advertising {
    std::int64_t job_id = 0;
    AdvertisingPlan plan;
    std::chrono::steady_clock::time_point next;
    std::uint64_t sent = 0;
  };
  std::optional<Advertising> advertising_;
  struct Hopping {
    ScanPlan plan;
    std::size_t index = 0;  // of the channel listened to
    std::chrono::steady_clock::time_point next;
  };
  std::optional<Hopping> hopping_;
  std::minstd_rand random_;

  std::thread thread_;
};

// A BLE receive's verdict on one 32-byte payload of an advertising channel:
// the PDU's length (written to the front of `pdu`), or 0 with the matching
// count raised.
std::size_t unframe_ble(std::span<const std::uint8_t> payload, std::uint8_t channel_index,
                        std::span<std::uint8_t> pdu, ReceiveCounts& counts);

}  // namespace tevra_node::transceiver
