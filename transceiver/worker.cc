#include "transceiver/worker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "ble/air_frame.h"
#include "ble/data_whitening.h"

namespace tevra_node::transceiver {
namespace {

namespace advertising = fake_ble::advertising;

JobResult from_status(std::int64_t id, Status status) {
  JobResult result;
  result.id = id;
  result.failure = std::move(status);
  return result;
}

template <typename T>
JobResult from_outcome(std::int64_t id, Outcome<T> outcome) {
  JobResult result;
  result.id = id;
  if (Failure* failure = std::get_if<Failure>(&outcome)) {
    result.failure = std::move(*failure);
  } else {
    result.value = std::move(std::get<T>(outcome));
  }
  return result;
}

int poll_timeout_ms(std::chrono::microseconds interval) {
  return static_cast<int>((interval.count() + 999) / 1000);
}

}  // namespace

std::size_t unframe_ble(std::span<const std::uint8_t> payload, std::uint8_t channel_index,
                        std::span<std::uint8_t> pdu, BleCounts& counts) {
  constexpr std::size_t kHeader = 2;
  if (payload.size() < kHeader + advertising::kCrcLength) {
    counts.noise += 1;
    return 0;
  }
  std::array<std::uint8_t, kHeader> header{advertising::reverse_bits(payload[0]),
                                           advertising::reverse_bits(payload[1])};
  advertising::whiten(header, channel_index);
  if (kHeader + header[1] + advertising::kCrcLength > payload.size()) {
    counts.noise += 1;
    return 0;
  }
  const std::size_t length = advertising::read_radio_payload(payload, channel_index, pdu);
  if (length == 0) counts.crc_failures += 1;
  return length;
}

Worker::Worker(Opener open, std::function<void()> notify)
    : open_(std::move(open)), notify_(std::move(notify)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) wake_failure_ = system_failure({errno, "eventfd", ""});
  thread_ = std::thread([this] { run(); });
}

Worker::~Worker() {
  close();
  join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// The eventfd is written only for a thread that is about to block: a busy
// one looks at the queue before it does.
void Worker::submit(Job job) {
  bool wake_now = false;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    jobs_.push_back(std::move(job));
    wake_now = std::exchange(sleeping_, false);
  }
  if (wake_now) wake();
}

void Worker::consumed(int count) {
  bool wake_now = false;
  {
    std::lock_guard lock(mutex_);
    outstanding_ = std::max(0, outstanding_ - count);
    wake_now = std::exchange(starved_, false);
  }
  if (wake_now) wake();
}

void Worker::close() {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    closing_ = true;
    jobs_.clear();
  }
  wake();
}

