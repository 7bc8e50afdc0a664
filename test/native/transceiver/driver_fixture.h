// Helpers for the driver's and the worker's suites: simulated parts on one
// air with their bus seams, a bus that records every transfer the driver
// makes (to check its register sequences), and the air's log of packets
// (the simulator suites' AirLog).
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "test/native/transceiver/ble_air.h"
#include "test/native/transceiver/simulator_fixture.h"
#include "transceiver/driver.h"
#include "transceiver/registers.h"
#include "transceiver/simulator/simulated_air.h"
#include "transceiver/simulator/simulated_bus.h"
#include "transceiver/simulator/simulated_part.h"

namespace tevra_node::transceiver::driver_test {

using simulator::AirPacket;
using simulator::PartKind;
using simulator::SimulatedAir;
using simulator::SimulatedPart;
using simulator::sim_test::AirLog;
using Bytes = std::vector<std::uint8_t>;

// One SpiBus::transfer: the tx bytes of each command in it.
using Call = std::vector<Bytes>;

inline Call call_of(std::span<const SpiTransfer> transfers) {
  Call call;
  for (const SpiTransfer& t : transfers) call.emplace_back(t.tx.begin(), t.tx.end());
  return call;
}

inline IoError eio(const std::string& path) { return IoError{EIO, "ioctl", path}; }

// Forwards to another bus and keeps the tx bytes of every call.
class RecordingBus final : public SpiBus {
 public:
  explicit RecordingBus(SpiBus& inner) : inner_(inner) {}
  IoResult transfer(std::span<const SpiTransfer> transfers) override {
    calls.push_back(call_of(transfers));
    // A refused call never reaches the part.
    if (fail && fail(calls.back())) return eio(path());
    IoResult result = inner_.transfer(transfers);
    if (rewrite) rewrite(transfers);
    return result;
  }
  const std::string& path() const override { return inner_.path(); }

  std::vector<Call> calls;
  // Fails the calls it is true for with EIO.
  std::function<bool(const Call&)> fail;
  // Changes the replies after the inner bus made them (a faulty part).
  std::function<void(std::span<const SpiTransfer>)> rewrite;

 private:
  SpiBus& inner_;
};

// A bus of the worker's that fails the calls a rule picks with EIO; the
// rule may change while the worker runs.
class FaultyBus final : public SpiBus {
 public:
  using Rule = std::function<bool(const Call&)>;
  explicit FaultyBus(std::unique_ptr<SpiBus> inner) : inner_(std::move(inner)) {}
  IoResult transfer(std::span<const SpiTransfer> transfers) override {
    if (refuses(call_of(transfers))) return eio(path());
    return inner_->transfer(transfers);
  }
  const std::string& path() const override { return inner_->path(); }
  void set_rule(Rule rule) {
    std::lock_guard lock(mutex_);
    rule_ = std::move(rule);
  }

 private:
  bool refuses(const Call& call) {
    std::lock_guard lock(mutex_);
    return rule_ && rule_(call);
  }
  std::unique_ptr<SpiBus> inner_;
  std::mutex mutex_;
  Rule rule_;
};

// The command bytes of a call.
inline Bytes commands_of(const Call& call) {
  Bytes commands;
  for (const Bytes& command : call) commands.push_back(command[0]);
  return commands;
}

inline bool has_command(const Call& call, std::uint8_t command) {
  for (const Bytes& bytes : call) {
    if (bytes[0] == command) return true;
  }
  return false;
}

inline bool writes_register(const Call& call, std::uint8_t address) {
  return has_command(call, static_cast<std::uint8_t>(cmd::kWriteRegister | address));
}

// A rule that picks the first call `pick` is true for, and no other.
inline std::function<bool(const Call&)> once(std::function<bool(const Call&)> pick) {
  return [pick = std::move(pick), done = false](const Call& call) mutable {
    if (done || !pick(call)) return false;
    done = true;
    return true;
  };
}

// Reads a register straight from the part, as a test would with a probe.
inline Bytes peek(SimulatedPart& part, std::uint8_t address) {
  const std::size_t width = static_cast<std::size_t>(reg::width(address));
  Bytes tx(width + 1, cmd::kNop);
  tx[0] = static_cast<std::uint8_t>(cmd::kReadRegister | address);
  Bytes rx(tx.size());
  part.transfer(tx, rx);
  return {rx.begin() + 1, rx.end()};
}

// One simulated part and the driver over it.
struct Station {
  Station(SimulatedAir& air, PartKind kind, bool with_irq)
      : part(air.add_part(kind)), spi(part), bus(spi), ce(part) {
    if (with_irq) {
      auto opened = simulator::SimulatedIrqLine::open(part);
      irq = std::move(*opened);
    }
    driver = std::make_unique<Driver>(bus, ce, irq.get(), waiter);
  }

  Bytes peek(std::uint8_t address) { return driver_test::peek(*part, address); }

  std::shared_ptr<SimulatedPart> part;
  simulator::SimulatedSpiBus spi;
  RecordingBus bus;
  simulator::SimulatedCeLine ce;
  std::unique_ptr<simulator::SimulatedIrqLine> irq;
  BlockingWaiter waiter;
  std::unique_ptr<Driver> driver;
};

// Settings for two parts that talk: channel 40, 2 Mbps, 2-byte CRC, auto-ack
// on every pipe, pipe 1 listening at `address`, sending to `address`.
inline Settings talking(std::array<std::uint8_t, 5> address = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5}) {
  Settings settings;
  settings.channel = 40;
  settings.data_rate = kRate2Mbps;
  settings.crc_length = 2;
  settings.auto_ack = 0x3F;
  settings.auto_retry_delay = 1;
  settings.auto_retry_count = 5;
  settings.payload_length = 32;
  settings.open_pipes = 0x03;
  settings.tx_address = address;
  settings.pipe1_address = address;
  settings.pipe0_address = {0x11, 0x22, 0x33, 0x44, 0x55};
  return settings;
}

// Polls until the condition holds or two seconds have passed.
inline bool wait_until(const std::function<bool()>& condition) {
  return simulator::sim_test::wait_for(condition, std::chrono::seconds(2));
}

inline std::string violations_text(const SimulatedAir& air) {
  std::string text;
  for (const auto& violation : air.violations()) {
    text += "part " + std::to_string(violation.part) + ": " + violation.what + "\n";
  }
  return text;
}

}  // namespace tevra_node::transceiver::driver_test
