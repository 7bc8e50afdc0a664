#include "transceiver/simulator/air_core.h"

#include <sys/prctl.h>

#include <chrono>
#include <utility>

#include "transceiver/simulator/packet_framing.h"

namespace tevra_node::transceiver::simulator::detail {

AirCore::AirCore(SimulatedAir::Options options) : options_(options), random_(options.seed) {
  // A rate of zero starts no noise at all; otherwise each burst schedules the next.
  if (options_.noise_per_second > 0) schedule_noise(now_ns());
}

std::uint64_t AirCore::now_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

int AirCore::add_radio(PartKind kind) {
  std::lock_guard lock(mutex_);
  const int index = static_cast<int>(radios_.size());
  // The index handed out is the position here and radios are never removed, so timers can keep it;
  // the pointer keeps a radio's address fixed as the vector grows.
  radios_.push_back(std::make_unique<Radio>(*this, index, kind));
  return index;
}

void AirCore::transmit(AirPacket packet) {
  std::unique_lock lock(mutex_);
  const std::uint64_t now = now_ns();
  run_due(now);
  model_now_ = now;
  put_on_air(now, -1, packet);
  release(lock);
}

std::vector<Violation> AirCore::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

std::uint64_t AirCore::subscribe(std::function<void(const AirPacket&)> sink) {
  std::lock_guard lock(callbacks_mutex_);
  sinks_.emplace(next_sink_, std::move(sink));
  return next_sink_++;
}

void AirCore::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(callbacks_mutex_);
  sinks_.erase(id);
}

void AirCore::set_irq_callback(int index, std::function<void(std::uint64_t)> callback) {
  std::lock_guard lock(callbacks_mutex_);
  if (callback) {
    irq_callbacks_[index] = std::move(callback);
  } else {
    irq_callbacks_.erase(index);
  }
}

void AirCore::run_thread() {
  // The part's timing is in microseconds: without this the kernel may wake
  // the thread up to 50 us late for each event.
  (void)::prctl(PR_SET_TIMERSLACK, 1UL);
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (events_.empty()) {
      wake_.wait(lock);
    } else {
      const auto next = std::chrono::steady_clock::time_point(
          std::chrono::nanoseconds(static_cast<std::int64_t>(events_.top().at)));
      wake_.wait_until(lock, next);
    }
    run_due(now_ns());
    wake_needed_ = false;  // the thread is awake: the loop recomputes its wait
    release(lock);
    lock.lock();
  }
}

void AirCore::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
}

void AirCore::schedule(std::uint64_t at, std::function<void(std::uint64_t)> action) {
  // The thread sleeps until the earliest event: wake it (once the lock is
  // released) only for an earlier one.
  if (events_.empty() || at < events_.top().at) wake_needed_ = true;
  // The sequence number settles ties: events for the same nanosecond run in the order they were
  // scheduled.
  events_.push(Event{at, sequence_++, std::move(action)});
}

void AirCore::schedule_timer(std::uint64_t at, int index, std::uint64_t epoch) {
  schedule(at, [this, index, epoch](std::uint64_t now) {
    radios_[static_cast<std::size_t>(index)]->on_timer(now, epoch);
  });
}

// Events run at their own time, so the model's timeline does not depend on
// how late the thread woke up.
void AirCore::run_due(std::uint64_t now) {
  while (!events_.empty() && events_.top().at <= now) {
    Event event = events_.top();
    events_.pop();
    model_now_ = event.at;
    event.action(event.at);
  }
}

void AirCore::put_on_air(std::uint64_t now, int sender, const AirPacket& packet) {
  auto on_air = std::make_shared<AirPacket>(packet);
  on_air->time_ns = now;
  pending_.push_back(Callback{-1, now, on_air});
  const std::uint64_t end = now + air_time_ns(*on_air);
  schedule(end,
           [this, now, sender, on_air](std::uint64_t at) { deliver(now, at, sender, *on_air); });
}