void Worker::join() {
  std::lock_guard lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

Worker::Events Worker::take() {
  std::lock_guard lock(mutex_);
  notified_ = false;
  return std::exchange(outbox_, Events{});
}

void Worker::wake() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void Worker::post(JobResult result) {
  bool notify = false;
  {
    std::lock_guard lock(mutex_);
    outbox_.results.push_back(std::move(result));
    notify = !std::exchange(notified_, true);
  }
  if (notify) notify_();
}

void Worker::post_packets(std::vector<Packet>& packets) {
  bool notify = false;
  {
    std::lock_guard lock(mutex_);
    outbox_.packets.insert(outbox_.packets.end(), packets.begin(), packets.end());
    if (ble_channel_ != 0) outbox_.counts = counts_;
    notify = !std::exchange(notified_, true);
  }
  if (notify) notify_();
}

bool Worker::open_part() {
  if (wake_failure_) {
    post(from_status(kOpenJob, std::move(wake_failure_)));
    return false;
  }
  Outcome<Devices> opened = open_();
  if (Failure* failure = std::get_if<Failure>(&opened)) {
    post(from_status(kOpenJob, std::move(*failure)));
    return false;
  }
  devices_ = std::move(std::get<Devices>(opened));
  driver_ = std::make_unique<Driver>(*devices_.bus, *devices_.ce, devices_.irq.get(), waiter_);
  Outcome<PartInfo> info = driver_->open();
  const bool ok = failure_of(info) == nullptr;
  if (!ok) {
    driver_.reset();
    devices_ = Devices{};
  }
  post(from_outcome(kOpenJob, std::move(info)));
  return ok;
}

void Worker::run() {
  if (open_part()) {
    while (std::optional<Job> job = next_job()) run_job(*job);
    driver_->shut_down();
    driver_.reset();
    // The lines first, the bus last.
    devices_.irq.reset();
    devices_.ce.reset();
    devices_.bus.reset();
    receiving_ = false;
  }
  post(from_status(kClosedJob, std::nullopt));
}

// The next job, serving the receive FIFO while there is none; nothing once
// the transceiver closes.
std::optional<Job> Worker::next_job() {
  for (;;) {
    bool room = false;
    bool serve = false;
    {
      std::lock_guard lock(mutex_);
      if (closing_) return std::nullopt;
      if (!jobs_.empty()) {
        sleeping_ = false;  // woken by the line or a credit, it looks anyway
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        return job;
      }
      room = outstanding_ < kReceiveWindow;
      // consumed() wakes the thread once a credit returns.
      if (receiving_ && !room) starved_ = true;
      serve = receiving_ && room && (check_part_ || !held_.empty());
      // submit() wakes the thread from here on.
      sleeping_ = !serve;
    }
    if (serve) {
      service_receive();
      continue;
    }
    wait_for_part(receiving_ && room);
  }
}

// Blocks until a job, a credit or close wakes the thread, or, while
// listening (receiving with room for packets), until the interrupt line
// falls or the poll interval passes without it.
void Worker::wait_for_part(bool listen) {
  const bool by_edge = listen && driver_->irq_reports_rx();
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {by_edge ? devices_.irq->fd() : -1, POLLIN, 0}};
  const int timeout = listen && !by_edge ? poll_timeout_ms(kReceivePollInterval) : -1;
  const int ready = ::poll(fds, 2, timeout);
  if (ready < 0) return;  // EINTR: look again
  if ((fds[0].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    (void)!::read(wake_fd_, &count, sizeof count);
  }
  if ((fds[1].revents & POLLIN) != 0) {
    (void)devices_.irq->drain();
    check_part_ = true;
  }
  if (ready == 0 && listen) check_part_ = true;
}

void Worker::service_receive() {
  int room = 0;
  {
    std::lock_guard lock(mutex_);
    room = kReceiveWindow - outstanding_;
  }
  check_part_ = false;
  std::vector<Packet> raw;
  const std::size_t from_held = std::min(held_.size(), static_cast<std::size_t>(room));
  raw.assign(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(from_held));
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(from_held));
  Outcome<bool> more = driver_->take(raw, static_cast<std::size_t>(room) - from_held);
  // A failed read is tried again at the next edge or poll.
  if (failure_of(more) == nullptr && std::get<bool>(more)) check_part_ = true;
  hand_up(raw, true);
}

// BLE payloads become PDUs or counts here; the rest goes up as it is.
void Worker::hand_up(std::vector<Packet>& raw, bool respect_window) {
  if (ble_channel_ != 0) {
    std::vector<Packet> pdus;
    for (const Packet& packet : raw) {
      Packet pdu = packet;
      pdu.length = static_cast<std::uint8_t>(
          unframe_ble(packet.payload(), ble_channel_, pdu.bytes, counts_));
      if (pdu.length != 0) pdus.push_back(pdu);
    }
    raw = std::move(pdus);
  }
  if (raw.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (respect_window) outstanding_ += static_cast<int>(raw.size());
  }
  post_packets(raw);
}

void Worker::run_job(const Job& job) {
  switch (job.kind) {
    case JobKind::Configure:
      return post(from_status(job.id, driver_->configure(job.settings)));
    case JobKind::Send:
      if (!receiving_ && driver_->can_stream(job.payload, job.ack)) return stream_sends(job);
      return post(send_job(job));
    case JobKind::Receive:
      return post(receive_job(job));
    case JobKind::StopReceive:
      return post(stop_receive_job(job));
    case JobKind::WriteAckPayload:
      return post(from_status(job.id, driver_->write_ack_payload(job.pipe, job.payload)));
    case JobKind::Fifo:
      return post(from_outcome(job.id, driver_->fifo()));
    case JobKind::ReceivedPower:
      return post(from_outcome(job.id, driver_->received_power()));
    case JobKind::Standby:
      return post(from_status(job.id, driver_->standby()));
    case JobKind::PowerDown:
      return post(from_status(job.id, driver_->power_down()));
    case JobKind::ReadRegisters:
      return post(from_outcome(job.id, driver_->read_registers()));
  }
}

