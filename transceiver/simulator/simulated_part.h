// One simulated transceiver on a SimulatedAir, at its pins: SPI (one chip
// select period per transfer), CE and the interrupt pin. Thread-safe: every
// call takes the air's lock. A part stays usable after its air is destroyed,
// but its timed events then fire only when it is called.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "transceiver/simulator/simulated_air.h"

namespace tevra_node::transceiver::simulator {

class SimulatedPart {
 public:
  // Made by SimulatedAir::add_part.
  SimulatedPart(std::shared_ptr<detail::AirCore> core, int index, PartKind kind);
  SimulatedPart(const SimulatedPart&) = delete;
  SimulatedPart& operator=(const SimulatedPart&) = delete;

  // One chip select period, byte-exact: rx[0] is the status, then the
  // command's data. rx.size() should equal tx.size(); extra rx bytes read 0.
  void transfer(std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx);

  // The bus settings: a mode other than 0, a speed over 10 MHz or a word
  // size other than 8 bits is a violation.
  void configure_spi(std::uint8_t mode, std::uint32_t speed_hz, std::uint8_t bits);

  // The CE pin. In transmit mode a pulse of 10 us or less is a violation and
  // sends nothing.
  void set_ce(bool high);

  // The active-low interrupt pin is low.
  bool irq_asserted() const;

  // Called, without the air's lock, each time the interrupt pin falls, with
  // the time it fell (the air's clock, CLOCK_MONOTONIC): the callback may
  // run later than that. One callback per part; an empty function removes it.
  void on_irq_edge(std::function<void(std::uint64_t edge_ns)> callback);

  int index() const { return index_; }
  PartKind kind() const { return kind_; }

 private:
  std::shared_ptr<detail::AirCore> core_;
  int index_;
  PartKind kind_;
};

}  // namespace tevra_node::transceiver::simulator
