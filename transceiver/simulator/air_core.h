// The shared state behind a SimulatedAir: the parts, the clock's event queue,
// the packets on the air, the violations, and the callbacks. One mutex guards
// the model. Callbacks run after it is released, in the order the model
// raised them (each caller waits its turn, so that when a call returns every
// callback raised before it has run), under a second (recursive) mutex, so
// that unsubscribing waits for a running callback. A callback may call back
// into the air; what that raises runs after it, in the same turn. Callbacks
// must not block.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "transceiver/simulator/radio.h"
#include "transceiver/simulator/simulated_air.h"

namespace tevra_node::transceiver::simulator::detail {

class AirCore {
  // A callback to run without the lock: an interrupt edge (with the
  // model's time of it) or a packet.
  struct Callback {
    int irq_of = -1;
    std::uint64_t at = 0;
    std::shared_ptr<const AirPacket> packet;
  };

 public:
  explicit AirCore(SimulatedAir::Options options);

  // Runs `action(radio)` under the lock after the events due by now, then
  // the callbacks it raised.
  template <typename Action>
  void with_radio(int index, Action&& action) {
    std::unique_lock lock(mutex_);
    const std::uint64_t now = now_ns();
    run_due(now);
    model_now_ = now;
    action(*radios_[static_cast<std::size_t>(index)], now);
    release(lock);
  }

  int add_radio(PartKind kind);
  void transmit(AirPacket packet);
  std::vector<Violation> violations() const;
  std::uint64_t subscribe(std::function<void(const AirPacket&)> sink);
  void unsubscribe(std::uint64_t id);
  void set_irq_callback(int index, std::function<void(std::uint64_t)> callback);

  // The timing thread's body, until stop().
  void run_thread();
  void stop();

  // For the radios, under the lock.
  void schedule_timer(std::uint64_t at, int index, std::uint64_t epoch);
  void put_on_air(std::uint64_t now, int sender, const AirPacket& packet);
  void record(std::uint64_t now, int index, std::string what);
  // The pin fell at the time of the event or the call the model runs now.
  void irq_fell(int index);
  std::uint8_t random_byte();

  static std::uint64_t now_ns();

 private:
  struct Event {
    std::uint64_t at;
    std::uint64_t sequence;
    std::function<void(std::uint64_t)> action;
    bool operator>(const Event& other) const {
      return at != other.at ? at > other.at : sequence > other.sequence;
    }
  };

  void schedule(std::uint64_t at, std::function<void(std::uint64_t)> action);
  void run_due(std::uint64_t now);
  void deliver(std::uint64_t start, std::uint64_t end, int sender, const AirPacket& packet);
  void schedule_noise(std::uint64_t after);
  void make_noise(std::uint64_t now);
  void release(std::unique_lock<std::mutex>& lock);
  void deliver(std::uint64_t ticket, std::vector<Callback> callbacks);
  void run_callback(const Callback& callback);

  mutable std::mutex mutex_;  // the model
  std::condition_variable wake_;
  bool stopping_ = false;
  bool wake_needed_ = false;  // an event earlier than the thread's wait came in
  SimulatedAir::Options options_;
  std::mt19937_64 random_;
  std::vector<std::unique_ptr<Radio>> radios_;
  std::priority_queue<Event, std::vector<Event>, std::greater<>> events_;
  std::uint64_t sequence_ = 0;
  std::vector<Violation> violations_;
  std::vector<Callback> pending_;
  std::uint64_t model_now_ = 0;  // the time of the event or call being run

  std::uint64_t next_ticket_ = 0;  // under mutex_

  std::mutex turn_mutex_;  // whose callbacks run now
  std::condition_variable turn_changed_;
  std::uint64_t turn_ = 0;
  // The air and the queue this thread is running callbacks of, if any.
  static thread_local AirCore* delivering_;
  static thread_local std::vector<Callback>* delivering_queue_;

  std::recursive_mutex callbacks_mutex_;  // the callbacks, taken without mutex_
  std::map<std::uint64_t, std::function<void(const AirPacket&)>> sinks_;
  std::uint64_t next_sink_ = 1;
  std::map<int, std::function<void(std::uint64_t)>> irq_callbacks_;
};

}  // namespace tevra_node::transceiver::simulator::detail