JobResult Worker::receive_job(const Job& job) {
  if (receiving_) {
    Failure failure;
    failure.kind = Failure::Kind::State;
    failure.message = "a receive loop is already running";
    return from_status(job.id, std::move(failure));
  }
  Status started = driver_->start_receive();
  if (!started) {
    receiving_ = true;
    check_part_ = true;  // what waits in the FIFO already
    ble_channel_ = job.ble_channel;
    counts_ = {};
    std::lock_guard lock(mutex_);
    outstanding_ = 0;
  }
  return from_status(job.id, std::move(started));
}

JobResult Worker::stop_receive_job(const Job& job) {
  if (!receiving_) return from_status(job.id, std::nullopt);
  receiving_ = false;
  check_part_ = false;
  JobResult result = from_status(job.id, driver_->stop_receive());
  if (ble_channel_ != 0) {
    // What the FIFO still holds was heard on this channel: un-framed with the
    // next channel's whitening it would count as noise or failed CRCs.
    std::vector<Packet> raw;
    if (!result.failure && failure_of(driver_->take(raw, kFifoDepth)) == nullptr) {
      hand_up(raw, false);
    }
    result.value = counts_;
  }
  ble_channel_ = 0;
  return result;
}

// A send while receiving: CE low, the send, and receive mode again. What
// the receive FIFO held and the send took out goes to the loop within its
// window, or waits on this thread for it.
JobResult Worker::send_job(const Job& job) {
  const bool resume = receiving_;
  if (resume) {
    if (Status failed = driver_->stop_receive()) return from_status(job.id, std::move(failed));
  }
  std::vector<Packet> earlier;
  JobResult result = from_outcome(job.id, driver_->send(job.payload, job.ack, resume, earlier));
  // What the send took out waits here, kHeldPackets at most: beyond them the
  // newest go, as the part drops what arrives while its FIFO is full (held
  // packets and the part's FIFO make one deeper FIFO).
  held_.insert(held_.end(), earlier.begin(), earlier.end());
  if (held_.size() > kHeldPackets) held_.resize(kHeldPackets);
  if (resume) {
    // After a failure half-way, receive mode is entered again here.
    if (!driver_->receiving()) (void)driver_->start_receive();
    check_part_ = true;
  }
  return result;
}

// The next job when it is a send that can join a stream.
std::optional<Job> Worker::next_stream_job() {
  std::lock_guard lock(mutex_);
  if (closing_ || jobs_.empty()) return std::nullopt;
  const Job& next = jobs_.front();
  if (next.kind != JobKind::Send || !driver_->can_stream(next.payload, next.ack)) {
    return std::nullopt;
  }
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

// Sends that wait for no acknowledgement, back to back: while the next job
// is another one, its payload joins the transmit FIFO before the one ahead
// has left, and CE stays high. Each result is posted as its packet leaves,
// but the last one's once CE is low again: a failure there is its failure.
void Worker::stream_sends(const Job& first) {
  std::deque<std::int64_t> in_flight{first.id};
  std::optional<std::int64_t> last;  // sent, with nothing behind it in flight
  auto post_last = [&](Status status) {
    if (!last) return;
    JobResult result = from_status(*last, std::move(status));
    if (!result.failure) result.value = SendResult{};
    post(std::move(result));
    last.reset();
  };
  std::optional<Failure> failure = driver_->stream_start(first.payload, first.ack);
  while (!failure) {
    if (in_flight.size() < 2) {
      if (std::optional<Job> next = next_stream_job()) {
        post_last(std::nullopt);
        in_flight.push_back(next->id);
        failure = driver_->stream_add(next->payload, next->ack);
        continue;
      }
    }
    if (in_flight.empty()) break;
    Outcome<int> left = driver_->stream_wait(static_cast<int>(in_flight.size()));
    if (const Failure* failed = failure_of(left)) {
      failure = *failed;
      break;
    }
    for (int n = std::get<int>(left); n > 0; --n) {
      post_last(std::nullopt);
      last = in_flight.front();
      in_flight.pop_front();
    }
  }
  Status ended = driver_->stream_end(failure.has_value());
  post_last(ended);
  if (!failure) failure = std::move(ended);
  // A failure ends every send in flight.
  for (std::int64_t id : in_flight) post(from_status(id, failure));
}

}  // namespace tevra_node::transceiver
