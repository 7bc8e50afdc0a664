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
  result.status = std::move(status);
  return result;
}

template <typename T>
JobResult from_outcome(std::int64_t id, Outcome<T> outcome) {
  JobResult result;
  result.id = id;
  if (Failure* failure = error_of(outcome)) {
    result.status = std::move(*failure);
  } else {
    result.value = std::move(*outcome);
  }
  return result;
}

using Clock = std::chrono::steady_clock;

// The seed of the advertising delays: the clock's nanoseconds, which differ
// between transceivers and processes. (std::random_device aborts the
// process under the C++ runtime of older systems the prebuilds run on.)
std::uint32_t delay_seed() {
  return static_cast<std::uint32_t>(Clock::now().time_since_epoch().count());
}

// The longest random delay BLE adds to each advertising event.
constexpr std::chrono::microseconds kMaxAdvertisingDelay{10'000};

timespec to_timespec(Clock::duration duration) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Packed bytes read front to back; every read fails once they run out.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::optional<std::uint8_t> byte() {
    if (at_ >= bytes_.size()) return std::nullopt;
    return bytes_[at_++];
  }
  std::optional<std::uint32_t> u32() {
    if (bytes_.size() - at_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | bytes_[at_ + static_cast<std::size_t>(i)];
    at_ += 4;
    return value;
  }
  std::optional<std::span<const std::uint8_t>> take(std::size_t count) {
    if (bytes_.size() - at_ < count) return std::nullopt;
    at_ += count;
    return bytes_.subspan(at_ - count, count);
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// A count from 1 to `max`.
std::optional<std::size_t> count_of(Reader& reader, std::size_t max) {
  std::optional<std::uint8_t> count = reader.byte();
  if (!count || *count == 0 || *count > max) return std::nullopt;
  return *count;
}

std::optional<std::vector<AdvertisingFrame>> read_event(Reader& reader) {
  std::optional<std::size_t> count = count_of(reader, 3);
  if (!count) return std::nullopt;
  std::vector<AdvertisingFrame> frames;
  for (std::size_t i = 0; i < *count; ++i) {
    std::optional<std::uint8_t> channel = reader.byte();
    std::optional<std::size_t> length = count_of(reader, kMaxPayload);
    if (!channel || rf_channel_of(*channel) == 0 || !length) return std::nullopt;
    std::optional<std::span<const std::uint8_t>> payload = reader.take(*length);
    if (!payload) return std::nullopt;
    frames.push_back({rf_channel_of(*channel), {payload->begin(), payload->end()}});
  }
  return frames;
}

}  // namespace

std::uint8_t rf_channel_of(std::uint8_t ble_channel) {
  switch (ble_channel) {
    case 37:
      return 2;
    case 38:
      return 26;
    case 39:
      return 80;
    default:
      return 0;
  }
}

std::optional<AdvertisingPlan> read_advertising_plan(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  AdvertisingPlan plan;
  std::optional<std::uint32_t> interval = reader.u32();
  std::optional<std::uint8_t> report = reader.byte();
  std::optional<std::size_t> count = count_of(reader, 255);
  if (!interval || *interval == 0 || !report || *report > 1 || !count) return std::nullopt;
  plan.interval = std::chrono::microseconds(*interval);
  plan.report_events = *report == 1;
  for (std::size_t i = 0; i < *count; ++i) {
    std::optional<std::vector<AdvertisingFrame>> frames = read_event(reader);
    if (!frames) return std::nullopt;
    plan.events.push_back(std::move(*frames));
  }
  if (!reader.done()) return std::nullopt;
  return plan;
}

std::optional<ScanPlan> read_scan_plan(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  ScanPlan plan;
  std::optional<std::uint32_t> dwell = reader.u32();
  std::optional<std::size_t> count = count_of(reader, 255);
  if (!dwell || *dwell == 0 || !count) return std::nullopt;
  plan.dwell = std::chrono::microseconds(*dwell);
  for (std::size_t i = 0; i < *count; ++i) {
    std::optional<std::uint8_t> channel = reader.byte();
    if (!channel || rf_channel_of(*channel) == 0) return std::nullopt;
    plan.channels.push_back(*channel);
  }
  if (!reader.done()) return std::nullopt;
  return plan;
}

std::size_t unframe_ble(std::span<const std::uint8_t> payload, std::uint8_t channel_index,
                        std::span<std::uint8_t> pdu, ReceiveCounts& counts) {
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

Worker::Worker(Opener open, std::function<void()> notify, bool reset)
    : open_(std::move(open)), reset_(reset), notify_(std::move(notify)), random_(delay_seed()) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) wake_failure_ = system_failure({errno, "eventfd", ""});
  thread_ = std::thread([this] { run(); });
}

Worker::~Worker() {
  close();
  join();
  // Closed only after the join, since the thread polls and reads this descriptor until it ends.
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

// Returns credits to the receive window. The floor of 0 is needed because packets can be reported
// that were never counted, such as those drained around a send, or that belong to an earlier
// receive loop whose count was reset. The thread is woken only if it had run out of room.
void Worker::consumed(int count) {
  bool wake_now = false;
  {
    std::lock_guard lock(mutex_);
    outstanding_ = std::max(0, outstanding_ - count);
    wake_now = std::exchange(starved_, false);
  }
  if (wake_now) wake();
}

// Jobs still queued are discarded without a result, while one already running finishes, as the
// flag is read between jobs. Further calls do nothing.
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
  // A separate mutex lets several threads call join: the later ones wait, then find the thread no
  // longer joinable. It must not be mutex_, which the worker needs in order to finish.
  std::lock_guard lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

Worker::Events Worker::take() {
  std::lock_guard lock(mutex_);
  // Cleared under the same lock that empties the outbox, so whatever is posted next triggers a new
  // notification.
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
    // Only the first post since the last take notifies; later ones join the same batch. The
    // callback runs after the lock is released, so it may call take itself.
    notify = !std::exchange(notified_, true);
  }
  if (notify) notify_();
}

void Worker::post_packets(std::vector<Packet>& packets) {
  bool notify = false;
  {
    std::lock_guard lock(mutex_);
    outbox_.packets.insert(outbox_.packets.end(), packets.begin(), packets.end());
    if (ble_channel_ != 0 || counts_.dropped != 0) outbox_.counts = counts_;
    notify = !std::exchange(notified_, true);
  }
  if (notify) notify_();
}

void Worker::post_counts() {
  bool notify = false;
  {
    std::lock_guard lock(mutex_);
    outbox_.counts = counts_;
    notify = !std::exchange(notified_, true);
  }
  if (notify) notify_();
}

bool Worker::open_part() {
  if (wake_failure_) {
    post(from_status(kOpenJob, std::move(*wake_failure_)));
    return false;
  }
  Outcome<Devices> opened = open_();
  if (Failure* failure = error_of(opened)) {
    post(from_status(kOpenJob, std::move(*failure)));
    return false;
  }
  devices_ = std::move(*opened);
  driver_ = std::make_unique<Driver>(*devices_.bus, *devices_.ce, devices_.irq.get(), waiter_);
  Outcome<PartInfo> info = driver_->open(reset_);
  const bool ok = error_of(info) == nullptr;
  if (!ok) {
    driver_.reset();
    devices_ = Devices{};
  }
  post(from_outcome(kOpenJob, std::move(info)));
  return ok;
}

void Worker::run() {
  Status shut_down;
  if (open_part()) {
    while (std::optional<Job> job = next_job()) run_job(*job);
    shut_down = driver_->shut_down();
    driver_.reset();
    // The lines first, the bus last.
    devices_.irq.reset();
    devices_.ce.reset();
    devices_.bus.reset();
    receiving_ = false;
  }
  post(from_status(kClosedJob, std::move(shut_down)));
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
    if (run_schedule()) continue;
    if (serve) {
      service_receive();
      continue;
    }
    wait_for_part(receiving_ && room);
  }
}

