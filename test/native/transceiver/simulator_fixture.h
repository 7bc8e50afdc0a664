// Helpers for the simulated transceiver's suites: a part driven byte by byte
// as a driver would, a log of what went on the air, and waiting on the
// steady clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "transceiver/registers.h"
#include "transceiver/simulator/simulated_air.h"
#include "transceiver/simulator/simulated_part.h"

namespace tevra_node::transceiver::simulator::sim_test {

using Bytes = std::vector<std::uint8_t>;

// Polls until the condition holds or `limit` has passed.
inline bool wait_for(const std::function<bool()>& condition,
                     std::chrono::milliseconds limit = std::chrono::seconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

inline void sleep_us(int microseconds) {
  std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

class Pins {
 public:
  explicit Pins(std::shared_ptr<SimulatedPart> part) : part_(std::move(part)) {}

  Bytes command(Bytes tx) {
    Bytes rx(tx.size());
    part_->transfer(tx, rx);
    return rx;
  }
  std::uint8_t status() { return command({cmd::kNop})[0]; }
  Bytes read(std::uint8_t address, std::size_t count) {
    Bytes tx(count + 1, cmd::kNop);
    tx[0] = static_cast<std::uint8_t>(cmd::kReadRegister | address);
    Bytes rx = command(tx);
    return {rx.begin() + 1, rx.end()};
  }
  std::uint8_t read(std::uint8_t address) { return read(address, 1)[0]; }
  void write(std::uint8_t address, Bytes data) {
    data.insert(data.begin(), static_cast<std::uint8_t>(cmd::kWriteRegister | address));
    command(data);
  }
  void write(std::uint8_t address, std::uint8_t value) { write(address, Bytes{value}); }
  void send_command(std::uint8_t command_byte, Bytes data) {
    data.insert(data.begin(), command_byte);
    command(data);
  }
  Bytes take_payload(std::size_t count) {
    Bytes tx(count + 1, cmd::kNop);
    tx[0] = cmd::kReadRxPayload;
    Bytes rx = command(tx);
    return {rx.begin() + 1, rx.end()};
  }
  // Powers up in transmit or receive mode and waits out the start-up time.
  void power_up(std::uint8_t config) {
    write(reg::kConfig, static_cast<std::uint8_t>(config | bits::kPowerUp));
    sleep_us(1600);
  }
  void ce(bool high) { part_->set_ce(high); }
  // A CE pulse long enough to send.
  void pulse() {
    ce(true);
    sleep_us(20);
    ce(false);
  }
  bool wait_status(std::uint8_t bit) {
    return wait_for([&] { return (status() & bit) != 0; });
  }
  SimulatedPart& part() { return *part_; }

 private:
  std::shared_ptr<SimulatedPart> part_;
};

// Everything that goes on the air while it lives.
class AirLog {
 public:
  explicit AirLog(SimulatedAir& air) : air_(air) {
    id_ = air_.subscribe([this](const AirPacket& packet) {
      std::lock_guard lock(mutex_);
      packets_.push_back(packet);
    });
  }
  ~AirLog() { air_.unsubscribe(id_); }
  AirLog(const AirLog&) = delete;
  AirLog& operator=(const AirLog&) = delete;

  std::vector<AirPacket> packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
  }
  std::vector<AirPacket> data() const { return select(false); }
  void clear() {
    std::lock_guard lock(mutex_);
    packets_.clear();
  }
  std::vector<AirPacket> acks() const { return select(true); }

 private:
  std::vector<AirPacket> select(bool acks) const {
    std::vector<AirPacket> chosen;
    for (const AirPacket& packet : packets()) {
      if (packet.is_ack == acks) chosen.push_back(packet);
    }
    return chosen;
  }

  SimulatedAir& air_;
  std::uint64_t id_ = 0;
  mutable std::mutex mutex_;
  std::vector<AirPacket> packets_;
};

}  // namespace tevra_node::transceiver::simulator::sim_test