void AirCore::deliver(std::uint64_t start, std::uint64_t end, int sender, const AirPacket& packet) {
  for (std::size_t i = 0; i < radios_.size(); ++i) {
    if (static_cast<int>(i) != sender) radios_[i]->hear(start, end, packet);
  }
}

void AirCore::record(std::uint64_t now, int index, std::string what) {
  violations_.push_back(Violation{now, index, std::move(what)});
}

void AirCore::irq_fell(int index) { pending_.push_back(Callback{index, model_now_, nullptr}); }

std::uint8_t AirCore::random_byte() { return static_cast<std::uint8_t>(random_() & 0xFFU); }

void AirCore::schedule_noise(std::uint64_t after) {
  std::exponential_distribution<double> gap(options_.noise_per_second);
  // Random gaps averaging 1/rate: at 50 per second, 20 ms.
  const auto gap_ns = static_cast<std::uint64_t>(gap(random_) * 1e9);
  schedule(after + gap_ns, [this](std::uint64_t now) { make_noise(now); });
}

// One burst of noise, heard by one listener with the CRC off.
void AirCore::make_noise(std::uint64_t now) {
  std::vector<Radio*> listeners;
  for (auto& radio : radios_) {
    if (radio->hears_noise(now)) listeners.push_back(radio.get());
  }
  if (!listeners.empty()) {
    listeners[static_cast<std::size_t>(random_() % listeners.size())]->hear_noise();
  }
  schedule_noise(now);
}

thread_local AirCore* AirCore::delivering_ = nullptr;
thread_local std::vector<AirCore::Callback>* AirCore::delivering_queue_ = nullptr;

// Called with the lock held; returns with it released, once the callbacks
// raised so far have run.
void AirCore::release(std::unique_lock<std::mutex>& lock) {
  std::vector<Callback> callbacks;
  callbacks.swap(pending_);
  const bool wake = std::exchange(wake_needed_, false);
  const bool nested = delivering_ == this;
  // Drawn before unlocking, so ticket order is model order. A nested call takes none: it would
  // wait for a turn that its own thread is still holding.
  const std::uint64_t ticket = nested ? 0 : next_ticket_++;
  lock.unlock();
  if (wake) wake_.notify_all();
  if (nested) {  // from a callback: run after it, in its turn
    delivering_queue_->insert(delivering_queue_->end(), callbacks.begin(), callbacks.end());
    return;
  }
  deliver(ticket, std::move(callbacks));
}

void AirCore::deliver(std::uint64_t ticket, std::vector<Callback> callbacks) {
  std::unique_lock turn(turn_mutex_);
  turn_changed_.wait(turn, [&] { return turn_ == ticket; });
  turn.unlock();
  delivering_ = this;
  delivering_queue_ = &callbacks;
  // The size is read anew on each pass, since nested calls append to this vector.
  for (std::size_t i = 0; i < callbacks.size(); ++i) {
    const Callback callback = callbacks[i];  // a copy: running it may grow the queue
    run_callback(callback);
  }
  delivering_ = nullptr;
  delivering_queue_ = nullptr;
  turn.lock();
  // Every ticket must pass here, even with no callbacks, or the later ones would wait forever.
  ++turn_;
  turn.unlock();
  turn_changed_.notify_all();
}

void AirCore::run_callback(const Callback& callback) {
  std::lock_guard lock(callbacks_mutex_);
  if (callback.packet == nullptr) {
    const auto found = irq_callbacks_.find(callback.irq_of);
    if (found == irq_callbacks_.end()) return;
    const auto on_edge = found->second;  // a copy: the callback may replace itself
    on_edge(callback.at);
    return;
  }
  std::vector<std::uint64_t> ids;
  for (const auto& [id, sink] : sinks_) ids.push_back(id);
  for (std::uint64_t id : ids) {
    const auto found = sinks_.find(id);
    if (found == sinks_.end()) continue;
    const auto sink = found->second;
    sink(*callback.packet);
  }
}

}  // namespace tevra_node::transceiver::simulator::detail