// Blocks until a job, a credit or close wakes the thread, or the schedule's
// next step is due, or, while listening (receiving with room for packets),
// until the interrupt line falls or the poll interval passes without it.
// With the line, the status is read every kEdgeCheckInterval all the same;
// after a failure it is polled until a read goes through.
void Worker::wait_for_part(bool listen) {
  const bool by_edge = listen && driver_->irq_reports_rx() && !polling_;
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {by_edge ? devices_.irq->fd() : -1, POLLIN, 0}};
  const Clock::duration check =
      by_edge ? Clock::duration(kEdgeCheckInterval) : Clock::duration(kReceivePollInterval);
  std::optional<Clock::duration> timeout = until_due();
  const bool poll_part = listen && (!timeout || *timeout >= check);
  if (poll_part) timeout = check;
  const timespec wait = to_timespec(timeout.value_or(Clock::duration::zero()));
  const int ready = ::ppoll(fds, 2, timeout ? &wait : nullptr, nullptr);
  if (ready < 0) return;  // EINTR: look again
  if ((fds[0].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    (void)!::read(wake_fd_, &count, sizeof count);
  }
  if ((fds[1].revents & POLLIN) != 0) {
    (void)devices_.irq->drain();
    check_part_ = true;
  }
  if (ready == 0 && poll_part) check_part_ = true;
}

void Worker::service_receive() {
  int room = 0;
  {
    std::lock_guard lock(mutex_);
    room = kReceiveWindow - outstanding_;
  }
  check_part_ = false;
  // A failure before left the part out of receive mode.
  if (!driver_->receiving()) {
    polling_ = error_of(driver_->start_receive()).has_value();
    if (polling_) return;
  }
  std::vector<Packet> raw;
  const std::size_t from_held = std::min(held_.size(), static_cast<std::size_t>(room));
  raw.assign(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(from_held));
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(from_held));
  Outcome<bool> more = driver_->take(raw, static_cast<std::size_t>(room) - from_held);
  // A failed read may leave an event flag set, which holds the interrupt
  // pin low: no edge would come. It is tried again at the next poll.
  polling_ = error_of(more) != nullptr;
  if (!polling_ && *more) check_part_ = true;
  hand_up(raw, true);
}

// BLE payloads become PDUs or counts here; the rest goes up as it is.
void Worker::hand_up(std::vector<Packet>& raw, bool respect_window) {
  if (ble_channel_ != 0) {
    std::vector<Packet> pdus;
    for (const Packet& packet : raw) {
      Packet pdu = packet;
      pdu.ble_channel = ble_channel_;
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
    case JobKind::CheckIrq:
      return post(from_outcome(job.id, driver_->check_irq()));
    case JobKind::Advertise:
      if (std::optional<JobResult> refused = advertise_job(job)) post(std::move(*refused));
      return;
    case JobKind::StopAdvertise:
      return post(stop_advertise_job(job));
    case JobKind::Scan:
      return post(scan_job(job));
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
  if (!error_of(started)) {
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
  hopping_.reset();
  if (!receiving_) return from_status(job.id, {});
  receiving_ = false;
  check_part_ = false;
  JobResult result = from_status(job.id, driver_->stop_receive());
  if (ble_channel_ != 0) {
    // What the FIFO still holds was heard on this channel: un-framed with the
    // next channel's whitening it would count as noise or failed CRCs.
    std::vector<Packet> raw;
    if (!error_of(result.status) && !error_of(driver_->take(raw, kFifoDepth))) {
      hand_up(raw, false);
    }
    result.value = counts_;
  } else if (counts_.dropped != 0) {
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
  std::vector<Packet> earlier;
  Status stopped = resume ? driver_->stop_receive() : Status{};
  JobResult result =
      error_of(stopped)
          ? from_status(job.id, std::move(stopped))
          : from_outcome(job.id, driver_->send(job.payload, job.ack, resume, earlier));
  // What the send took out waits here, kHeldPackets at most: beyond them the
  // newest go, as the part drops what arrives while its FIFO is full (held
  // packets and the part's FIFO make one deeper FIFO).
  held_.insert(held_.end(), earlier.begin(), earlier.end());
  if (held_.size() > kHeldPackets) {
    counts_.dropped += held_.size() - kHeldPackets;
    held_.resize(kHeldPackets);
    post_counts();
  }
  if (resume) {
    // After a failure half-way, receive mode is entered again here (or at
    // the next poll).
    if (!driver_->receiving()) polling_ = error_of(driver_->start_receive()).has_value();
    check_part_ = true;
  }
  return result;
}

// ---------------------------------------------------------------------------
// The schedule: advertising events and the scan's hops, timed here.

bool Worker::run_schedule() {
  const auto now = Clock::now();
  if (advertising_ && now >= advertising_->next) {
    advertising_event();
    return true;
  }
  if (hopping_ && receiving_ && now >= hopping_->next) {
    next_hop();
    return true;
  }
  return false;
}

std::optional<Clock::duration> Worker::until_due() const {
  std::optional<Clock::time_point> due;
  if (advertising_) due = advertising_->next;
  if (hopping_ && receiving_ && (!due || hopping_->next < *due)) due = hopping_->next;
  if (!due) return std::nullopt;
  return std::max(Clock::duration::zero(), *due - Clock::now());
}

// Nothing when the advertising started: the job's result comes when it ends.
// During a scan the events go out between its hops, on the scan's settings;
// beside a plain receive loop, which has no channel to come back to, never.
std::optional<JobResult> Worker::advertise_job(const Job& job) {
  const bool scanning = receiving_ && ble_channel_ != 0;
  if ((receiving_ && !scanning) || advertising_) {
    Failure failure;
    failure.kind = Failure::Kind::State;
    failure.message = receiving_ ? "advertise while receiving" : "already advertising";
    return from_status(job.id, std::move(failure));
  }
  if (job.advertising.events.empty()) return from_status(job.id, {});
  if (!scanning) {
    if (auto failure = error_of(driver_->configure(job.settings)))
      return from_status(job.id, std::move(*failure));
  }
  advertising_ = Advertising{job.id, job.advertising, Clock::now(), 0};
  return std::nullopt;
}

// A scan that goes on keeps the part listening.
JobResult Worker::stop_advertise_job(const Job& job) {
  if (!advertising_) return from_status(job.id, {});
  post(from_status(advertising_->job_id, {}));
  advertising_.reset();
  Status stopped = driver_->clear_events();
  if (receiving_) {
    check_part_ = true;  // the cleared flags may have said a packet waits
    return from_status(job.id, std::move(stopped));
  }
  if (!error_of(stopped)) stopped = driver_->standby();
  return from_status(job.id, std::move(stopped));
}

// One event: its frames on their channels in turn, then the time of the
// next, the interval and a random delay after this one was due (after it
// started, when it ran more than an interval late). During a scan the part
// stops listening for the event and listens again on the scan's channel,
// where what its receive FIFO held was heard.
void Worker::advertising_event() {
  Advertising& run = *advertising_;
  const auto start = Clock::now();
  const std::vector<AdvertisingFrame>& frames =
      run.plan.events[static_cast<std::size_t>(run.sent % run.plan.events.size())];
  Status sent = receiving_ ? driver_->stop_receive() : Status{};
  for (const AdvertisingFrame& frame : frames) {
    if (error_of(sent)) break;
    sent = driver_->send_on_channel(frame.rf_channel, frame.payload);
  }
  if (receiving_) listen_again();
  if (auto failure = error_of(sent)) {
    const std::int64_t id = run.job_id;
    advertising_.reset();
    (void)driver_->clear_events();
    return post(from_status(id, std::move(*failure)));
  }
  run.sent += 1;
  const auto base = start - run.next < run.plan.interval ? run.next : start;
  std::uniform_int_distribution<std::int64_t> delay(0, kMaxAdvertisingDelay.count());
  run.next = base + run.plan.interval + std::chrono::microseconds(delay(random_));
  if (!run.plan.report_events) return;
  bool notify = false;
  {
    std::lock_guard lock(mutex_);
    outbox_.advertised = run.sent;
    notify = !std::exchange(notified_, true);
  }
  if (notify) notify_();
}

// Back to the scan after an advertising event: its channel, receive mode,
// and a look at the FIFO. A failure leaves it to the next poll.
void Worker::listen_again() {
  Status tuned = driver_->tune(rf_channel_of(ble_channel_));
  if (!error_of(tuned)) tuned = driver_->start_receive();
  polling_ = error_of(tuned) != nullptr;
  check_part_ = true;
}

JobResult Worker::scan_job(const Job& job) {
  if (advertising_) {
    Failure failure;
    failure.kind = Failure::Kind::State;
    failure.message = "scan while advertising";
    return from_status(job.id, std::move(failure));
  }
  if (receiving_) return receive_job(job);  // refused there
  Settings settings = job.settings;
  const std::uint8_t first = job.scan.channels.front();
  settings.channel = rf_channel_of(first);
  if (auto failure = error_of(driver_->configure(settings)))
    return from_status(job.id, std::move(*failure));
  Job receive = job;
  receive.ble_channel = first;
  JobResult result = receive_job(receive);
  if (!error_of(result.status) && job.scan.channels.size() > 1) {
    hopping_ = Hopping{job.scan, 0, Clock::now() + job.scan.dwell};
  }
  return result;
}

// The next channel of the scan. What the receive FIFO still held was heard
// on the channel left, and is un-framed with its whitening.
void Worker::next_hop() {
  Hopping& hops = *hopping_;
  hops.index = (hops.index + 1) % hops.plan.channels.size();
  const std::uint8_t channel = hops.plan.channels[hops.index];
  std::vector<Packet> left;
  Status hopped = driver_->hop(rf_channel_of(channel), left);
  hand_up(left, false);
  ble_channel_ = channel;
  if (error_of(hopped)) {
    // Listening again on whichever channel the part holds; the next hop
    // tries again.
    if (!driver_->receiving()) (void)driver_->start_receive();
    check_part_ = true;
  }
  const auto now = Clock::now();
  hops.next =
      now - hops.next < hops.plan.dwell ? hops.next + hops.plan.dwell : now + hops.plan.dwell;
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
    if (!error_of(result.status)) result.value = SendResult{};
    post(std::move(result));
    last.reset();
  };
  Status failure = driver_->stream_start(first.payload, first.ack);
  while (!error_of(failure)) {
    if (in_flight.size() < 2) {
      if (std::optional<Job> next = next_stream_job()) {
        post_last({});
        in_flight.push_back(next->id);
        failure = driver_->stream_add(next->payload, next->ack);
        continue;
      }
    }
    if (in_flight.empty()) break;
    Outcome<int> left = driver_->stream_wait(static_cast<int>(in_flight.size()));
    if (const Failure* failed = error_of(left)) {
      failure = *failed;
      break;
    }
    for (int n = *left; n > 0; --n) {
      post_last({});
      last = in_flight.front();
      in_flight.pop_front();
    }
  }
  Status ended = driver_->stream_end(error_of(failure) != nullptr);
  post_last(ended);
  if (!error_of(failure)) failure = std::move(ended);
  // A failure ends every send in flight.
  for (std::int64_t id : in_flight) post(from_status(id, failure));
}

}  // namespace tevra_node::transceiver
